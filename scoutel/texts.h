#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QCoreApplication;
class QLocale;
class QTranslator;

namespace scoutel {

// The translation context of every key the tool shows.
inline constexpr const char* kTextContext = "Scoutel";

// The localised text of a key; a key without an entry is its own text.
QString localizedText(const char* key);

// Puts one argument into a localised text at its first "%1". A text without a
// placeholder comes back unchanged, which is how a key without an entry reads.
QString formatText(const QString& text, const QString& argument);

// Loads the translations that best fit the locale's languages, English when
// none fits, and installs them. Returns the installed translator.
QTranslator* installTranslations(QCoreApplication& app, const QLocale& locale);

// formatText for the views.
class Texts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;
    Q_INVOKABLE QString format(const QString& text, const QString& argument) const {
        return formatText(text, argument);
    }
};

}  // namespace scoutel
