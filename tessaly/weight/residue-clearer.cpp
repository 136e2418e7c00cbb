/*
 * Sends empty private commands to a printer's device, either at once with retries or later on the
 * shared background queue, and checks whether a weight request must wait. A weight request uses
 * the named printer or the first online one, and is blocked while that printer is processing or
 * lpstat lists jobs on its queue. Scheduled drains hold only a weak pointer. When the object is
 * not owned by a shared_ptr, or is gone when the timer fires, the posted task does nothing.
 */
#include "weight/residue-clearer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/child-process.h"
#include "core/queues.h"
#include "core/service-error.h"
#include "print/print-service.h"
#include "text/text.h"
#include "weight/log-text.h"
#include "weight/sleep-millis.h"

namespace tessaly {

namespace {

constexpr const char* kArea = "plugin";
constexpr const char* kLpstatPath = "/usr/bin/lpstat";
/// Keeps timer arithmetic far from overflow for absurd delays.
constexpr int64_t kLongestDelayMillis = int64_t{1} << 40;

// Turns lpstat's job list, one job per line, into one log detail; a CR stays as it is.
std::string joinedLines(const std::string& text) {
    std::string joined;
    for (char c : text) {
        if (c == '\n') {
            joined += " | ";
        } else {
            joined += c;
        }
    }
    return joined;
}

}  // namespace

ResidueClearer::ResidueClearer(PrintService& printService, PrinterFinder findPrinter,
                               EventLog& logger, ResidueTunables tunables)
    : printService_(printService),
      findPrinter_(std::move(findPrinter)),
      logger_(logger),
      tunables_(tunables) {}

void ResidueClearer::clearPrintResidual(const std::string& deviceURI, const std::string& reason,
                                        int64_t attempts) {
    // A count below 1 still makes one attempt. With 3 the order is send, sleep, send, sleep, send,
    // with no sleep after the last.
    const int64_t maxAttempts = std::max<int64_t>(attempts, 1);
    for (int64_t attempt = 1; attempt <= maxAttempts; ++attempt) {
        LogDetails details{{"reason", reason},
                           {"attempt", std::to_string(attempt)},
                           {"maxAttempts", std::to_string(maxAttempts)}};
        try {
            // The empty command: the channel sends just CR LF and reads one line.
            std::string reply = printService_.sendPrivateCommand(
                "", deviceURI, tunables_.residualClearTimeoutMillis);
            details["response"] = withEscapedLineBreaks(reply);
            logger_.info(kArea, "sent residual clear line", details);
        } catch (const std::exception& error) {
            details["error"] = errorDescription(error);
            logger_.warning(kArea, "residual clear line failed", details);
        }
        if (attempt < maxAttempts) {
            sleepMillis(tunables_.postPrintResidualDrainRetryDelayMillis);
        }
    }
}

void ResidueClearer::schedulePostPrintResidualDrain(const std::string& queueName) {
    // An empty name schedules nothing and logs nothing.
    if (queueName.empty()) {
        return;
    }
    const int64_t delay = tunables_.postPrintResidualDrainDelayMillis;
    logger_.info(kArea, "scheduled post-print residual clear line",
                 {{"queueName", queueName}, {"delayMillis", std::to_string(delay)}});
    std::weak_ptr<ResidueClearer> weakSelf = weak_from_this();
    BackgroundQueue::shared().postAfter(
        std::chrono::milliseconds(std::min(delay, kLongestDelayMillis)), [weakSelf, queueName] {
            if (auto self = weakSelf.lock()) {
                self->runPostPrintResidualDrain(queueName);
            }
        });
}

// Runs on the background queue. A lookup error or a missing or empty device URI logs a warning and
// ends the drain without sending.
void ResidueClearer::runPostPrintResidualDrain(const std::string& queueName) {
    PrinterRecord printer;
    try {
        printer = findPrinter_(queueName);
    } catch (const std::exception& error) {
        logger_.warning(kArea, "post-print residual clear skipped because printer lookup failed",
                        {{"queueName", queueName}, {"error", errorDescription(error)}});
        return;
    }
    if (!printer.deviceURI || printer.deviceURI->empty()) {
        logger_.warning(kArea, "post-print residual clear skipped because device URI is missing",
                        {{"queueName", queueName}});
        return;
    }
    clearPrintResidual(*printer.deviceURI, "post-print", tunables_.postPrintResidualDrainAttempts);
}

PrinterRecord ResidueClearer::weightPrinter(const std::optional<std::string>& printerName) const {
    // A name whose lookup key is empty counts as no name. Without a name, the first online printer
    // in listPrinters order is used. Errors from the lookup or the listing reach the caller.
    if (printerName && !canonicalPrinterLookupKey(*printerName).empty()) {
        return findPrinter_(*printerName);
    }
    for (const PrinterRecord& printer : printService_.listPrinters()) {
        if (printer.isOnline) {
            return printer;
        }
    }
    throw ServiceError::notFound("online printer not found");
}

std::optional<std::string> ResidueClearer::weightBlockedReason(const PrinterRecord& printer,
                                                               const std::string& queueName) const {
    // The printer state is checked first, so lpstat runs only when that state does not already
    // block.
    if (printer.state == PrinterState::processing) {
        return "printer-state-processing";
    }
    if (isPrintQueueBusy(queueName)) {
        return "cups-queue-has-pending-jobs";
    }
    return std::nullopt;
}

// A queue that cannot be checked counts as not busy: a rejected name, an lpstat failure or output
// that is not valid UTF-8 all return false.
bool ResidueClearer::isPrintQueueBusy(const std::string& queueName) const {
    if (queueName.empty()) {
        return false;
    }
    // lpstat would read a leading "-" as one of its own options, and no print
    // queue is named that way.
    if (queueName.front() == '-') {
        logger_.warning(kArea, "failed to check print queue status",
                        {{"queueName", queueName}, {"error", "invalid queue name"}});
        return false;
    }
    std::string output;
    try {
        // Only std::system_error is caught here; any other exception reaches the caller.
        output = runTool(kLpstatPath, {"lpstat", "-o", queueName}, true).standardOutput;
    } catch (const std::system_error& error) {
        logger_.warning(kArea, "failed to check print queue status",
                        {{"queueName", queueName}, {"error", error.code().message()}});
        return false;
    }
    if (!UnicodeText::isValidUTF8(output)) {
        return false;
    }
    // Output that is only white space or line breaks means no pending jobs.
    std::string jobs = trimmed(output);
    if (jobs.empty()) {
        return false;
    }
    logger_.info(kArea, "print queue has pending jobs",
                 {{"queueName", queueName}, {"jobs", joinedLines(jobs)}});
    return true;
}

}  // namespace tessaly
