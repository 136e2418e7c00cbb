#include "service.h"

#include "params/print-params-endpoints.h"
#include "platform/cups/cups-printing-core.h"
#include "platform/libusb/libusb-host.h"
#include "printing/print-image-endpoint.h"
#include "printing/printer-directory.h"
#include "printing/printer-endpoints.h"
#include "weight/residue-clearer.h"
#include "weight/weight-endpoint.h"
#include "weight/weight-reader.h"

namespace tessaly {

Service::Platform Service::systemPlatform() {
    return Platform{std::make_unique<CupsPrintingCore>(), makeLibusbHost()};
}

Service::Service(BridgeLogger& logger, RunLoop& mainLoop, Platform platform, bool allowFilePaths,
                 PrintParamsPersistenceMode printParamsMode, const Environment& cacheEnvironment)
    : logger_(logger),
      fileStore_(allowFilePaths),
      printCore_(logger, mainLoop, std::move(platform.printingCore), std::move(platform.usbHost)),
      queueDefaults_(),
      paramsCache_(std::nullopt, cacheEnvironment),
      paramsStore_(printParamsMode, queueDefaults_, paramsCache_) {}

Service::~Service() = default;

void Service::registerRoutes(Router& router) {
    directory_ =
        std::make_unique<PrinterDirectory>([this] { return printCore_.listPrinters(); }, logger_);
    PrinterDirectory& directory = *directory_;
    residue_ = std::make_shared<ResidueClearer>(
        printCore_, [&directory](const std::string& name) { return directory.printer(name); },
        logger_);
    ResidueClearer& residue = *residue_;
    const PostPrintDrain drain = [&residue](const std::string& queueName) {
        residue.schedulePostPrintResidualDrain(queueName);
    };
    const PrintParamsEndpoints::PrinterLookup lookup{
        [&directory](const std::string& name) { return directory.printerID(name); },
        [&directory](const std::string& name) { return directory.ppdPrinterNameCandidates(name); }};
    PluginPrintParamsStore& store = paramsStore_;
    const DriverSettingsSource driverSettings =
        [&store](const std::string& printerName, const std::string& queueName,
                 const std::vector<std::string>& ppdCandidates) {
            return store.params(printerName, queueName, ppdCandidates).driverSettings();
        };

    weightReader_ = std::make_unique<WeightReader>(printCore_, *residue_, logger_);
    weightEndpoint_ = std::make_unique<WeightEndpoint>(*weightReader_, *residue_, logger_);
    printerEndpoints_ = std::make_unique<PrinterEndpoints>(
        printCore_, directory, fileStore_, drain, std::string(rawValue(paramsStore_.mode())));
    paramsEndpoints_ = std::make_unique<PrintParamsEndpoints>(paramsStore_, lookup);
    imageEndpoint_ = std::make_unique<PrintImageEndpoint>(directory, driverSettings, fileStore_,
                                                          printCore_, drain);

    auto& printers = *printerEndpoints_;
    auto& params = *paramsEndpoints_;
    auto& weight = *weightEndpoint_;
    auto& image = *imageEndpoint_;
    // Preflight and /health are the router's own first rows.
    router.add("GET", "/printers",
               [&printers](const HTTPRequest& r) { return printers.printers(r); });
    router.add("POST", "/print", [&printers](const HTTPRequest& r) { return printers.print(r); });
    router.add("GET", "/local/ServerInfo",
               [&printers](const HTTPRequest& r) { return printers.serverInfo(r); });
    router.add("GET", "/api/GetPrinters",
               [&printers](const HTTPRequest& r) { return printers.getPrinters(r); });
    router.add("GET", "/api/GetWeight",
               [&weight](const HTTPRequest& r) { return weight.getWeight(r); });
    router.add("GET", "/api/GetDpi",
               [&printers](const HTTPRequest& r) { return printers.getDpi(r); });
    router.add("GET", "/api/GetPrintParams",
               [&params](const HTTPRequest& r) { return params.getPrintParams(r); });
    router.add("POST", "/api/SetPrintParams",
               [&params](const HTTPRequest& r) { return params.setPrintParams(r); });
    router.add("POST", "/api/printImage",
               [&image](const HTTPRequest& r) { return image.handle(r); });
}

}  // namespace tessaly
