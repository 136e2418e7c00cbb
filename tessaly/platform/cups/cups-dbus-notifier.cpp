// The scheduler's D-Bus notifier over GIO's GDBus: a private connection to
// the system bus whose message filter (run on GIO's worker thread) counts
// the notifier's signals.

#include "platform/cups/cups-dbus-notifier.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

namespace tessaly {

namespace {

/// How long asking the bus for the signals may take.
constexpr int busCallMillis = 5000;

std::string messageOf(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) {
        g_error_free(error);
    }
    return text;
}

}  // namespace

struct CupsDBusNotifier::State {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t signals = 0;
    bool stopped = false;
};

/// The bus connection and its filter, closed in the destructor.
class CupsDBusNotifier::Connection {
  public:
    Connection(GDBusConnection* bus, guint filter) : bus_(bus), filter_(filter) {}
    ~Connection() {
        g_dbus_connection_remove_filter(bus_, filter_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool closed() const { return g_dbus_connection_is_closed(bus_) != 0; }

  private:
    GDBusConnection* bus_;
    guint filter_;
};

namespace {

/// The filter's data: the state, kept alive until GIO says the filter is done.
using FilterData = std::shared_ptr<CupsDBusNotifier::State>;

}  // namespace

CupsDBusNotifier::CupsDBusNotifier(std::shared_ptr<State> state,
                                   std::unique_ptr<Connection> connection)
    : state_(std::move(state)), connection_(std::move(connection)) {}

CupsDBusNotifier::~CupsDBusNotifier() {
    stop();
    connection_.reset();
}

std::unique_ptr<CupsDBusNotifier> CupsDBusNotifier::connect(std::string& failure) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) {
        failure = messageOf(error);
        return nullptr;
    }
    // A connection of its own (not GIO's shared one), so closing it touches nothing else.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        failure = messageOf(error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    auto state = std::make_shared<State>();
    auto filter = +[](GDBusConnection*, GDBusMessage* message, gboolean incoming,
                      gpointer data) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
            g_strcmp0(g_dbus_message_get_interface(message), interfaceName) == 0) {
            auto& shared = **static_cast<FilterData*>(data);
            {
                std::lock_guard<std::mutex> hold(shared.lock);
                ++shared.signals;
            }
            shared.changed.notify_all();
        }
        return message;
    };
    const guint filterID =
        g_dbus_connection_add_filter(bus, filter, new FilterData(state),
                                     [](gpointer data) { delete static_cast<FilterData*>(data); });
    auto connection = std::make_unique<Connection>(bus, filterID);

    // Signals sent to no one in particular reach only those who asked for them.
    const std::string rule =
        std::string("type='signal',interface='") + interfaceName + "',path='" + objectPath + "'";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
        g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, busCallMillis, nullptr,
        &error);
    if (!reply) {
        failure = messageOf(error);
        return nullptr;
    }
    g_variant_unref(reply);
    return std::unique_ptr<CupsDBusNotifier>(
        new CupsDBusNotifier(std::move(state), std::move(connection)));
}

uint64_t CupsDBusNotifier::signals() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->signals;
}

CupsDBusNotifier::Wake CupsDBusNotifier::waitBeyond(uint64_t seen,
                                                    std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> hold(state_->lock);
        state_->changed.wait_for(hold, timeout,
                                 [&] { return state_->stopped || state_->signals > seen; });
        if (state_->stopped) {
            return Wake::stopped;
        }
        if (state_->signals > seen) {
            return Wake::signal;
        }
    }
    return connection_->closed() ? Wake::closed : Wake::timeout;
}

void CupsDBusNotifier::stop() {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stopped = true;
    }
    state_->changed.notify_all();
}

}  // namespace tessaly
