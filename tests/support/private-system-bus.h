#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/temp-dir.h"

namespace tessaly::test {

/// A D-Bus daemon of the test's own, standing in for the system bus: every
/// user may connect, send and receive. While it lives,
/// DBUS_SYSTEM_BUS_ADDRESS of this process points at it (restored
/// afterwards), so a sandbox scheduler started later, its notifier and
/// the service all reach it. Throws std::runtime_error when it cannot start.
class PrivateSystemBus {
  public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    /// "unix:path=…", for a child process's environment.
    const std::string& address() const { return address_; }
    /// Sends one signal as the scheduler's notifier does (dbus-send).
    void sendNotifierSignal(const std::string& member) const;

  private:
    TempDir dir_;
    std::string address_;
    pid_t daemon_ = -1;
    std::optional<std::string> savedAddress_;
};

}  // namespace tessaly::test
