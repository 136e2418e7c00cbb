#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

/// Printer states as the scheduler reports them ("printer-state"); other values pass through.
enum class PrinterState : uint16_t { idle = 3, processing = 4, stopped = 5 };

/// One print queue as the scheduler describes it: its name and the
/// attributes a listing reads, as text ("printer-state", "printer-state-reasons",
/// "device-uri", "printer-info", "printer-make-and-model",
/// "document-format-supported", ...; several values joined by commas).
struct QueueDescription {
    std::string name;
    std::map<std::string, std::string> attributes;

    /// The attribute's text; null when the scheduler did not give it.
    const std::string* attribute(std::string_view key) const {
        auto found = attributes.find(std::string(key));
        return found == attributes.end() ? nullptr : &found->second;
    }
};

/// A page size in points.
struct PageSize {
    double width = 0;
    double height = 0;
};

/// One job as it goes to a queue.
struct QueueJob {
    /// The queue's name.
    std::string queue;
    std::string documentPath;
    std::string documentType;
    /// Job options in the order they are applied: "copies", then the driver's settings.
    std::vector<std::pair<std::string, std::string>> options;
    /// The label's page; none: the queue's default page. A PNG with a page
    /// is a label, which the queue's driver gets in the form it prints dot
    /// for dot.
    std::optional<PageSize> page;
};

/// What the scheduler made of a job.
struct QueueSubmission {
    /// 0 when the job was accepted; else the IPP status of the failure.
    int32_t status = 0;
    /// The scheduler's id for the accepted job.
    int32_t jobID = 0;
    /// Why the label cannot go to this queue as it was asked for (a label no
    /// media of the printer holds), in words for the client; "" otherwise.
    std::string refusal;
    /// Why the job failed where the status alone does not say, for the event log.
    std::string failure;
};

/// How a label would go to a queue's driver, asked before it is rendered.
struct LabelFit {
    /// 0, or the IPP status of the failure.
    int32_t status = 0;
    /// Why no page of the printer takes the label, in plain sentences for
    /// the client (the words a job would be refused with); "" otherwise.
    std::string refusal;
    /// Why the question failed where the status alone does not say, for the log.
    std::string failure;
    /// The driver's resolution across and down with the job's options; 0 when
    /// the queue's driver does not say (no PPD, a driver labels are not placed for).
    double dpiX = 0;
    double dpiY = 0;
};

/// The scheduler's print queues: list them, describe one, and submit a job
/// to one. Each call returns 0 on
/// success and the IPP status of the failure otherwise.
class PrintQueues {
  public:
    using Status = int32_t;
    virtual ~PrintQueues() = default;

    /// Every queue in the scheduler's order (lpoptions instances are not queues).
    virtual Status list(std::vector<QueueDescription>& queues) = 0;
    /// The queue called `name`, compared as the scheduler compares queue names
    /// (ASCII case-insensitively), asked for alone; none when there is no such queue.
    virtual Status find(const std::string& name, std::optional<QueueDescription>& queue) = 0;
    /// Submits one job to a queue that find() or list() described.
    virtual QueueSubmission submit(const QueueDescription& queue, const QueueJob& job) = 0;
    /// For a label job (a page and options, no document needed): the driver's
    /// resolution and, with dots given, whether submit() would find the label
    /// a page or refuse it. Queues that place no labels say nothing.
    virtual LabelFit fitLabel(const QueueDescription& queue, const QueueJob& job, int64_t dotsWide,
                              int64_t dotsHigh) {
        (void)queue;
        (void)job;
        (void)dotsWide;
        (void)dotsHigh;
        return {};
    }
};

}  // namespace tessaly
