#pragma once

#include <functional>

namespace tessaly::cli {

/// Reads the arguments and runs the command they name, returning the process's
/// exit status: `serve` (also what no command at all means) calls `serve`;
/// `trust`, `origins`, `check`, `--help` and `--version` answer and return.
/// A malformed command line prints why and returns 2.
int run(int argc, char** argv, const std::function<int()>& serve);

}  // namespace tessaly::cli
