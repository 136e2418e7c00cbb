#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

/// The print scheduler's copy of a queue's PPD, as it serves it to any user
/// and to other hosts. Unlike the print queues, it is called on the requesting
/// thread: a fetch from a slow scheduler then holds up that request only,
/// not every printing call on the main run loop.
class QueuePPDSource {
  public:
    using Status = int32_t;

    virtual ~QueuePPDSource() = default;

    /// Where the scheduler serves the queue's PPD, for records and messages.
    virtual std::string ppdLocation(const std::string& queueName) = 0;
    /// The PPD file's bytes. Returns 0, or a non-zero status (the IPP status
    /// of the implementation on libcups) with the reason in `failure`.
    virtual Status copyPPD(const std::string& queueName, std::string& bytes,
                           std::string& failure) = 0;
};

}  // namespace tessaly
