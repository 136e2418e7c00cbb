#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/print-jobs.h"

namespace tessaly {

/// A printer as an event reports it: the scheduler's own attributes, raw.
struct PrinterStatus {
    /// The queue name.
    std::string name;
    /// printer-state: 3 idle, 4 processing, 5 stopped.
    int state = 3;
    /// printer-state-reasons with their suffixes ("media-empty-error"); "none" is left out.
    std::vector<std::string> reasons;
    std::string message;
    bool acceptingJobs = true;
};

/// One notification the scheduler keeps for a subscription.
struct PrintEvent {
    enum class Kind { printer, job };
    Kind kind = Kind::printer;
    /// The subscription's notify-sequence-number: 1 for its first event.
    int64_t sequence = 0;
    PrinterStatus printer;
    /// Only for Kind::job.
    JobStatus job;
};

/// What a request for events came back with.
struct PrintEventBatch {
    enum class Outcome {
        ok,
        /// The scheduler no longer knows the subscription (a new one is needed).
        subscriptionGone,
        /// The scheduler did not answer (stopped, restarting, refusing).
        unreachable,
    };
    Outcome outcome = Outcome::ok;
    /// In sequence order; may be empty when a wait ended without news.
    std::vector<PrintEvent> events;
};

/// The print system's own notifications: one pull subscription to every
/// printer and job event, whose kept events are fetched by sequence number.
/// fetch(…, true) and stopWaiting() are for one watching thread; the rest may be
/// called from any thread.
class PrintEventSource {
  public:
    virtual ~PrintEventSource() = default;

    /// A new subscription to printer and job events; its id, or 0 when the
    /// scheduler cannot be reached or refuses.
    virtual int subscribe() = 0;
    /// Keeps a subscription from lapsing; false when it is gone or unreachable.
    virtual bool renew(int subscription) = 0;
    /// Ends a subscription; failures are ignored.
    virtual void unsubscribe(int subscription) = 0;
    /// The events of `subscription` with a sequence number from `from` on.
    /// With `wait`, blocks until there is at least one, the scheduler's own
    /// wait ends, or stopWaiting() is called.
    virtual PrintEventBatch fetch(int subscription, int64_t from, bool wait) = 0;
    /// Ends a waiting fetch() early, from another thread; later waits return
    /// at once (the source is shutting down).
    virtual void stopWaiting() = 0;
    /// The present state of every printer; empty when the scheduler is unreachable.
    virtual std::vector<PrinterStatus> printers() = 0;
    /// The present state of one printer; nothing when it is gone or the
    /// scheduler is unreachable. An event's own attributes are taken while
    /// the change is still being made (a stopped queue's message, a resumed
    /// queue's "paused" reason come later), so what it says is read afresh.
    virtual std::optional<PrinterStatus> printer(const std::string& name) = 0;
};

}  // namespace tessaly
