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
#include "params/print-params-endpoints.h"
#include "params/print-params-file-cache.h"
#include "params/print-params-persistence-mode.h"
#include "params/print-params-store.h"
#include "print/print-service.h"
#include "status/event-stream.h"
#include "status/job-access.h"
#include "status/job-endpoints.h"
#include "status/job-envelope-endpoints.h"
#include "status/job-registry.h"
#include "status/printer-directory.h"
#include "status/printer-envelope-endpoints.h"
#include "status/printer-media-endpoint.h"
#include "submit/file-store.h"
#include "submit/idempotent-prints.h"
#include "submit/job-folder-sweeper.h"
#include "submit/print-image-endpoint.h"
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
    /// The print system on libcups and USB on libusb. A test may replace
    /// any part; what it leaves empty the service fills with the system's
    /// own (the queues and USB excepted: none means no queue and no USB).
    static PrintService::Parts systemPrintParts();

    /// Builds, in this order, the file store, the print service, the queue
    /// defaults writer, the parameter cache, the parameter store, the printer
    /// directory, the residue clearer, the weight reader and the endpoints,
    /// each with its part of `settings`. Throws when the job folder cannot be
    /// made.
    Service(EventLog& logger, MainLoop& mainLoop, PrintService::Parts print,
            const Settings& settings);
    /// Waits for a post-print drain that is already running, since it uses the
    /// print service; drains not yet started do nothing. The program never ends its
    /// service; in-process tests do.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    /// Ends the event streams and cancels the scheduler subscriptions behind
    /// them, for a program about to end.
    void stopEvents();

    /// Adds every route of the web API to `router`, in the order they are tried.
    void addRoutes(Router& router) const;

  private:
    FileStore fileStore_;
    /// Removes old files from the store's folder while the service runs.
    JobFolderSweeper jobSweeper_;
    PrintService printService_;
    CUPSPrintParamsDefaults queueDefaults_;
    IPPPrintParamsDefaults printerDefaults_;
    PrintParamsFileCache paramsCache_;
    PrintParamsStore paramsStore_;
    PrinterDirectory directory_;
    JobRegistry jobRegistry_;
    JobAccess jobAccess_;
    JobEndpoints jobEndpoints_;
    JobEnvelopeEndpoints jobEnvelopeEndpoints_;
    /// Set when the clearer is deleted, by whichever thread lets it go last.
    std::promise<void> residueGone_;
    /// Shared: a scheduled drain holds it weakly, a running one strongly.
    std::shared_ptr<ResidueClearer> residue_;
    WeightReader weightReader_;
    WeightEndpoint weightEndpoint_;
    PrinterEndpoints printerEndpoints_;
    PrinterEnvelopeEndpoints printerEnvelopeEndpoints_;
    PrinterMediaEndpoint mediaEndpoint_{directory_};
    PrintParamsEndpoints paramsEndpoints_;
    PrintImageEndpoint imageEndpoint_;
    /// GET /events; a pointer, since the route changes its streams.
    std::unique_ptr<PrintEventHub> events_;
    /// The print routes' answers by Idempotency-Key; a pointer, since the
    /// routes change it.
    std::unique_ptr<IdempotentPrints> idempotentPrints_ = std::make_unique<IdempotentPrints>();
};

}  // namespace tessaly
