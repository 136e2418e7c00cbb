#include "print/print-service.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/usb-host.h"
#include "print/print-core-result.h"

namespace tessaly {

namespace {

/// The driver applies options in this order; later ones may depend on the
/// media tracking and template mode chosen first. "AdjustHoriaontal" is the
/// driver's own spelling.
constexpr std::array<const char*, 15> kDriverSettingOrder = {
    "zeMediaTracking",  "TemplateMode",   "GapHeight",  "GapOffset",  "ColorOption",
    "AdjustHoriaontal", "AdjustVertical", "Rotate",     "RoundLabel", "PrintMethod",
    "Darkness",         "zePrintRate",    "FeedOffset", "AfterPrint", "PageMarkSpacing"};

constexpr const char* kDefaultResultMessage = "submitted to system print queue";

/// A JSON number as a 32-bit integer; none for anything else.
std::optional<int32_t> int32Value(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        return static_cast<int32_t>(value.get<int64_t>());
    }
    if (value.is_number_unsigned()) {
        return static_cast<int32_t>(value.get<uint64_t>());
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::isnan(number)) {
            return 0;
        }
        number = std::clamp(number, static_cast<double>(std::numeric_limits<int32_t>::min()),
                            static_cast<double>(std::numeric_limits<int32_t>::max()));
        return static_cast<int32_t>(number);
    }
    return std::nullopt;
}

std::string stringOr(const nlohmann::json& object, const char* key, const std::string& fallback) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

void PrintCoreLogSink::printCoreLog(const std::string& level, const std::string& message,
                                    const LogDetails& details) {
    logger_.append(EventLog::levelFromText(level).value_or(EventLog::Level::info),
                   "printcore", message, details);
}

PrintService::PrintService(EventLog& logger, MainLoop& mainLoop,
                                 std::unique_ptr<PrintingCore> printingCore,
                                 std::unique_ptr<UsbHost> usbHost)
    : mainLoop_(mainLoop) {
    privateCommandQueue_ = std::make_unique<SerialQueue>("tessaly.printcore.private-command");
    auto sink = std::make_shared<PrintCoreLogSink>(logger);
    objcBridge_ =
        std::make_unique<TSPrintCoreAdapter>(sink, std::move(printingCore), std::move(usbHost));
}

PrintService::~PrintService() = default;

std::vector<PrinterRecord> PrintService::listPrinters() {
    // MainLoop::sync runs inline on the main thread and otherwise waits for it;
    // the main thread never waits for the caller.
    return mainLoop_.sync([this]() -> std::vector<PrinterRecord> {
        PrintCoreError error;
        auto printers = objcBridge_->listPrinters(&error);
        if (!printers) {
            throw mapError(error);
        }
        return std::move(*printers);
    });
}

std::optional<PrinterRecord> PrintService::printer(const std::string& printerID) {
    return mainLoop_.sync([&]() -> std::optional<PrinterRecord> {
        PrintCoreError error;
        auto found = objcBridge_->printer(printerID, &error);
        if (!found) {
            throw mapError(error);
        }
        return std::move(*found);
    });
}

PrintJobResult PrintService::submit(const PrintJobRequest& request,
                                       const StoredPrintFile& file) {
    std::vector<PrintSettingEntry> settings;
    for (auto& [key, value] : orderedDriverSettings(normalizedSettings(request.settings))) {
        settings.push_back({key, value});
    }

    const nlohmann::json result = mainLoop_.sync([&]() -> nlohmann::json {
        PrintCoreError error;
        auto submitted = objcBridge_->submit(request.printerID, file.path, file.mimeType,
                                             request.copies, request.pageWidth, request.pageHeight,
                                             settings, request.fitToPage, &error);
        if (!submitted) {
            throw mapError(error);
        }
        return std::move(*submitted);
    });

    return printJobResultFromSubmit(result, request, file);
}

PrintJobResult printJobResultFromSubmit(const nlohmann::json& result,
                                        const PrintJobRequest& request,
                                        const StoredPrintFile& file) {
    // find() answers end() for anything that is not an object, so every
    // field falls back then.
    PrintJobResult job;
    auto accepted = result.find("accepted");
    job.accepted =
        accepted != result.end() && accepted->is_boolean() ? accepted->get<bool>() : true;
    job.printerID = stringOr(result, "printerID", request.printerID);
    job.filePath = stringOr(result, "filePath", file.path);
    job.mimeType = stringOr(result, "mimeType", file.mimeType);
    auto status = result.find("status");
    job.status = status != result.end() ? int32Value(*status).value_or(0) : 0;
    job.message = stringOr(result, "message", kDefaultResultMessage);
    if (auto jobID = result.find("jobID"); jobID != result.end()) {
        job.jobID = int32Value(*jobID);
    }
    return job;
}

ServiceError PrintService::mapError(const PrintCoreError& error) {
    if (error.domain != TSPrintCoreBridgeErrorDomain) {
        return ServiceError::internalError(error.description);
    }
    switch (error.code) {
        case 400:
            return ServiceError::badRequest(error.description);
        case 404:
            return ServiceError::notFound(error.description);
        case 502: {
            const int32_t status = error.osStatus.value_or(0);
            // The service's own error text adds the status again; keep it once.
            const std::string suffix = " (OSStatus " + std::to_string(status) + ")";
            std::string message = error.description;
            for (auto at = message.find(suffix); at != std::string::npos;
                 at = message.find(suffix, at)) {
                message.erase(at, suffix.size());
            }
            return ServiceError::printCore(message, status);
        }
        default:
            return ServiceError::internalError(error.description);
    }
}

std::map<std::string, std::string> PrintService::normalizedSettings(
    std::map<std::string, std::string> settings) {
    settings.try_emplace("TemplateMode", "0");
    return settings;
}

std::vector<std::pair<std::string, std::string>> PrintService::orderedDriverSettings(
    const std::map<std::string, std::string>& settings) {
    std::vector<std::pair<std::string, std::string>> ordered;
    for (const char* key : kDriverSettingOrder) {
        if (auto found = settings.find(key); found != settings.end()) {
            ordered.emplace_back(found->first, found->second);
        }
    }
    // std::map already sorts its keys by byte value, upper case before lower.
    for (const auto& [key, value] : settings) {
        // A structured binding is captured by name only from C++20 compilers that allow it.
        const std::string& name = key;
        if (std::find_if(kDriverSettingOrder.begin(), kDriverSettingOrder.end(),
                         [&name](const char* fixed) { return name == fixed; }) ==
            kDriverSettingOrder.end()) {
            ordered.emplace_back(key, value);
        }
    }
    return ordered;
}

}  // namespace tessaly
