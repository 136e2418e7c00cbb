#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly {

/// The signals of the scheduler's D-Bus notifier, heard on the system bus.
/// A subscription whose notify-recipient-uri is "dbus://" makes the
/// scheduler start its notifier, which sends one signal on the system bus
/// for every event it is told of. Only that a signal came is kept (a count):
/// what happened is read from the scheduler itself.
///
/// The bus is spoken to on GIO's own worker thread, so no main loop is
/// needed: a waiting thread blocks on a condition variable and costs
/// nothing while nothing happens. Callable from any thread.
class CupsDBusNotifier {
  public:
    /// The notifier's object path and interface.
    static constexpr const char* objectPath = "/org/cups/cupsd/Notifier";
    static constexpr const char* interfaceName = "org.cups.cupsd.Notifier";

    /// What ended a wait.
    enum class Wake {
        /// A signal came after the one the caller had seen.
        signal,
        timeout,
        /// stop() was called.
        stopped,
        /// The bus closed the connection.
        closed,
    };

    /// Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's
    /// own socket) and asks it for the notifier's signals. Nothing, with
    /// `failure` set, when there is no bus or it refuses.
    static std::unique_ptr<CupsDBusNotifier> connect(std::string& failure);

    /// Closes the connection.
    ~CupsDBusNotifier();
    CupsDBusNotifier(const CupsDBusNotifier&) = delete;
    CupsDBusNotifier& operator=(const CupsDBusNotifier&) = delete;

    /// How many of the notifier's signals have come so far.
    uint64_t signals() const;
    /// Blocks until signals() is beyond `seen`, stop() is called, the bus
    /// goes away or `timeout` passes.
    Wake waitBeyond(uint64_t seen, std::chrono::milliseconds timeout);
    /// Ends every wait; later waits return `stopped` at once.
    void stop();

    /// The count and its waiters, shared with the bus's worker thread.
    struct State;

  private:
    class Connection;
    CupsDBusNotifier(std::shared_ptr<State> state, std::unique_ptr<Connection> connection);

    /// The worker thread may run the filter briefly after this object is gone.
    std::shared_ptr<State> state_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tessaly
