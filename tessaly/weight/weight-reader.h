#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "core/event-log.h"
#include "core/service-error.h"

namespace tessaly {

class PrintService;
class ResidueClearer;

/// The printer is busy printing, so it cannot be weighed now: its queue
/// holds jobs, or it keeps answering with print status. The endpoint answers
/// it with its own text; to everything else it is the service error it derives from.
class PrinterBusyError : public ServiceError {
  public:
    PrinterBusyError() : ServiceError(ServiceError::printSystem("printer queue is busy", 0)) {}
};

/// What one reply to the weight query turned out to be; each case carries a text.
struct WeightSampleResult {
    enum class Kind {
        /// The normalised weight text.
        weight,
        /// The reply as received: leftover print-status output.
        printStatusResidual,
        /// The reply as received: no weight text in it.
        notWeight,
    };
    Kind kind;
    std::string text;
};

/// Reads a printer's scale over the USB private command channel: a warm-up
/// reading that is discarded, then a fresh one; retries replies without a
/// weight; clears leftover print-status output once when it gets in the way.
/// Runs on the caller's thread and blocks it.
class WeightReader {
  public:
    /// The tunables are fixed for the life of the reader.
    WeightReader(PrintService& printService, ResidueClearer& residueClearer, EventLog& logger,
                 WeightTunables tunables);

    /// The weight text; throws ServiceError.
    std::string readWeight(const std::string& deviceURI) const;
    /// One sample with retries: `weight` or `printStatusResidual`; throws.
    WeightSampleResult readWeightSample(const std::string& deviceURI) const;
    /// One weight query, no retries; throws the channel's error.
    WeightSampleResult readWeightCommand(const std::string& deviceURI) const;
    /// Clears the residue once and asks once more; throws ServiceError.
    std::string recoverWeightAfterPrintResidual(const std::string& deviceURI,
                                                const std::string& response) const;

    /// The reply trimmed, after the first "SSSGETWEIGHT:" (any case) when present.
    static std::string normalizeWeightResponse(const std::string& response);
    /// The reply's kind by its text alone.
    static WeightSampleResult classify(const std::string& response);

    const WeightTunables& tunables() const { return tunables_; }

  private:
    std::string sendWeightQuery(const std::string& deviceURI) const;

    PrintService& printService_;
    ResidueClearer& residueClearer_;
    EventLog& logger_;
    const WeightTunables tunables_;
};

}  // namespace tessaly
