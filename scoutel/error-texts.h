#pragma once

#include <QString>

#include "bluetooth-platform.h"

namespace scoutel {

// A failure as a sentence in the user's language. BlueZ's error names say
// what kind of failure it was; for its catch-all "Failed" the message (page
// timeout, host down, refused ...) says more. Anything unrecognised keeps the
// system's own words so that nothing is lost.
QString errorText(const CallResult& result);

// Whether BlueZ failed a pairing or link on authentication: a refused, wrong,
// cancelled or missing PIN, passkey or link key.
bool isAuthenticationFailure(const CallResult& result);

}  // namespace scoutel
