#pragma once

#include "platform/queue-ppd-source.h"

namespace tessaly {

/// The queue PPDs of the scheduler that CUPS_SERVER (or the client
/// configuration) names, fetched with libcups (cupsGetPPD3: the scheduler's
/// /printers/NAME.ppd resource, the first member's PPD for a class). Each
/// fetch goes through a private folder in the user's temporary folder that is
/// removed before it returns.
class CupsQueuePPDSource : public QueuePPDSource {
  public:
    std::string ppdLocation(const std::string& queueName) override;
    Status copyPPD(const std::string& queueName, std::string& bytes, std::string& failure) override;
};

}  // namespace tessaly
