#include "service.h"

#include <vector>

#include "platform/cups/cups-print-events.h"
#include "platform/cups/cups-print-jobs.h"
#include "platform/cups/cups-print-queues.h"
#include "platform/cups/cups-queue-ppd-source.h"
#include "platform/cups/ipp-printer-attributes.h"
#include "platform/libusb/libusb-host.h"
#include "ppd/ppd-request-scope.h"
#include "status/print-event-json.h"
#include "status/printer-reasons.h"
#include "submit/raw-command-filter.h"

namespace tessaly {

namespace {

/// A route's handler: one endpoint member of a long-lived object.
template <typename Endpoints>
Router::Handler handler(const Endpoints& endpoints,
                        HTTPResponse (Endpoints::*member)(const HTTPRequest&) const) {
    return
        [&endpoints, member](const HTTPRequest& request) { return (endpoints.*member)(request); };
}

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

PrintEventHub::Settings eventSettings(const Settings& settings) {
    PrintEventHub::Settings events;
    events.maxStreams = settings.maxStreams;
    events.heartbeat = settings.streamHeartbeat;
    if (!settings.stateFolder.empty()) {
        events.idMarkPath = settings.stateFolder + "/event-id";
    }
    return events;
}

/// The parts a test left empty, as the system has them: scheduler jobs,
/// events and driverless printers' attributes over IPP.
PrintService::Parts withSystemDefaults(PrintService::Parts parts, EventLog& logger) {
    if (!parts.printerAttributes) {
        parts.printerAttributes = std::make_unique<IppPrinterAttributes>();
    }
    if (!parts.events) {
        // Says in the log whether the scheduler's events are pushed or polled.
        parts.events = std::make_unique<CupsPrintEventSource>(
            [&logger](const std::string& message, const std::string& detail) {
                logger.info("events", message,
                            detail.empty() ? LogDetails{} : LogDetails{{"reason", detail}});
            });
    }
    if (!parts.jobs) {
        parts.jobs = std::make_unique<CupsPrintJobs>();
    }
    return parts;
}

}  // namespace

PrintService::Parts Service::systemPrintParts() {
    PrintService::Parts parts;
    parts.queues = std::make_unique<CupsPrintQueues>();
    parts.usbHost = makeLibusbHost();
    parts.queuePPDs = std::make_unique<CupsQueuePPDSource>();
    // Jobs, events and printers' attributes: the constructor fills them in.
    return parts;
}

Service::Service(EventLog& logger, MainLoop& mainLoop, PrintService::Parts print,
                 const Settings& settings)
    : fileStore_(settings.allowFilePaths, settings.filePathRoots),
      jobSweeper_(fileStore_.directory(), settings.jobRetention),
      printService_(logger, mainLoop, withSystemDefaults(std::move(print), logger)),
      queueDefaults_(),
      printerDefaults_(printService_.printerAttributes()),
      paramsCache_(settings.printParamsCachePath),
      paramsStore_(printParamsPersistenceMode(settings.printParamsModeValue), queueDefaults_,
                   paramsCache_, settings.driverFolder),
      directory_([this] { return printService_.listPrinters(); }, logger, settings.driverFolder,
                 [this](const std::string& name) { return printService_.printer(name); }),
      jobRegistry_(JobRegistry::kDefaultCapacity,
                   settings.stateFolder.empty() ? "" : settings.stateFolder + "/jobs.jsonl"),
      jobAccess_(printService_, jobRegistry_),
      jobEndpoints_(jobAccess_),
      jobEnvelopeEndpoints_(jobAccess_),
      residue_(
          new ResidueClearer(
              printService_, [this](const std::string& name) { return directory_.printer(name); },
              logger, settings.residue),
          [gone = &residueGone_](ResidueClearer* clearer) {
              delete clearer;
              gone->set_value();
          }),
      weightReader_(printService_, *residue_, logger, settings.weight),
      weightEndpoint_(weightReader_, *residue_, logger),
      printerEndpoints_(
          printService_, directory_, fileStore_,
          [this](const std::string& queueName) {
              residue_->schedulePostPrintResidualDrain(queueName);
          },
          &jobRegistry_),
      printerEnvelopeEndpoints_(directory_, std::string(rawValue(paramsStore_.mode()))),
      paramsEndpoints_(
          paramsStore_,
          {[this](const std::string& name) { return directory_.printerID(name); },
           [this](const std::string& name) { return directory_.ppdPrinterNameCandidates(name); }}),
      imageEndpoint_(
          directory_,
          [this](const std::string& printerName, const std::string& queueName,
                 const std::vector<std::string>& ppdCandidates) {
              auto settings = paramsStore_.jobSettings(printerName, queueName, ppdCandidates);
              // A driverless printer takes the parameters as its own defaults, not as job options.
              paramsStore_.applyBeforePrinting(printerName, queueName, ppdCandidates);
              return settings;
          },
          fileStore_, printService_,
          [this](const std::string& queueName) {
              residue_->schedulePostPrintResidualDrain(queueName);
          },
          &jobRegistry_),
      events_(std::make_unique<PrintEventHub>(printService_.events(), logger,
                                              eventSettings(settings))) {
    // A printer event carries the queue's /printers entry, a job event the job
    // routes' object, and a page hears only of the jobs it may look up.
    events_->setPrinterJSON([this](const PrinterStatus& status) {
        try {
            if (std::optional<PrinterRecord> record = printService_.printer(status.name)) {
                nlohmann::json entry = record->toJSON();
                addReadiness(entry, record->isOnline, record->state, record->stateReasons,
                             record->stateMessage);
                return entry;
            }
        } catch (const std::exception&) {
            // The scheduler went away meanwhile (it may be restarting).
        }
        // The queue is gone, or the scheduler with it: what the event said.
        return PrintEventJSON::printer(status);
    });
    events_->setJobJSON([this](const JobStatus& job) {
        // The scheduler may announce a job before its submission has returned
        // its id: wait for that, briefly, so the job's first event is not
        // taken for someone else's.
        jobRegistry_.awaitKnown(job.id, std::chrono::seconds(2));
        return PrintEventJSON::job(job);
    });
    events_->setJobVisible([this](int jobID, const std::string& origin) {
        return jobRegistry_.visible(
            jobID, origin.empty() ? std::nullopt : std::optional<std::string>(origin));
    });
    events_->setOriginJobs([this](const std::string& origin) {
        nlohmann::json jobs = nlohmann::json::array();
        try {
            const auto caller = origin.empty() ? std::nullopt : std::optional<std::string>(origin);
            for (const JobStatus& job : jobAccess_.recent(caller, std::nullopt, 100)) {
                jobs.push_back(PrintEventJSON::job(job));
            }
        } catch (const std::exception&) {
            // The scheduler went away meanwhile: the printers still tell where things stand.
        }
        return jobs;
    });
    paramsStore_.useDriverlessPrinters(
        printerDefaults_, [this](const std::string& queue) -> std::optional<std::string> {
            try {
                return directory_.printer(queue).deviceURI;
            } catch (const std::exception&) {
                // A queue that is gone has no device.
                return std::nullopt;
            }
        });
}

void Service::stopEvents() {
    events_->stop();
}

Service::~Service() {
    events_->stop();
    auto gone = residueGone_.get_future();
    residue_.reset();
    gone.wait();
}

void Service::addRoutes(Router& router) const {
    using Printers = PrinterEndpoints;
    using PrintersEnvelope = PrinterEnvelopeEndpoints;
    using Params = PrintParamsEndpoints;
    using Weight = WeightEndpoint;
    using Image = PrintImageEndpoint;
    using Jobs = JobEndpoints;
    using JobsEnvelope = JobEnvelopeEndpoints;
    const Printers& printers = printerEndpoints_;
    const PrintersEnvelope& printersEnvelope = printerEnvelopeEndpoints_;
    const Params& params = paramsEndpoints_;
    const Weight& weight = weightEndpoint_;
    const Image& image = imageEndpoint_;
    const Jobs& jobs = jobEndpoints_;
    const JobsEnvelope& jobsEnvelope = jobEnvelopeEndpoints_;
    using enum ErrorShape;
    // A queue PPD fetched from the scheduler serves the rest of its request, no longer.
    router.setAround([this](const HTTPRequest&, const std::function<HTTPResponse()>& run) {
        PPDRequestScope scope(schedulerPPDFetch(printService_.queuePPDs()));
        return run();
    });
    // The envelope callers read nothing else: a path of theirs that no route
    // takes, a refused token and a refused origin answer in it too.
    router.addFamily("/api/", envelope);
    router.addFamily("/local/", envelope);
    // A retried print with the same Idempotency-Key answers as the first did.
    const auto idempotent = [prints = idempotentPrints_.get()](Router::Handler print,
                                                               ErrorShape shape) {
        return [prints, print = std::move(print), shape](const HTTPRequest& request) {
            return prints->handle(request, shape == ErrorShape::envelope,
                                  [&] { return print(request); });
        };
    };
    // Preflight and /health are the router's own first rows.
    // clang-format off
    router.add("GET",    "/printers",           plain,    handler(printers,         &Printers::printers));
    router.add("POST",   "/print",              plain,    idempotent(handler(printers, &Printers::print), plain),
               Access::print, printRequestAccess);
    router.add("GET",    "/local/ServerInfo",   envelope, handler(printersEnvelope, &PrintersEnvelope::serverInfo));
    router.add("GET",    "/api/GetPrinters",    envelope, handler(printersEnvelope, &PrintersEnvelope::getPrinters));
    // Weighing talks to the printer and clears its residue: a page needs what printing needs.
    router.add("GET",    "/api/GetWeight",      envelope, handler(weight,           &Weight::getWeight),
               Access::print);
    router.add("GET",    "/api/GetDpi",         envelope, handler(printersEnvelope, &PrintersEnvelope::getDpi));
    router.add("GET",    "/api/GetPrintParams", envelope, handler(params,           &Params::getPrintParams));
    router.add("POST",   "/api/SetPrintParams", envelope, handler(params,           &Params::setPrintParams),
               Access::settings);
    router.add("POST",   "/api/printImage",     envelope, idempotent(handler(image, &Image::handle), envelope));
    router.add("GET",    "/events",             plain,    [hub = events_.get()](const HTTPRequest& request) {
        return hub->events(request);
    });
    router.add("GET",    "/jobs",               plain,    handler(jobs,             &Jobs::list));
    router.add("GET",    "/jobs/*",             plain,    handler(jobs,             &Jobs::job));
    router.add("DELETE", "/jobs/*",             plain,    handler(jobs,             &Jobs::cancel));
    router.add("GET",    "/api/GetJob",         envelope, handler(jobsEnvelope,     &JobsEnvelope::getJob));
    router.add("POST",   "/api/CancelJob",      envelope, handler(jobsEnvelope,     &JobsEnvelope::cancelJob));
    router.add("GET",    "/media",              plain,    handler(mediaEndpoint_,   &PrinterMediaEndpoint::media));
    // clang-format on
}

}  // namespace tessaly
