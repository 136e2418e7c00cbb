#pragma once

#include <cups/cups.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cups/cups-dbus-notifier.h"
#include "platform/print-events.h"

namespace tessaly {

/// The scheduler's notifications over libcups' IPP API: Create-Printer-
/// Subscriptions with the pull method "ippget" on the whole scheduler, then
/// Get-Notifications (with notify-wait for the watching thread). Each call
/// opens its own connection, except the waiting fetch, which keeps one so
/// that stopWaiting() can shut it.
///
/// Where the system bus is there, each subscription has a partner that
/// pushes: one with notify-recipient-uri "dbus://", whose notifier sends a
/// signal on the bus for every event. Once such a signal has been heard, a
/// waiting fetch asks the scheduler only when one comes (and, as a safety
/// net, after a long quiet spell), so nothing is asked while nothing
/// happens. Until then, or without a bus, fetches are answered at once and
/// the caller polls. The bus is joined when the first subscription is made.
class CupsPrintEventSource : public PrintEventSource {
  public:
    /// How long a subscription lives unless renewed.
    static constexpr int leaseSeconds = 3600;
    /// How long a waiting fetch waits for a signal before it asks anyway.
    static constexpr std::chrono::seconds quietAsk{30};

    /// One line for the service's log, said once for each change of how
    /// events arrive (pushed, polled and why).
    using Note = std::function<void(const std::string& message, const std::string& detail)>;

    explicit CupsPrintEventSource(Note note = {});
    /// Cancels the push subscriptions still open.
    ~CupsPrintEventSource() override;
    CupsPrintEventSource(const CupsPrintEventSource&) = delete;
    CupsPrintEventSource& operator=(const CupsPrintEventSource&) = delete;

    int subscribe() override;
    bool renew(int subscription) override;
    void unsubscribe(int subscription) override;
    PrintEventBatch fetch(int subscription, int64_t from, bool wait) override;
    void stopWaiting() override;
    std::vector<PrinterStatus> printers() override;
    std::optional<PrinterStatus> printer(const std::string& name) override;

    /// Whether waiting fetches now wait for the scheduler's signals: a
    /// signal has come since the newest subscription was made.
    bool pushing();
    /// The push subscription beside `subscription`, 0 when it has none.
    int pushPartner(int subscription) const;

  private:
    /// Joins the bus on first use; nullptr when there is none.
    CupsDBusNotifier* notifier();
    /// A waiting fetch that waits for the scheduler's signals.
    PrintEventBatch fetchOnSignal(CupsDBusNotifier& notifier, int subscription, int64_t from);
    void say(const std::string& message, const std::string& detail = "");
    /// pushing() with lock_ held; `first` says it has just become true.
    bool heardLocked(bool& first);

    const Note note_;
    /// Guards everything below.
    mutable std::mutex lock_;
    /// The connection a waiting fetch is blocked on.
    http_t* waiting_ = nullptr;
    bool stopped_ = false;
    /// Tried once; kept until destruction.
    bool busTried_ = false;
    std::unique_ptr<CupsDBusNotifier> notifier_;
    /// Pull subscription → its push partner.
    std::map<int, int> partners_;
    /// The signal count when the newest push subscription was made, and
    /// whether one has come since (the notifier reaches this bus).
    uint64_t signalsAtSubscribe_ = 0;
    bool heard_ = false;
    /// The bus went away: polling from then on.
    bool busLost_ = false;
    /// Said once: the scheduler refused the push subscription.
    bool refusalSaid_ = false;
};

}  // namespace tessaly
