#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/event-log.h"
#include "core/queues.h"
#include "core/service-error.h"
#include "platform/print-events.h"
#include "platform/print-jobs.h"
#include "platform/print-queues.h"
#include "platform/printer-attributes.h"
#include "platform/queue-ppd-source.h"
#include "platform/usb-host.h"
#include "print/print-job.h"
#include "print/print-log.h"
#include "print/printer-record.h"
#include "print/usb-command-channel.h"

namespace tessaly {

/// Printing on this computer, the one way the service reaches the print
/// system: the scheduler's queues (list, describe, submit a job), its jobs
/// (status, cancel) and events, the queues' PPDs, a driverless printer's
/// own attributes, and a USB printer's private command channel.
///
/// Every call that talks to the queues runs on the main run loop, one at a
/// time; USB commands go one at a time through their own serial queue.
/// Failures are thrown as ServiceError, with the texts callers see.
class PrintService {
  public:
    /// What the print system is made of here.
    struct Parts {
        std::unique_ptr<PrintQueues> queues;
        std::unique_ptr<UsbHost> usbHost;
        /// Queue PPDs as the scheduler serves them; none where no queue has one.
        std::unique_ptr<QueuePPDSource> queuePPDs;
        std::unique_ptr<PrinterAttributes> printerAttributes;
        std::unique_ptr<PrintEventSource> events;
        std::unique_ptr<PrintJobs> jobs;
    };

    PrintService(EventLog& log, MainLoop& mainLoop, Parts parts);
    ~PrintService();
    PrintService(const PrintService&) = delete;
    PrintService& operator=(const PrintService&) = delete;

    // ---- queues (print-service.cpp) ----

    /// Every queue, in the scheduler's order.
    std::vector<PrinterRecord> listPrinters();
    /// The queue called `printerID` (as the scheduler compares names), asked
    /// for alone; none when there is no such queue.
    std::optional<PrinterRecord> printer(const std::string& printerID);
    /// Submits the stored file as one job: copies, the page (custom, in
    /// points, or the queue's default), the driver settings in the driver's
    /// order, fit-to-page. A PNG with a page is a label, which reaches the
    /// driver dot for dot.
    PrintJobResult submit(const PrintJobRequest& request, const StoredPrintFile& file);
    /// For a label to be submitted as `request` (its printer, settings and
    /// page): the driver's resolution and, with the label's dots, whether the
    /// queue has a page for it, asked before the label is rendered. Throws
    /// as submit() does for a printer that is not there.
    LabelFit fitLabel(const PrintJobRequest& request, int64_t dotsWide, int64_t dotsHigh);

    /// The driver's fixed option order first, then the rest sorted by key;
    /// "TemplateMode" is "0" unless the settings say otherwise.
    static std::vector<std::pair<std::string, std::string>> driverSettings(
        std::map<std::string, std::string> settings);

    // ---- jobs and events (print-service-jobs.cpp) ----

    /// The scheduler's view of job `id`; none when it does not know the job.
    std::optional<JobStatus> job(int32_t id);
    /// Every job the scheduler still holds, newest first; a queue's only when
    /// named. Job calls throw ServiceError with the scheduler's status.
    std::vector<JobStatus> jobs(const std::optional<std::string>& queue);
    /// Asks the scheduler to cancel job `id`. A failure carries the
    /// scheduler's status as its code (0x0404 when the job can no longer be
    /// cancelled).
    void cancel(int32_t id);
    /// The scheduler's printer and job events.
    PrintEventSource& events() { return *events_; }

    // ---- what describes a printer ----

    /// The queues' PPDs as the scheduler serves them; null when there are none.
    QueuePPDSource* queuePPDs() const { return queuePPDs_.get(); }
    /// A driverless printer's own attributes, asked of the printer.
    PrinterAttributes& printerAttributes() { return *printerAttributes_; }

    // ---- USB (print-service-usb.cpp) ----

    /// Sends one private command over USB and returns the trimmed reply;
    /// waits at most the time-out plus 4000 ms. Never call it on the command queue.
    std::string sendPrivateCommand(const std::string& command, const std::string& deviceURI,
                                   int64_t timeoutMillis);

  private:
    /// One queue's record, logged as "printer described" when it is new or
    /// changed since it was last described. Runs on the main run loop.
    PrinterRecord describe(const QueueDescription& queue, int64_t index,
                           std::map<std::string, std::string>& described);
    PrintJobResult submitOnMainLoop(const PrintJobRequest& request, const StoredPrintFile& file);

    PrintLog log_;
    MainLoop& mainLoop_;
    std::unique_ptr<PrintQueues> queues_;
    std::unique_ptr<QueuePPDSource> queuePPDs_;
    std::unique_ptr<PrinterAttributes> printerAttributes_;
    std::unique_ptr<PrintEventSource> events_;
    std::unique_ptr<PrintJobs> jobs_;
    /// The printers of the last listing and how they were described, so an
    /// unchanged printer is not logged again on every listing (a thousand
    /// queues would otherwise fill the log and its history).
    std::map<std::string, std::string> lastDescriptions_;
    /// Must outlive the command queue's pending work.
    std::unique_ptr<UsbCommandChannel> usb_;
    /// "tessaly.printcore.private-command": one USB command at a time.
    std::unique_ptr<SerialQueue> privateCommandQueue_;
};

}  // namespace tessaly
