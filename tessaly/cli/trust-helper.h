#pragma once

#include <string>
#include <vector>

#include "config/settings.h"
#include "core/child-process.h"

namespace tessaly::cli {

/// The helper that creates the local authority and the TLS identity and puts
/// the authority into trust stores: the settings' trust helper when set; else
/// libexec/tessaly/tessaly-trust beside the program's own folder, which is
/// where both an installed program and a build tree have it.
std::string trustHelperPath(const Settings& settings);

/// Runs the helper with `arguments` on the terminal (it may ask for a sudo
/// password) and returns its exit status; its advice names the `tessaly trust`
/// commands. Throws std::system_error when it cannot be started.
int runTrustHelperInteractively(const Settings& settings,
                                const std::vector<std::string>& arguments);

/// Runs the helper with `arguments` and collects what it prints.
ToolOutput runTrustHelper(const Settings& settings, const std::vector<std::string>& arguments);

}  // namespace tessaly::cli
