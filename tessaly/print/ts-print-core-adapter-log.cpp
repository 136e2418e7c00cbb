/*
 * Shapes adapter failures into PrintCoreError values and turns log messages with key/value details
 * into single lines for the bridge logger.
 */
#include "print/ts-print-core-adapter.h"

#include <algorithm>
#include <vector>

#include "core/queues.h"

namespace tessaly {

void TSPrintCoreAdapter::assignError(PrintCoreError* error, int64_t code,
                                     const std::string& message, int32_t status) {
    // With a null error pointer, the failure is dropped.
    if (error == nullptr) {
        return;
    }
    error->domain = TSPrintCoreBridgeErrorDomain;
    error->code = code;
    // A zero status leaves the plain message and clears any earlier osStatus. Otherwise the status
    // is appended, e.g. "PMSetCopies failed (OSStatus -50)".
    if (status == 0) {
        error->description = message;
        error->osStatus.reset();
    } else {
        error->description = message + " (OSStatus " + std::to_string(status) + ")";
        error->osStatus = status;
    }
}

void TSPrintCoreAdapter::logInfo(const std::string& message, const LogDetails& details) {
    logLevel("info", message, details);
}

void TSPrintCoreAdapter::logWarning(const std::string& message, const LogDetails& details) {
    logLevel("warning", message, details);
}

void TSPrintCoreAdapter::logError(const std::string& message, const LogDetails& details) {
    logLevel("error", message, details);
}

void TSPrintCoreAdapter::logLevel(const std::string& level, const std::string& message,
                                  const LogDetails& details) {
    std::vector<std::string> texts;
    // Pairs with an empty key are dropped. The pairs are sorted as "key=value" texts, so a line
    // reads the same whatever order details iterates in.
    for (const auto& [key, value] : details) {
        if (!key.empty()) {
            texts.push_back(key + "=" + value);
        }
    }
    std::sort(texts.begin(), texts.end());
    std::string line = message;
    for (const auto& text : texts) {
        line += ' ';
        line += text;
    }
    // Without a logger, the line is built and then discarded.
    if (logger_) {
        logger_->printCoreLog(level, line, {});
    }
}

std::string TSPrintCoreAdapter::threadName() {
    return isMainThread() ? "main" : "background";
}

}  // namespace tessaly
