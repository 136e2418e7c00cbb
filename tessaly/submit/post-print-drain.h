#pragma once

#include <functional>
#include <string>

namespace tessaly {

/// Called with the queue name after every submitted print; returns at once
/// (ResidueClearer::schedulePostPrintResidualDrain in the service).
using PostPrintDrain = std::function<void(const std::string& queueName)>;

}  // namespace tessaly
