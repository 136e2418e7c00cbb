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

namespace {

/// A route's handler: one endpoint member of a long-lived object.
template <typename Endpoints>
Router::Handler handler(const Endpoints& endpoints,
                        HTTPResponse (Endpoints::*member)(const HTTPRequest&) const) {
    return
        [&endpoints, member](const HTTPRequest& request) { return (endpoints.*member)(request); };
}

}  // namespace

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

    using Printers = PrinterEndpoints;
    using Params = PrintParamsEndpoints;
    using Weight = WeightEndpoint;
    using Image = PrintImageEndpoint;
    const Printers& printers = *printerEndpoints_;
    const Params& params = *paramsEndpoints_;
    const Weight& weight = *weightEndpoint_;
    const Image& image = *imageEndpoint_;
    // Preflight and /health are the router's own first rows.
    // clang-format off
    router.add("GET",  "/printers",           handler(printers, &Printers::printers));
    router.add("POST", "/print",              handler(printers, &Printers::print));
    router.add("GET",  "/local/ServerInfo",   handler(printers, &Printers::serverInfo));
    router.add("GET",  "/api/GetPrinters",    handler(printers, &Printers::getPrinters));
    router.add("GET",  "/api/GetWeight",      handler(weight,   &Weight::getWeight));
    router.add("GET",  "/api/GetDpi",         handler(printers, &Printers::getDpi));
    router.add("GET",  "/api/GetPrintParams", handler(params,   &Params::getPrintParams));
    router.add("POST", "/api/SetPrintParams", handler(params,   &Params::setPrintParams));
    router.add("POST", "/api/printImage",     handler(image,    &Image::handle));
    // clang-format on
}

}  // namespace tessaly
