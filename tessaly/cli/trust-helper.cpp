/*
 * Finds the trust helper program and runs it in one of two ways. One way attaches it to the
 * terminal with hint variables in its environment, the other goes through runTool to collect what
 * it prints. Both build the same argument list, with the helper's path as argv[0].
 */
#include "cli/trust-helper.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <system_error>

extern char** environ;

namespace tessaly::cli {

namespace {

constexpr const char* kInstallHint = "TESSALY_TRUST_INSTALL_HINT=tessaly trust install";
constexpr const char* kUninstallHint = "TESSALY_TRUST_UNINSTALL_HINT=tessaly trust uninstall";

std::vector<std::string> argumentList(const std::string& helper,
                                      const std::vector<std::string>& arguments) {
    std::vector<std::string> all{helper};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

}  // namespace

std::string trustHelperPath(const Settings& settings) {
    if (settings.trustHelper) {
        return *settings.trustHelper;
    }
    std::error_code error;
    // Resolves the running program's own file and goes two folders up: /usr/bin/tessaly gives
    // /usr/libexec/tessaly/tessaly-trust; if the link cannot be read, the fixed system path is
    // used.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "/usr/libexec/tessaly/tessaly-trust";
    }
    return (self.parent_path().parent_path() / "libexec" / "tessaly" / "tessaly-trust").string();
}

int runTrustHelperInteractively(const Settings& settings,
                                const std::vector<std::string>& arguments) {
    const std::string helper = trustHelperPath(settings);
    std::vector<std::string> all = argumentList(helper, arguments);
    std::vector<char*> argv;
    // The char pointers point into all, which must outlive the spawn.
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The advice the helper prints at the end names this program's commands.
    std::vector<std::string> variables{kInstallHint, kUninstallHint};
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    // Inherited hint variables are dropped, so the two set above are the only ones the helper
    // sees.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("TESSALY_TRUST_INSTALL_HINT=") &&
            !text.starts_with("TESSALY_TRUST_UNINSTALL_HINT=")) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn takes the helper path as given without searching PATH, and with no file actions
    // the helper inherits this terminal's standard streams.
    if (int error = posix_spawn(&child, helper.c_str(), nullptr, nullptr, argv.data(), envp.data());
        error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot start " + helper);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waiting for " + helper);
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A helper killed by a signal reports 128 plus the signal number, e.g. 130 after signal 2, as
    // shells do.
    return 128 + WTERMSIG(status);
}

ToolOutput runTrustHelper(const Settings& settings, const std::vector<std::string>& arguments) {
    const std::string helper = trustHelperPath(settings);
    return runTool(helper, argumentList(helper, arguments), true);
}

}  // namespace tessaly::cli
