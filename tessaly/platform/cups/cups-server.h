#pragma once

namespace tessaly {

/// libcups remembers the server per thread on first use; tests (and a
/// service whose environment is set late) may point CUPS_SERVER elsewhere
/// afterwards, so follow it before each fetch.
void followServerEnvironment();

}  // namespace tessaly
