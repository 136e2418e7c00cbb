/*
 * Runs a private dbus-daemon for a test. The constructor writes a permissive system-type bus
 * configuration into a temporary folder, spawns the daemon in the foreground, waits for its socket
 * and then points DBUS_SYSTEM_BUS_ADDRESS at it. The destructor restores the old variable before
 * terminating and reaping the daemon. sendNotifierSignal runs dbus-send against the same address.
 */
#include "tests/support/private-system-bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/wait-until.h"

// posix_spawnp is handed this process's environment, so children inherit DBUS_SYSTEM_BUS_ADDRESS
// and the rest.
extern char** environ;

namespace tessaly::test {

namespace {

/// Runs a program (no shell) and waits for it; its exit code, -1 when it
/// could not start.
int runProgram(std::vector<std::string> argv) {
    // argv is taken by value, so its strings are writable and data() yields the char* entries exec
    // expects; the list must end with nullptr.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal also counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() : dir_("tessaly-bus") {
    // The scheduler's notifier may run as another user (lp, when the tests run
    // as root): the folder must let it reach the socket.
    ::chmod(dir_.path().c_str(), 0755);
    const std::string socket = dir_.file("system_bus_socket");
    address_ = "unix:path=" + socket;
    const std::string config = writeFile(dir_.file("bus.conf"), R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" + address_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // --nofork keeps daemon_ the daemon's own pid, so the destructor can signal and reap exactly
    // that process.
    std::vector<std::string> argv = {"dbus-daemon", "--nofork", "--nopidfile",
                                     "--config-file=" + config};
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    if (posix_spawnp(&daemon_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        daemon_ = -1;
        throw std::runtime_error("cannot start dbus-daemon (package dbus-daemon)");
    }
    // The socket file appearing shows the daemon is listening; only then is the environment
    // changed, so the variable never names a missing socket.
    if (!waitUntil([&] { return std::filesystem::exists(socket); })) {
        throw std::runtime_error("dbus-daemon made no socket at " + socket);
    }
    // The previous value is saved before being overwritten; an unset variable stays nullopt and is
    // unset again on destruction.
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        savedAddress_ = old;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
    if (savedAddress_) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // daemon_ stays -1 when spawning failed; kill with -1 would signal every process the user may
    // signal.
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        int status = 0;
        ::waitpid(daemon_, &status, 0);
    }
}

void PrivateSystemBus::sendNotifierSignal(const std::string& member) const {
    const int code =
        runProgram({"dbus-send", "--bus=" + address_, "--type=signal", "/org/cups/cupsd/Notifier",
                    "org.cups.cupsd.Notifier." + member, "string:from the test"});
    if (code != 0) {
        throw std::runtime_error("dbus-send failed (package dbus-bin)");
    }
}

}  // namespace tessaly::test
