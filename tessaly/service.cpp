#include "service.h"

#include "params/print-params-endpoints.h"
#include "platform/cups/cups-printing-core.h"
#include "platform/cups/cups-queue-ppd-source.h"
#include "platform/libusb/libusb-host.h"
#include "ppd/ppd-request-scope.h"
#include "printing/print-image-endpoint.h"
#include "printing/printer-directory.h"
#include "printing/printer-endpoints.h"
#include "weight/residue-clearer.h"
#include "weight/weight-endpoint.h"
#include "weight/weight-reader.h"

namespace tessaly {

namespace {

QueuePPDFetch schedulerPPDFetch(QueuePPDSource* source) {
    if (source == nullptr) {
        return {};
    }
    return [source](const std::string& queueName) {
        QueuePPD ppd;
        ppd.location = source->ppdLocation(queueName);
        std::string bytes;
        if (source->copyPPD(queueName, bytes, ppd.failure) == 0) {
            ppd.bytes = std::move(bytes);
        }
        return ppd;
    };
}

}  // namespace

Service::Platform Service::systemPlatform() {
    return Platform{std::make_unique<CupsPrintingCore>(), makeLibusbHost(),
                    std::make_unique<CupsQueuePPDSource>()};
}

Service::Service(BridgeLogger& logger, RunLoop& mainLoop, Platform platform, bool allowFilePaths,
                 PrintParamsPersistenceMode printParamsMode, const Environment& cacheEnvironment)
    : logger_(logger),
      queuePPDs_(std::move(platform.queuePPDs)),
      fileStore_(allowFilePaths),
      printCore_(logger, mainLoop, std::move(platform.printingCore), std::move(platform.usbHost)),
      queueDefaults_(),
      paramsCache_(std::nullopt, cacheEnvironment),
      paramsStore_(printParamsMode, queueDefaults_, paramsCache_) {}

Service::~Service() = default;

void Service::registerRoutes(Router& router) {
    // A queue PPD fetched from the scheduler serves the rest of its request, no longer.
    router.setAround([this](const HTTPRequest&, const std::function<HTTPResponse()>& run) {
        PPDRequestScope scope(schedulerPPDFetch(queuePPDs_.get()));
        return run();
    });
    directory_ =
        std::make_unique<PrinterDirectory>([this] { return printCore_.listPrinters(); }, logger_);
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
