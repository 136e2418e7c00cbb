/*
 * Starts the service binary as a child process with only the given environment, stdin from
 * /dev/null, and stdout and stderr piped to a reader thread. The reader appends the output under
 * lock_, takes the port from the first complete ready line, and notifies changed_. waitUntilReady,
 * waitForOutput and waitForExit wait on that notification. reap records the exit status once; the
 * destructor kills a child that is still running, then joins the reader. RunningService ties a
 * process to its folder and sends HTTP requests to its port.
 */
#include "tests/support/tessaly-process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/wait-until.h"

namespace tessaly::test {

namespace {

constexpr std::string_view readyPrefix = "tessaly listening on ";

// The port of a complete ready line in `output`, if there is one.
std::optional<uint16_t> readyPort(const std::string& output) {
    auto start = output.find(readyPrefix);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    // Without the newline, the line may still be arriving, so it is not parsed yet.
    auto end = output.find('\n', start);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = output.substr(start, end - start);
    // The last colon is used, so "tessaly listening on host:8443\n" gives 8443.
    auto colon = line.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(std::stoul(line.substr(colon + 1)));
}

}  // namespace

TessalyProcess::TessalyProcess(ProcessEnvironment environment, std::string binary,
                               std::vector<std::string> arguments) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 clears the flag on the copies
    // at 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // envp points into these strings, so they must outlive posix_spawn.
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv{binary.data()};
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int status = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write ends so the reader sees EOF once the child's copies close.
    close(out[1]);
    close(err[1]);
    if (status != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + binary);
    }
    reader_ = std::thread([this, o = out[0], e = err[0]] { readOutput(o, e); });
}

TessalyProcess::~TessalyProcess() {
    // A child still running is killed and then waited for, so it never outlives the object; the
    // reader ends when its pipes close.
    if (!reap(false)) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void TessalyProcess::readOutput(int stdoutPipe, int stderrPipe) {
    pollfd fds[2] = {{stdoutPipe, POLLIN, 0}, {stderrPipe, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        // poll waits with no timeout, and a call interrupted by a signal is retried.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            // 0 is EOF and a negative value an error; either way that pipe is closed and dropped
            // from the loop.
            if (count <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard guard(lock_);
            (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<std::size_t>(count));
            // Searches the whole stdout buffer, so a ready line split across reads is found once
            // its newline arrives.
            if (port_ == 0 && i == 0) {
                port_ = readyPort(stdout_).value_or(0);
            }
            changed_.notify_all();
        }
    }
    std::lock_guard guard(lock_);
    outputClosed_ = true;
    changed_.notify_all();
}

bool TessalyProcess::reap(bool block) {
    std::lock_guard guard(lock_);
    // The status is cached because the child can be waited for only once.
    if (exitStatus_) {
        return true;
    }
    int status = 0;
    pid_t result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (result != pid_) {
        return false;
    }
    // A signal death is stored negated: SIGKILL gives -9.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

std::optional<uint16_t> TessalyProcess::waitUntilReady(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // Returns early with nullopt when the output closes without a ready line.
    changed_.wait_for(guard, timeout, [this] { return port_ != 0 || outputClosed_; });
    if (port_ == 0) {
        return std::nullopt;
    }
    return port_;
}

uint16_t TessalyProcess::port() const {
    std::lock_guard guard(lock_);
    return port_;
}

bool TessalyProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // Stops early when the output closes, then re-checks, so a close without the text returns
    // false.
    return changed_.wait_for(guard, timeout, [&] {
        return stdout_.find(text) != std::string::npos || outputClosed_;
    }) && stdout_.find(text) != std::string::npos;
}

std::optional<int> TessalyProcess::waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Returns nullopt when the child has not been reaped within the timeout.
    if (!waitUntil([this] { return reap(false); }, timeout)) {
        return std::nullopt;
    }
    // The pipes close when the process is gone; wait for their last bytes.
    std::unique_lock guard(lock_);
    // Allows up to 5 s past the deadline for the reader to drain, and returns the status even if
    // the output is still open.
    changed_.wait_until(guard, deadline + std::chrono::seconds(5),
                        [this] { return outputClosed_; });
    return exitStatus_;
}

std::string TessalyProcess::standardOutput() const {
    std::lock_guard guard(lock_);
    return stdout_;
}

std::string TessalyProcess::standardError() const {
    std::lock_guard guard(lock_);
    return stderr_;
}

uint16_t TessalyProcess::waitUntilServing() {
    const auto port = waitUntilReady();
    if (!port) {
        throw std::runtime_error("service did not start: " + standardError());
    }
    return *port;
}

ProcessEnvironment serviceEnvironment(const std::string& folder, const PKCS12Fixture& identity,
                                      const ProcessEnvironment& scheduler) {
    ProcessEnvironment environment = serviceEnvironment(folder, identity);
    // The scheduler's variables override base ones with the same name.
    for (const auto& [name, value] : scheduler) {
        environment[name] = value;
    }
    return environment;
}

ProcessEnvironment serviceEnvironment(const std::string& folder, const PKCS12Fixture& identity) {
    std::filesystem::create_directories(folder + "/tmp");
    // The child gets only this environment, so PATH is fixed. The real port comes from the ready
    // line.
    ProcessEnvironment environment{
        {"HOME", folder},
        {"TMPDIR", folder + "/tmp"},
        {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
        {"TESSALY_PORT", "0"},
        {"TESSALY_STDOUT_LOG_PATH", folder + "/tessaly.out.log"},
        {"TESSALY_TLS_P12_PATH", identity.path},
        {"TESSALY_TLS_P12_PASSWORD", identity.passphrase},
    };
    // Sanitizer options pass through only when set, since the parent's environment is not
    // inherited.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment[name] = value;
        }
    }
    return environment;
}

RunningService::RunningService(const ProcessEnvironment& environment,
                               std::unique_ptr<TempDir> folder)
    : folder_(std::move(folder)), process_(environment) {
    // Blocks until the ready line appears; otherwise it throws with the service's stderr.
    port_ = process_.waitUntilServing();
}

ParsedResponse RunningService::get(const std::string& target) const {
    return request(port_, "GET", target);
}

ParsedResponse RunningService::post(const std::string& target, const std::string& body) const {
    return request(port_, "POST", target, {{"Content-Type", "application/json"}}, body);
}

}  // namespace tessaly::test
