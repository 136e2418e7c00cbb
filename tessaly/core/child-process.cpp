#include "core/child-process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace tessaly {

namespace {

/// Both ends of a pipe, closed at exec and when done with.
struct Pipe {
    int fds[2] = {-1, -1};

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    void closeEnd(int index) {
        if (fds[index] >= 0) {
            ::close(fds[index]);
            fds[index] = -1;
        }
    }
};

[[noreturn]] void cannotStart(int error, const std::string& executable) {
    throw std::system_error(error, std::generic_category(), "cannot start " + executable);
}

}  // namespace

ToolOutput runTool(const std::string& executable, const std::vector<std::string>& arguments,
                   bool captureStandardOutput) {
    Pipe out;
    Pipe err;
    if ((captureStandardOutput && !out.open()) || !err.open()) {
        cannotStart(errno, executable);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's copies only; every other
    // descriptor of ours, the pipes' own ends included, closes at exec.
    if (captureStandardOutput) {
        posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);

    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // A session of its own leaves the tool without a controlling terminal: a
    // tool that wants a password (lpadmin refused by the scheduler) then
    // fails at once instead of waiting for one on the service's terminal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    int spawnError =
        posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        cannotStart(spawnError, executable);
    }
    // Only the child holds the write ends now: end of file means it is done writing.
    out.closeEnd(1);
    err.closeEnd(1);

    ToolOutput result;
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    int open = (fds[0].fd >= 0 ? 1 : 0) + 1;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot wait for " + executable);
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitStatus = WTERMSIG(status);
    }
    return result;
}

}  // namespace tessaly
