#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"

namespace tessaly::test {

using ProcessEnvironment = std::map<std::string, std::string>;

/// The built tessaly binary, started with exactly the given environment.
/// Standard output and standard error are captured; the port comes from
/// the ready line. The destructor kills the process if it still runs.
class TessalyProcess {
  public:
    /// `arguments` follow the program name.
    explicit TessalyProcess(ProcessEnvironment environment,
                            std::string binary = TESSALY_BINARY_PATH,
                            std::vector<std::string> arguments = {});
    ~TessalyProcess();
    TessalyProcess(const TessalyProcess&) = delete;
    TessalyProcess& operator=(const TessalyProcess&) = delete;

    /// Waits for the line "tessaly listening on SCHEME://HOST:PORT" and
    /// returns the port; nothing when the process ends or the time runs out first.
    std::optional<uint16_t> waitUntilReady(
        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    /// waitUntilReady() for a fixture that cannot go on without the service:
    /// the port, or a thrown error carrying the service's standard error.
    uint16_t waitUntilServing();
    /// The port of the ready line (0 before it was seen).
    uint16_t port() const;

    /// Waits until standard output contains `text`.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// The exit status once the process has ended; -N when signal N ended it;
    /// nothing when it still runs after `timeout`. Output is complete afterwards.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::string standardOutput() const;
    std::string standardError() const;
    pid_t pid() const { return pid_; }

  private:
    void readOutput(int stdoutPipe, int stderrPipe);
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    bool outputClosed_ = false;
    uint16_t port_ = 0;
    std::thread reader_;
};

/// A service started in a folder of its own (HOME, TMPDIR, stdout log) and
/// serving by the time it is made; it owns the folder, which goes with it.
class RunningService {
  public:
    /// Throws, with the service's standard error, when it never serves.
    RunningService(const ProcessEnvironment& environment, std::unique_ptr<TempDir> folder);

    ParsedResponse get(const std::string& target) const;
    /// A POST with a JSON body.
    ParsedResponse post(const std::string& target, const std::string& body) const;
    const std::string& folder() const { return folder_->path(); }
    std::string output() const { return process_.standardOutput(); }
    TessalyProcess& process() { return process_; }

  private:
    std::unique_ptr<TempDir> folder_;
    TessalyProcess process_;
    uint16_t port_ = 0;
};

/// The environment most tests start the service with, everything inside
/// `folder`: HOME, TMPDIR, the stdout log "tessaly.out.log", port 0 and the
/// identity with its pass phrase. Sanitizer settings of the test run are
/// passed on. Add or remove variables as a test needs.
ProcessEnvironment serviceEnvironment(const std::string& folder, const PKCS12Fixture& identity);
/// The same with `scheduler` (a sandbox scheduler's variables) on top.
ProcessEnvironment serviceEnvironment(const std::string& folder, const PKCS12Fixture& identity,
                                      const ProcessEnvironment& scheduler);

}  // namespace tessaly::test
