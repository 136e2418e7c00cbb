#pragma once

#include <functional>
#include <vector>

namespace CLI {
class App;
}

namespace tessaly::cli {

/// Adds one subcommand (with its options and callback) to the command line.
/// Features that own their commands hand one of these to run().
using CommandRegistration = std::function<void(CLI::App& app)>;

/// Reads the arguments and runs the command they name, returning the process's
/// exit status: `serve` (also what no command at all means) calls `serve`;
/// `trust`, `check`, `--help` and `--version` answer and return. A malformed
/// command line prints why and returns 2.
int run(int argc, char** argv, const std::function<int()>& serve,
        const std::vector<CommandRegistration>& moreCommands = {});

}  // namespace tessaly::cli
