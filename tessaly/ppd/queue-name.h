#pragma once

#include <string_view>

namespace tessaly {

/// Whether the scheduler could have a queue of this name: it refuses blanks,
/// control characters, DEL, / \ ? ' " # and names of 128 bytes or more. A
/// name it refuses is never looked up, neither as a queue nor as a PPD file.
bool isQueueName(std::string_view name);

}  // namespace tessaly
