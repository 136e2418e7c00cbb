#pragma once

#include "core/event-log.h"
#include "http/http-request.h"
#include "http/http-response.h"

namespace tessaly {

class ResidueClearer;
class WeightReader;

/// GET "/api/GetWeight": weighs on the named printer (or the first usable
/// one) unless it is busy printing, and answers in the envelope. The
/// page sees only the two fixed failure texts; the log has the details.
class WeightEndpoint {
  public:
    WeightEndpoint(WeightReader& reader, ResidueClearer& residueClearer, EventLog& logger);

    HTTPResponse getWeight(const HTTPRequest& request) const;
    HTTPResponse operator()(const HTTPRequest& request) const { return getWeight(request); }

  private:
    std::string readWeight(const HTTPRequest& request) const;

    WeightReader& reader_;
    ResidueClearer& residueClearer_;
    EventLog& logger_;
};

}  // namespace tessaly
