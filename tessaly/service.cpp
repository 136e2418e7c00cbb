#include "service.h"

#include "params/print-params-endpoints.h"
#include "platform/cups/cups-printing-core.h"
#include "platform/cups/ipp-printer-attributes.h"
#include "platform/libusb/libusb-host.h"
#include "printing/print-image-endpoint.h"
#include "printing/printer-directory.h"
#include "printing/printer-endpoints.h"
#include "weight/residue-clearer.h"
#include "weight/weight-endpoint.h"
#include "weight/weight-reader.h"

namespace tessaly {

Service::Platform Service::systemPlatform() {
    return Platform{std::make_unique<CupsPrintingCore>(), makeLibusbHost(),
                    std::make_unique<IppPrinterAttributes>()};
}

Service::Service(BridgeLogger& logger, RunLoop& mainLoop, Platform platform, bool allowFilePaths,
                 PrintParamsPersistenceMode printParamsMode, const Environment& cacheEnvironment)
    : logger_(logger),
      fileStore_(allowFilePaths),
      printCore_(logger, mainLoop, std::move(platform.printingCore), std::move(platform.usbHost)),
      queueDefaults_(),
      printerAttributes_(platform.printerAttributes ? std::move(platform.printerAttributes)
                                                    : std::make_unique<IppPrinterAttributes>()),
      printerDefaults_(*printerAttributes_),
      paramsCache_(std::nullopt, cacheEnvironment),
      paramsStore_(printParamsMode, queueDefaults_, paramsCache_) {}

Service::~Service() = default;

void Service::registerRoutes(Router& router) {
    directory_ =
        std::make_unique<PrinterDirectory>([this] { return printCore_.listPrinters(); }, logger_);
    paramsStore_.useDriverlessPrinters(
        printerDefaults_, [this](const std::string& queue) -> std::optional<std::string> {
            try {
                auto record = directory_->printer(queue);
                auto uri = record.find("deviceURI");
                if (uri != record.end() && uri->is_string()) {
                    return uri->get<std::string>();
                }
            } catch (const std::exception&) {
                // A queue that is gone has no device.
            }
            return std::nullopt;
        });
    residue_ = std::make_shared<ResidueClearer>(printCore_, *directory_, logger_);
    weightReader_ = std::make_unique<WeightReader>(printCore_, *residue_, logger_);
    weightEndpoint_ = std::make_unique<WeightEndpoint>(*weightReader_, *residue_, logger_);
    printerEndpoints_ = std::make_unique<PrinterEndpoints>(
        printCore_, *directory_, fileStore_, *residue_, std::string(rawValue(paramsStore_.mode())));
    paramsEndpoints_ = std::make_unique<PrintParamsEndpoints>(paramsStore_, *directory_);
    imageEndpoint_ = std::make_unique<PrintImageEndpoint>(*directory_, paramsStore_, fileStore_,
                                                          printCore_, *residue_);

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
