#pragma once

#include <string>
#include <vector>

namespace tessaly {

/// What a finished print-system tool left behind.
struct ToolOutput {
    /// The exit status; for a tool ended by a signal, the signal's number.
    int exitStatus = 0;
    std::string standardOutput;
    std::string standardError;
};

/// Runs `executable` with `arguments` (argument 0 included) directly, without
/// a shell, and waits for it. Its standard error always goes to a pipe of ours;
/// its standard output too when `captureStandardOutput`, otherwise to the
/// service's own. The pipes are drained while the tool runs, so a talkative
/// tool never stalls on a full pipe. Throws std::system_error ("cannot start
/// EXECUTABLE") when the tool cannot be started.
ToolOutput runTool(const std::string& executable, const std::vector<std::string>& arguments,
                   bool captureStandardOutput);

}  // namespace tessaly
