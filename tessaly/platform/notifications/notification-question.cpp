// Desktop questions through org.freedesktop.Notifications, with GIO's GDBus:
// it finds the session bus the way every desktop program does, and its
// per-thread main contexts let a request wait for its click without a
// shared event loop.

#include <gio/gio.h>

#include <string>

#include "platform/notifications/desktop-question.h"

namespace tessaly {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

/// What one question waits for, filled by the signal handlers.
struct Waiting {
    guint32 id = 0;
    /// The unique bus name of the daemon that showed the question: only its
    /// signals answer it, so no other program on the bus can click for the user.
    std::string daemon;
    std::optional<bool> answer;
    bool done = false;
    GMainLoop* loop = nullptr;
};

void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
              GVariant* parameters, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    if (waiting->daemon.empty() || g_strcmp0(sender, waiting->daemon.c_str()) != 0) {
        return;
    }
    guint32 id = 0;
    if (g_strcmp0(name, "ActionInvoked") == 0) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (id != waiting->id) {
            return;
        }
        waiting->answer = g_strcmp0(action, "yes") == 0;
    } else if (g_strcmp0(name, "NotificationClosed") == 0) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (id != waiting->id || waiting->answer) {
            return;
        }
        // Closed without a click: dismissed by the user is a no.
        waiting->answer = false;
    } else {
        return;
    }
    waiting->done = true;
    g_main_loop_quit(waiting->loop);
}

gboolean onTimeout(gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    waiting->done = true;
    g_main_loop_quit(waiting->loop);
    return G_SOURCE_REMOVE;
}

class NotificationQuestion : public DesktopQuestion {
  public:
    explicit NotificationQuestion(GDBusConnection* bus) : bus_(bus) {}
    ~NotificationQuestion() override { g_object_unref(bus_); }

    std::optional<bool> ask(const std::string& title, const std::string& body,
                            const std::string& yes, const std::string& no,
                            std::chrono::milliseconds timeout) override {
        // Each question runs its own context on the asking thread, so signals
        // are delivered there and nothing else is held up.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        Waiting waiting;
        waiting.loop = g_main_loop_new(context, FALSE);
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus_, nullptr, interface, nullptr, objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            onSignal, &waiting, nullptr);

        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        for (const char* text : {"yes", yes.c_str(), "no", no.c_str()}) {
            g_variant_builder_add(&actions, "s", text);
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // Stays until answered (critical urgency), within our own time-out.
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
        GError* error = nullptr;
        // Sent as a message, so that the reply tells who answered it.
        GDBusMessage* call =
            g_dbus_message_new_method_call(service, objectPath, interface, "Notify");
        g_dbus_message_set_body(
            call, g_variant_new("(susssasa{sv}i)", "tessaly", 0u, "printer", title.c_str(),
                                body.c_str(), &actions, &hints, 0));
        GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
            bus_, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 10000, nullptr, nullptr, &error);
        g_object_unref(call);
        if (reply != nullptr && g_dbus_message_to_gerror(reply, &error)) {
            g_object_unref(reply);
            reply = nullptr;
        }
        GVariant* replyBody = reply != nullptr ? g_dbus_message_get_body(reply) : nullptr;
        if (replyBody != nullptr && g_variant_is_of_type(replyBody, G_VARIANT_TYPE("(u)")) &&
            g_dbus_message_get_sender(reply) != nullptr) {
            g_variant_get(replyBody, "(u)", &waiting.id);
            waiting.daemon = g_dbus_message_get_sender(reply);
            GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
            g_source_set_callback(timer, onTimeout, &waiting, nullptr);
            g_source_attach(timer, context);
            while (!waiting.done) {
                g_main_loop_run(waiting.loop);
            }
            g_source_destroy(timer);
            g_source_unref(timer);
            if (!waiting.answer) {
                // Unanswered: taken back, so no stale button is left to click.
                g_dbus_connection_call(bus_, waiting.daemon.c_str(), objectPath, interface,
                                       "CloseNotification", g_variant_new("(u)", waiting.id),
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                                       nullptr);
                g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
            }
        } else if (error != nullptr) {
            g_error_free(error);
        }
        if (reply != nullptr) {
            g_object_unref(reply);
        }
        g_dbus_connection_signal_unsubscribe(bus_, subscription);
        g_main_loop_unref(waiting.loop);
        g_main_context_pop_thread_default(context);
        // Run what is left (the unsubscription's clean-up) before letting go.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
        return waiting.answer;
    }

  private:
    GDBusConnection* bus_;
};

}  // namespace

std::unique_ptr<DesktopQuestion> makeNotificationQuestion() {
    GError* error = nullptr;
    // A connection of our own, not the process-wide shared one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        g_error_free(error);
        return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
        g_error_free(error);
        return nullptr;
    }
    return std::make_unique<NotificationQuestion>(bus);
}

}  // namespace tessaly
