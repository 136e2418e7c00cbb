#pragma once

#include "config/settings.h"
#include "core/event-log.h"

namespace tessaly::cli {

/// A service started with no identity at the default place (and no other
/// place configured) makes one there with the trust helper, so that the first
/// start at login serves at once; the log says how to make browsers trust it.
/// Failures are logged and left to the identity loader to report.
void createIdentityIfMissing(const Settings& settings, EventLog& logger);

}  // namespace tessaly::cli
