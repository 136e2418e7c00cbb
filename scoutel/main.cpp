/*
 * Starts the GUI application: it sets the application identity and translations, binds the BlueZ
 * platform to the system bus, loads the model list, and then either hands over to a window already
 * running in this session or opens its own window and runs the event loop.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLocale>
#include <QProcessEnvironment>

#include <iostream>

#include "model-names.h"
#include "platform/bluez/bluez-platform.h"
#include "scoutel-application.h"
#include "texts.h"

Q_IMPORT_QML_PLUGIN(ScoutelPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Scoutel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.mirelo.Scoutel"));
    scoutel::installTranslations(app, QLocale());

    scoutel::BluezPlatform platform(QDBusConnection::systemBus());
    scoutel::ScoutelApplication application(
        platform, scoutel::ModelNames::load(QProcessEnvironment::systemEnvironment(), std::cerr));

    // One window per desktop session: a second start brings the first to the front.
    const QDBusConnection session = QDBusConnection::sessionBus();
    // Exits only when another instance holds the name and accepts activation. Without a session
    // bus, or if activation fails, this process opens a window itself.
    if (session.isConnected() && !application.registerInstance(session) &&
        scoutel::ScoutelApplication::activateRunningInstance(session)) {
        return 0;
    }

    application.openWindow();
    if (!application.window()) {
        // A window that could not be created ends the process with status 1.
        return 1;
    }
    return app.exec();
}
