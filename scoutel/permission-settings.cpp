/*
 * Finds an installed Bluetooth settings program and launches it detached from this process, so it
 * keeps running independently. open() is what the QML singleton calls.
 */
#include "permission-settings.h"

#include <QProcess>
#include <QStandardPaths>

namespace scoutel {

std::optional<PermissionSettings::Command> PermissionSettings::settingsCommand() {
    static const Command candidates[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("bluetooth")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_bluetooth")}},
        {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_bluetooth")}},
        {QStringLiteral("blueman-manager"), {}},
    };
    // Candidates are tried in order and the first found wins, so GNOME's program is preferred when
    // several are installed. The path returned is the resolved full path.
    for (const Command& candidate : candidates) {
        const QString program = QStandardPaths::findExecutable(candidate.program);
        if (!program.isEmpty()) {
            return Command{program, candidate.arguments};
        }
    }
    return std::nullopt;
}

bool PermissionSettings::open() const {
    const std::optional<Command> command = settingsCommand();
    // Gives false both when no program was found and when starting it failed.
    return command && QProcess::startDetached(command->program, command->arguments);
}

}  // namespace scoutel
