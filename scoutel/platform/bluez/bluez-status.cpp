/*
 * Turns the outcome of a D-Bus call into a BluezStatus number by looking up the error's full name
 * in a fixed table.
 */
#include "bluez-status.h"

#include <QHash>

namespace scoutel::BluezStatus {

int fromError(const QDBusError& error) {
    // An invalid error means the call succeeded, so success is returned before any lookup.
    if (!error.isValid()) {
        return kSuccess;
    }
    // Built once, on the first failed call. Several BlueZ and bus error names share a status, so a
    // timeout reported either way reads as kTimeout.
    static const QHash<QString, int> statuses = {
        // Connecting a device that is already connected is what the caller wanted.
        {QStringLiteral("org.bluez.Error.AlreadyConnected"), kSuccess},
        {QStringLiteral("org.bluez.Error.NotReady"), kNotReady},
        {QStringLiteral("org.bluez.Error.InProgress"), kBusy},
        {QStringLiteral("org.bluez.Error.Busy"), kBusy},
        {QStringLiteral("org.bluez.Error.DoesNotExist"), kNoDevice},
        {QStringLiteral("org.bluez.Error.NotAvailable"), kUnsupported},
        {QStringLiteral("org.bluez.Error.NotSupported"), kUnsupported},
        {QStringLiteral("org.bluez.Error.NotPermitted"), kNotPermitted},
        {QStringLiteral("org.bluez.Error.NotAuthorized"), kNotPermitted},
        {QStringLiteral("org.bluez.Error.AuthenticationTimeout"), kTimeout},
        {QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), kNotPermitted},
        {QStringLiteral("org.freedesktop.DBus.Error.NoReply"), kTimeout},
        {QStringLiteral("org.freedesktop.DBus.Error.Timeout"), kTimeout},
        {QStringLiteral("org.freedesktop.DBus.Error.TimedOut"), kTimeout},
        {QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), kNoDevice},
        {QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"), kNoDevice},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), kNoDevice},
        {QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), kNoDevice},
    };
    // Any name not listed falls back to kError, so an unknown failure is still a failure and never
    // success.
    return statuses.value(error.name(), kError);
}

}  // namespace scoutel::BluezStatus
