#pragma once

#include <iosfwd>

#include "core/environment.h"

namespace tessaly::cli {

/// `tessaly check`: prints, one finding per line, whether the TLS identity is
/// there and trusted, whether a scheduler answers and with which printers at
/// what resolution, and whether the port is free or held by a running
/// service. Returns 0 when the service could start and print, else 1.
int check(const Environment& environment, std::ostream& out);

}  // namespace tessaly::cli
