#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "core/event-log.h"
#include "core/queues.h"
#include "http/router.h"
#include "params/cups-print-params-defaults.h"
#include "params/ipp-print-params-defaults.h"
#include "params/print-params-file-cache.h"
#include "params/print-params-store.h"
#include "params/print-params-endpoints.h"
#include "params/print-params-persistence-mode.h"
#include "platform/print-events.h"
#include "platform/print-jobs.h"
#include "platform/printer-attributes.h"
#include "platform/printing-core.h"
#include "platform/queue-ppd-source.h"
#include "platform/usb-host.h"
#include "print/print-service.h"
#include "status/event-stream.h"
#include "submit/file-store.h"
#include "status/job-endpoints.h"
#include "submit/job-folder-sweeper.h"
#include "status/job-registry.h"
#include "submit/print-image-endpoint.h"
#include "status/printer-directory.h"
#include "submit/printer-endpoints.h"
#include "weight/residue-clearer.h"
#include "weight/weight-endpoint.h"
#include "weight/weight-reader.h"

namespace tessaly {

/// The long-lived objects of the service, built once in start-up order and
/// never torn down while the process runs; the one place that wires them
/// together. The program builds one with the real print system and USB stack.
class Service {
  public:
    struct Platform {
        std::unique_ptr<PrintingCore> printingCore;
        std::unique_ptr<UsbHost> usbHost;
        /// The scheduler's copies of queue PPDs; none: the queue PPD folder only.
        std::unique_ptr<QueuePPDSource> queuePPDs;
        /// Driverless printers' own settings; libcups' IPP requests when none.
        std::unique_ptr<PrinterAttributes> printerAttributes;
        /// The scheduler's notifications; libcups' subscription when none.
        std::unique_ptr<PrintEventSource> printEvents;
        /// The scheduler's jobs; libcups' IPP requests when none.
        std::unique_ptr<PrintJobs> printJobs;
    };
    /// The print system (and its queue PPDs) on libcups and USB on libusb.
    static Platform systemPlatform();

    /// Builds, in this order, the file store, the print core bridge, the queue
    /// defaults writer, the parameter cache, the parameter store, the printer
    /// directory, the residue clearer, the weight reader and the endpoints,
    /// each with its part of `settings`. Throws when the job folder cannot be
    /// made.
    Service(EventLog& logger, MainLoop& mainLoop, Platform platform, const Settings& settings);
    /// Waits for a post-print drain that is already running, since it uses the
    /// bridge; drains not yet started do nothing. The program never ends its
    /// service; in-process tests do.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    /// Adds every route of the web API to `router`, in the order they are tried.
    void addRoutes(Router& router) const;

  private:
    std::unique_ptr<QueuePPDSource> queuePPDs_;
    FileStore fileStore_;
    /// Removes old files from the store's folder while the service runs.
    JobFolderSweeper jobSweeper_;
    PrintService printCore_;
    CUPSPrintParamsDefaults queueDefaults_;
    std::unique_ptr<PrinterAttributes> printerAttributes_;
    IPPPrintParamsDefaults printerDefaults_;
    PrintParamsFileCache paramsCache_;
    PrintParamsStore paramsStore_;
    PrinterDirectory directory_;
    std::unique_ptr<PrintJobs> printJobs_;
    JobRegistry jobRegistry_;
    JobEndpoints jobEndpoints_;
    /// Set when the clearer is deleted, by whichever thread lets it go last.
    std::promise<void> residueGone_;
    /// Shared: a scheduled drain holds it weakly, a running one strongly.
    std::shared_ptr<ResidueClearer> residue_;
    WeightReader weightReader_;
    WeightEndpoint weightEndpoint_;
    PrinterEndpoints printerEndpoints_;
    PrintParamsEndpoints paramsEndpoints_;
    PrintImageEndpoint imageEndpoint_;
    /// GET /events; a pointer, since the route changes its streams.
    std::unique_ptr<PrintEventHub> events_;
};

}  // namespace tessaly
