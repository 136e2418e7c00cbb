#include "texts.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace scoutel {

namespace {

// The keys the model sets, listed once so the translation tools find them; the
// views name theirs where they show them.
[[maybe_unused]] constexpr const char* kModelKeys[] = {
    QT_TRANSLATE_NOOP("Scoutel", "ready"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_status_on"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_status_off"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_permission_request"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_permission_restricted"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_permission_denied"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_permission_required"),
    QT_TRANSLATE_NOOP("Scoutel", "scanning_for_devices"),
    QT_TRANSLATE_NOOP("Scoutel", "scan_start_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "scan_complete"),
    QT_TRANSLATE_NOOP("Scoutel", "no_devices_found"),
    QT_TRANSLATE_NOOP("Scoutel", "connect_status_connected"),
    QT_TRANSLATE_NOOP("Scoutel", "connect_status_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "connect_status_disconnected"),
    QT_TRANSLATE_NOOP("Scoutel", "resolving_name"),
    QT_TRANSLATE_NOOP("Scoutel", "device_unknown"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_service_missing"),
    QT_TRANSLATE_NOOP("Scoutel", "bluetooth_no_adapter"),
    QT_TRANSLATE_NOOP("Scoutel", "scan_refused_connecting"),
    QT_TRANSLATE_NOOP("Scoutel", "pairing_with"),
    QT_TRANSLATE_NOOP("Scoutel", "connecting_to"),
    QT_TRANSLATE_NOOP("Scoutel", "pair_status_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "connect_canceled"),
    QT_TRANSLATE_NOOP("Scoutel", "disconnect_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "forget_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "device_forgotten"),
    QT_TRANSLATE_NOOP("Scoutel", "turn_on_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "turn_off_failed"),
    QT_TRANSLATE_NOOP("Scoutel", "connection_lost"),
    QT_TRANSLATE_NOOP("Scoutel", "pairing_refused"),
    QT_TRANSLATE_NOOP("Scoutel", "error_wrong_code"),
    QT_TRANSLATE_NOOP("Scoutel", "error_pairing_lost"),
    // Signal classes, which the device rows look up by the model's key.
    QT_TRANSLATE_NOOP("Scoutel", "signal_strong"),
    QT_TRANSLATE_NOOP("Scoutel", "signal_medium"),
    QT_TRANSLATE_NOOP("Scoutel", "signal_weak"),
    QT_TRANSLATE_NOOP("Scoutel", "signal_none"),
    QT_TRANSLATE_NOOP("Scoutel", "signal_no_reading"),
};

}  // namespace

QString localizedText(const char* key) {
    return QCoreApplication::translate(kTextContext, key);
}

QString formatText(const QString& text, const QString& argument) {
    // Only the first placeholder: an argument that itself holds "%1" (a
    // device may be called anything) must not be filled again.
    const QLatin1String placeholder("%1");
    const qsizetype at = text.indexOf(placeholder);
    if (at < 0) {
        return text;
    }
    QString result = text;
    return result.replace(at, placeholder.size(), argument);
}

QTranslator* installTranslations(QCoreApplication& app, const QLocale& locale) {
    auto* translator = new QTranslator(&app);
    // Without a translation for any of the user's languages the English texts
    // read better than the bare keys.
    if (!translator->load(locale, QStringLiteral("scoutel"), QStringLiteral("_"),
                          QStringLiteral(":/i18n")) &&
        !translator->load(QStringLiteral("scoutel_en"), QStringLiteral(":/i18n"))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace scoutel
