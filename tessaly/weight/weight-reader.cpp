/*
 * Reads a printer's scale by sending a private text command and sorting each reply into a weight,
 * leftover print-status output, or neither. readWeight drives the flow, taking one or more
 * readWeightSample results. readWeightSample retries channel errors and non-weight replies up to
 * the tunable attempt count. A print-status reply sends control to
 * recoverWeightAfterPrintResidual, which has the residue clearer drain the device once and then
 * makes one query with no retries. The tunables are fixed at construction and read on every call,
 * and every wait blocks the calling thread.
 */
#include "weight/weight-reader.h"

#include <chrono>
#include <optional>
#include <thread>

#include "core/service-error.h"
#include "print/print-service.h"
#include "text/text.h"
#include "weight/log-text.h"
#include "weight/residue-clearer.h"
#include "weight/sleep-millis.h"

namespace tessaly {

namespace {

constexpr const char* kArea = "plugin";
constexpr const char* kWeightCommand = "SSSGETWEIGHT";
constexpr int64_t kWeightTimeoutMillis = 5000;
constexpr std::string_view kWeightPrefix = "sssgetweight:";
constexpr std::string_view kResidueMarker = "sssgetprinting";

// The match ignores case and may fall anywhere in the trimmed reply, so a reply holding both the
// marker and a weight still counts as residue.
bool isPrintStatusResidual(const std::string& response) {
    return asciiLowercased(trimmed(response)).find(kResidueMarker) != std::string::npos;
}

}  // namespace

WeightReader::WeightReader(PrintService& printService, ResidueClearer& residueClearer,
                           EventLog& logger, WeightTunables tunables)
    : printService_(printService),
      residueClearer_(residueClearer),
      logger_(logger),
      tunables_(tunables) {}

std::string WeightReader::normalizeWeightResponse(const std::string& response) {
    std::string text = trimmed(response);
    // Lower-casing ASCII keeps byte offsets, so the match position holds in `text`.
    auto prefix = asciiLowercased(text).find(kWeightPrefix);
    if (prefix == std::string::npos) {
        return text;
    }
    // For example, "  SSSGETWEIGHT: 12.5 " becomes "12.5". A reply without the prefix comes back
    // trimmed but otherwise whole.
    return trimmed(std::string_view(text).substr(prefix + kWeightPrefix.size()));
}

WeightSampleResult WeightReader::classify(const std::string& response) {
    // Residue is checked first, so a print-status reply is never reported as a weight.
    if (isPrintStatusResidual(response)) {
        return {WeightSampleResult::Kind::printStatusResidual, response};
    }
    std::string weight = normalizeWeightResponse(response);
    // An empty reply, or one holding only the prefix, normalises to empty and is classed notWeight
    // with its original text.
    if (!weight.empty()) {
        return {WeightSampleResult::Kind::weight, weight};
    }
    return {WeightSampleResult::Kind::notWeight, response};
}

std::string WeightReader::sendWeightQuery(const std::string& deviceURI) const {
    // kWeightTimeoutMillis bounds each single query; the retry delays come on top of it.
    return printService_.sendPrivateCommand(kWeightCommand, deviceURI, kWeightTimeoutMillis);
}

WeightSampleResult WeightReader::readWeightCommand(const std::string& deviceURI) const {
    return classify(sendWeightQuery(deviceURI));
}

WeightSampleResult WeightReader::readWeightSample(const std::string& deviceURI) const {
    const int64_t maxAttempts = tunables_.weightReadAttempts;
    const int64_t retryDelay = tunables_.weightReadRetryDelayMillis;
    std::string lastResponse;
    std::optional<std::string> lastError;
    // With maxAttempts 3 and only channel errors, attempts 1 and 2 each log, record the error and
    // sleep retryDelay. Attempt 3 then rethrows its error to the caller.
    for (int64_t attempt = 1;; ++attempt) {
        std::string response;
        try {
            response = sendWeightQuery(deviceURI);
        } catch (const ServiceError& error) {
            // On the last attempt the channel error passes through unchanged instead of becoming
            // the generic "empty weight response".
            if (attempt >= maxAttempts) {
                throw;
            }
            logger_.warning(kArea, "weight private command failed, retrying",
                            {{"attempt", std::to_string(attempt)},
                             {"maxAttempts", std::to_string(maxAttempts)},
                             {"retryDelayMillis", std::to_string(retryDelay)},
                             {"error", error.description()}});
            lastError = error.description();
            sleepMillis(retryDelay);
            continue;
        }
        WeightSampleResult sample = classify(response);
        if (sample.kind == WeightSampleResult::Kind::printStatusResidual) {
            logger_.warning(kArea, "weight read saw print status residual response",
                            {{"attempt", std::to_string(attempt)},
                             {"response", withEscapedLineBreaks(response)}});
            // Residue is not retried here; readWeight decides what to do with it.
            return sample;
        }
        if (sample.kind == WeightSampleResult::Kind::weight) {
            if (attempt >= 2) {
                logger_.info(kArea, "weight read succeeded after retry",
                             {{"attempt", std::to_string(attempt)}, {"weight", sample.text}});
            }
            return sample;
        }
        // Only non-weight replies are kept, so the final log shows the last one. lastError holds
        // the most recent earlier channel error, if any.
        lastResponse = response;
        if (attempt < maxAttempts) {
            logger_.warning(kArea, "weight response was not a weight value, retrying",
                            {{"attempt", std::to_string(attempt)},
                             {"maxAttempts", std::to_string(maxAttempts)},
                             {"retryDelayMillis", std::to_string(retryDelay)},
                             {"response", withEscapedLineBreaks(response)}});
            sleepMillis(retryDelay);
            continue;
        }
        logger_.error(kArea, "weight read exhausted retries",
                      {{"attempts", std::to_string(maxAttempts)},
                       {"lastResponse", withEscapedLineBreaks(lastResponse)},
                       {"lastError", lastError.value_or("")}});
        // Reached only when the last attempt returned a reply that was not a weight.
        throw ServiceError::printSystem("empty weight response", 0);
    }
}

std::string WeightReader::readWeight(const std::string& deviceURI) const {
    const int64_t readCount = tunables_.weightFreshReadCount;
    const int64_t freshDelay = tunables_.weightFreshReadDelayMillis;
    // With the default count of 2, read 1 is logged and dropped, the thread sleeps freshDelay, and
    // read 2 is returned. With a count of 1, the first read is returned.
    for (int64_t readIndex = 1;; ++readIndex) {
        WeightSampleResult sample = readWeightSample(deviceURI);
        // readWeightSample gives only weight or residue here, because every other outcome throws.
        if (sample.kind == WeightSampleResult::Kind::printStatusResidual) {
            return recoverWeightAfterPrintResidual(deviceURI, sample.text);
        }
        if (readIndex >= readCount) {
            return sample.text;
        }
        logger_.info(kArea, "discarding warm-up weight read before fresh sample",
                     {{"readIndex", std::to_string(readIndex)},
                      {"readCount", std::to_string(readCount)},
                      {"weight", sample.text},
                      {"delayMillis", std::to_string(freshDelay)}});
        sleepMillis(freshDelay);
    }
}

std::string WeightReader::recoverWeightAfterPrintResidual(const std::string& deviceURI,
                                                          const std::string& response) const {
    logger_.warning(kArea, "clearing print residual before retrying weight once",
                    {{"response", withEscapedLineBreaks(response)}});
    // One clearing attempt, tagged with this reason, followed by exactly one more query with no
    // retry loop.
    residueClearer_.clearPrintResidual(deviceURI, "weight-read-residual", 1);
    // A channel error from this query is not caught here and reaches the caller unchanged.
    WeightSampleResult sample = readWeightCommand(deviceURI);
    switch (sample.kind) {
        case WeightSampleResult::Kind::weight:
            return sample.text;
        case WeightSampleResult::Kind::printStatusResidual:
            logger_.warning(kArea, "weight retry still saw print status residual response",
                            {{"response", withEscapedLineBreaks(sample.text)}});
            // Residue on both tries is reported as busy, which the endpoint answers with its own
            // message.
            throw PrinterBusyError();
        case WeightSampleResult::Kind::notWeight:
            break;
    }
    logger_.warning(kArea, "weight retry after residual was not a weight value",
                    {{"response", withEscapedLineBreaks(sample.text)}});
    throw ServiceError::printSystem("empty weight response", 0);
}

}  // namespace tessaly
