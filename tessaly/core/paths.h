#pragma once

#include <string>

namespace tessaly {

// Where the service finds the user's folders. Read from the process
// environment each time, so that tests can point them elsewhere.

/// `path` without the slashes at its end; "/" stays "/".
std::string withoutTrailingSlash(std::string path);

/// The current user's home directory: $HOME, else the password database entry.
std::string homeDirectory();

/// `path` with a leading "~" or "~/" replaced by the home directory, and a
/// leading "~name/" by that user's home directory; any other path unchanged.
std::string expandTilde(const std::string& path);

/// The user's application-support folder: $XDG_DATA_HOME when it is set to an
/// absolute path, else ~/.local/share.
std::string applicationSupportDirectory();

/// The user's state folder: $XDG_STATE_HOME when it is set to an absolute
/// path, else ~/.local/state.
std::string stateDirectory();

/// The user's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string temporaryDirectory();

/// The PKCS#12 file of the service's TLS identity when none is configured.
std::string defaultTLSIdentityPath();
/// The file holding that identity's pass phrase when none is configured.
std::string defaultTLSPassphrasePath();

}  // namespace tessaly
