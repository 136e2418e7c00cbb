#pragma once

#include <string>
#include <string_view>

namespace tessaly {

/// A printer reply as the weight and residue log lines show it: each CR as the
/// two characters \r and each LF as \n, so one reply stays on one log line.
std::string withEscapedLineBreaks(std::string_view reply);

}  // namespace tessaly
