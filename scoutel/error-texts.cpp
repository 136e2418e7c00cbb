/*
 * Turns a failed BlueZ or D-Bus call into a sentence in the user's language by mapping the error
 * name, and for BlueZ's catch-all failures the message text, onto translation keys. errorText
 * tries four things in turn: the word rfkill in the message, the message fragments for the two
 * catch-all names, the exact error names, and finally a generic sentence around the system's own
 * words. Each key is wrapped in QT_TRANSLATE_NOOP where it first appears, so the translation tools
 * see it once while later repeats stay plain strings. isAuthenticationFailure keeps its own list
 * of names, plus the generic Failed error when its message mentions authentication.
 */
#include "error-texts.h"

#include <QCoreApplication>

#include "texts.h"

namespace scoutel {

namespace {

// A lookup pair. In kMessages, fragment is a lowercase substring of the lowercased message; in
// kNames, it is a whole error name. In both, key is a translation key.
struct Match {
    const char* fragment;
    const char* key;
};

// BlueZ's messages for a failed page or link, by a fragment of the text
// (older releases say "Page Timeout", newer ones "br-connection-page-timeout").
constexpr Match kMessages[] = {
    {"page-timeout", QT_TRANSLATE_NOOP("Scoutel", "error_page_timeout")},
    {"page timeout", "error_page_timeout"},
    {"host is down", QT_TRANSLATE_NOOP("Scoutel", "error_host_down")},
    {"connection timed out", "error_page_timeout"},
    {"refused", QT_TRANSLATE_NOOP("Scoutel", "error_refused")},
    {"profile-unavailable", QT_TRANSLATE_NOOP("Scoutel", "error_not_supported")},
    {"protocol not available", "error_not_supported"},
    {"connection abort", QT_TRANSLATE_NOOP("Scoutel", "error_aborted")},
    {"canceled", QT_TRANSLATE_NOOP("Scoutel", "error_auth_canceled")},
    {"authentication", QT_TRANSLATE_NOOP("Scoutel", "error_auth_failed")},
    {"rfkill", QT_TRANSLATE_NOOP("Scoutel", "error_blocked")},
};

// Exact D-Bus error names, compared case-sensitively. Several names share one key: for example,
// Busy and InProgress both give error_in_progress, and AccessDenied joins NotPermitted.
constexpr Match kNames[] = {
    {"org.bluez.Error.AuthenticationFailed", "error_auth_failed"},
    {"org.bluez.Error.AuthenticationRejected", "error_auth_failed"},
    {"org.bluez.Error.AuthenticationCanceled", "error_auth_canceled"},
    {"org.bluez.Error.Canceled", "error_auth_canceled"},
    {"org.bluez.Error.Rejected", "error_auth_canceled"},
    {"org.bluez.Error.AuthenticationTimeout", QT_TRANSLATE_NOOP("Scoutel", "error_auth_timeout")},
    {"org.bluez.Error.ConnectionAttemptFailed",
     QT_TRANSLATE_NOOP("Scoutel", "error_connection_attempt_failed")},
    {"org.bluez.Error.InProgress", QT_TRANSLATE_NOOP("Scoutel", "error_in_progress")},
    {"org.bluez.Error.Busy", "error_in_progress"},
    {"org.bluez.Error.NotReady", QT_TRANSLATE_NOOP("Scoutel", "error_not_ready")},
    {"org.bluez.Error.Blocked", "error_blocked"},
    {"org.bluez.Error.DoesNotExist", QT_TRANSLATE_NOOP("Scoutel", "error_does_not_exist")},
    {"org.freedesktop.DBus.Error.UnknownObject", "error_does_not_exist"},
    {"org.bluez.Error.NotSupported", "error_not_supported"},
    {"org.bluez.Error.NotAvailable", "error_not_supported"},
    {"org.bluez.Error.NotPermitted", QT_TRANSLATE_NOOP("Scoutel", "error_not_permitted")},
    {"org.bluez.Error.NotAuthorized", "error_not_permitted"},
    {"org.bluez.Error.NotConnected", QT_TRANSLATE_NOOP("Scoutel", "error_not_connected")},
    {"org.freedesktop.DBus.Error.AccessDenied", "error_not_permitted"},
    {"org.freedesktop.DBus.Error.NoReply", QT_TRANSLATE_NOOP("Scoutel", "error_no_reply")},
    {"org.freedesktop.DBus.Error.Timeout", "error_no_reply"},
    {"org.freedesktop.DBus.Error.TimedOut", "error_no_reply"},
    {"org.freedesktop.DBus.Error.ServiceUnknown",
     QT_TRANSLATE_NOOP("Scoutel", "error_service_missing")},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", "error_service_missing"},
    {"org.freedesktop.DBus.Error.Disconnected", "error_service_missing"},
};

// Never read. It exists so that the two fallback keys errorText passes to localizedText are marked
// for translation, and the attribute keeps the unused array from drawing a warning.
[[maybe_unused]] constexpr const char* kOtherKeys[] = {
    QT_TRANSLATE_NOOP("Scoutel", "error_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "error_unknown"),
};

}  // namespace

bool isAuthenticationFailure(const CallResult& result) {
    // These are the five names that kNames maps to error_auth_failed or error_auth_canceled.
    static const QLatin1String kNames[] = {
        QLatin1String("org.bluez.Error.AuthenticationFailed"),
        QLatin1String("org.bluez.Error.AuthenticationRejected"),
        QLatin1String("org.bluez.Error.AuthenticationCanceled"),
        QLatin1String("org.bluez.Error.Canceled"),
        QLatin1String("org.bluez.Error.Rejected"),
    };
    for (const QLatin1String name : kNames) {
        if (result.errorName == name) {
            return true;
        }
    }
    // Only the generic Failed is checked against the message, in any letter case. "Authentication
    // Failed" gives true and "Page Timeout" gives false. ConnectionAttemptFailed never counts
    // here, whatever its message says.
    return result.errorName == QLatin1String("org.bluez.Error.Failed") &&
           result.errorMessage.contains(QLatin1String("authentication"), Qt::CaseInsensitive);
}

QString errorText(const CallResult& result) {
    // Success gives an empty string, so a caller can show the result without checking it first.
    if (result.ok()) {
        return {};
    }
    // Lowercased once so that the all-lowercase fragments in kMessages match in any letter case.
    // The fallback sentences still use the original errorMessage.
    const QString message = result.errorMessage.toLower();
    // A blocked radio says so in the message, whatever the error's name.
    if (message.contains(QLatin1String("rfkill"))) {
        return localizedText("error_blocked");
    }
    // Only these two catch-all names have their message searched; any other name is judged by the
    // name alone, after the rfkill check.
    if (result.errorName == QLatin1String("org.bluez.Error.Failed") ||
        result.errorName == QLatin1String("org.bluez.Error.ConnectionAttemptFailed")) {
        // The first fragment found wins, so table order matters. "Authentication Canceled"
        // contains "canceled" before "authentication" is tried, so it gives error_auth_canceled. A
        // message matching nothing falls through: ConnectionAttemptFailed then finds its own key
        // in kNames, while Failed reaches the generic sentence below.
        for (const Match& match : kMessages) {
            if (message.contains(QLatin1String(match.fragment))) {
                return localizedText(match.key);
            }
        }
    }
    for (const Match& match : kNames) {
        if (result.errorName == QLatin1String(match.fragment)) {
            return localizedText(match.key);
        }
    }
    // A Failed call whose message matched no fragment: the generic failure sentence with BlueZ's
    // own wording, which may be empty.
    if (result.errorName == QLatin1String("org.bluez.Error.Failed")) {
        return formatText(localizedText("error_failed"), result.errorMessage);
    }
    // Anything unrecognised shows its message, or its error name when the message is empty. A name
    // outside both tables with no message therefore still shows that name.
    return formatText(localizedText("error_unknown"),
                      result.errorMessage.isEmpty() ? result.errorName : result.errorMessage);
}

}  // namespace scoutel
