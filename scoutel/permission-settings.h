#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>

#include <optional>

namespace scoutel {

// The desktop's Bluetooth settings, where the user turns the adapter on and
// unblocks it.
class PermissionSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    struct Command {
        QString program;  // full path of the executable
        QStringList arguments;
    };

    using QObject::QObject;

    // The first Bluetooth settings program installed on PATH, if any: the
    // GNOME, KDE Plasma or Blueman one.
    static std::optional<Command> settingsCommand();

    // Starts the settings program on its own; does nothing when none is
    // installed. Returns whether one was started.
    Q_INVOKABLE bool open() const;
};

}  // namespace scoutel
