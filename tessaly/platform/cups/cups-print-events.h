#pragma once

#include <cups/cups.h>

#include <mutex>

#include "platform/print-events.h"

namespace tessaly {

/// The scheduler's notifications over libcups' IPP API: Create-Printer-
/// Subscriptions with the pull method "ippget" on the whole scheduler, then
/// Get-Notifications (with notify-wait for the watching thread). Each call
/// opens its own connection, except the waiting fetch, which keeps one so
/// that stopWaiting() can shut it.
class CupsPrintEventSource : public PrintEventSource {
  public:
    /// How long a subscription lives unless renewed.
    static constexpr int leaseSeconds = 3600;

    CupsPrintEventSource() = default;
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

  private:
    /// Guards waiting_ and stopped_.
    std::mutex lock_;
    /// The connection a waiting fetch is blocked on.
    http_t* waiting_ = nullptr;
    bool stopped_ = false;
};

}  // namespace tessaly
