#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/bridge-logger.h"
#include "host/dispatch.h"
#include "host/environment.h"
#include "http/router.h"
#include "params/cups-print-params-defaults.h"
#include "params/ipp-print-params-defaults.h"
#include "params/plugin-print-params-file-cache.h"
#include "params/plugin-print-params-store.h"
#include "params/print-params-persistence-mode.h"
#include "platform/printer-attributes.h"
#include "platform/printing-core.h"
#include "platform/usb-host.h"
#include "printcore/print-core-bridge.h"
#include "printing/file-store.h"

namespace tessaly {

class PrinterDirectory;
class ResidueClearer;
class WeightReader;
class WeightEndpoint;
class PrinterEndpoints;
class PrintParamsEndpoints;
class PrintImageEndpoint;

/// The long-lived objects of the service, built once in start-up order and
/// never torn down while the process runs. The program builds one with the
/// real print system and USB stack; end-to-end tests build one with a
/// simulated USB printer.
class Service {
  public:
    struct Platform {
        std::unique_ptr<PrintingCore> printingCore;
        std::unique_ptr<UsbHost> usbHost;
        /// Driverless printers' own settings; libcups' IPP requests when none.
        std::unique_ptr<PrinterAttributes> printerAttributes;
    };
    /// The print system on libcups and USB on libusb.
    static Platform systemPlatform();

    /// Builds, in this order, the file store, the print core bridge, the queue
    /// defaults writer, the parameter cache (located from `cacheEnvironment`)
    /// and the parameter store. Throws when the job folder cannot be made.
    Service(BridgeLogger& logger, RunLoop& mainLoop, Platform platform, bool allowFilePaths,
            PrintParamsPersistenceMode printParamsMode, const Environment& cacheEnvironment);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    /// Builds the endpoint objects (reading the weight tunables once) and adds
    /// every route of the web API to `router`, in the order they are tried.
    void registerRoutes(Router& router);

    FileStore& fileStore() { return fileStore_; }
    PrintCoreBridge& printCore() { return printCore_; }
    PluginPrintParamsStore& paramsStore() { return paramsStore_; }

  private:
    BridgeLogger& logger_;
    FileStore fileStore_;
    PrintCoreBridge printCore_;
    CUPSPrintParamsDefaults queueDefaults_;
    std::unique_ptr<PrinterAttributes> printerAttributes_;
    IPPPrintParamsDefaults printerDefaults_;
    PluginPrintParamsFileCache paramsCache_;
    PluginPrintParamsStore paramsStore_;

    std::unique_ptr<PrinterDirectory> directory_;
    std::shared_ptr<ResidueClearer> residue_;
    std::unique_ptr<WeightReader> weightReader_;
    std::unique_ptr<WeightEndpoint> weightEndpoint_;
    std::unique_ptr<PrinterEndpoints> printerEndpoints_;
    std::unique_ptr<PrintParamsEndpoints> paramsEndpoints_;
    std::unique_ptr<PrintImageEndpoint> imageEndpoint_;
};

}  // namespace tessaly
