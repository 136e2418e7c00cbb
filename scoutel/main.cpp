#include <QtQml/qqmlextensionplugin.h>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLocale>
#include <QProcessEnvironment>

#include <iostream>

#include "app-delegate.h"
#include "model-names.h"
#include "platform/bluez/bluez-platform.h"
#include "texts.h"

Q_IMPORT_QML_PLUGIN(ScoutelPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Scoutel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.mirelo.Scoutel"));
    scoutel::installTranslations(app, QLocale());

    scoutel::BluezPlatform platform(QDBusConnection::systemBus());
    scoutel::AppDelegate delegate(
        platform, scoutel::ModelNames::load(QProcessEnvironment::systemEnvironment(), std::cerr));

    // One window per desktop session: a second start brings the first to the front.
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected() && !delegate.registerInstance(session) &&
        scoutel::AppDelegate::activateRunningInstance(session)) {
        return 0;
    }

    delegate.applicationDidFinishLaunching();
    if (!delegate.window()) {
        return 1;
    }
    return app.exec();
}
