#include "scoutel-application.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QScreen>

#include "bluetooth-manager.h"

namespace scoutel {

ScoutelApplication::ScoutelApplication(BluetoothPlatform& platform, QStringList modelNames,
                                       std::ostream& console, QObject* parent)
    : QObject(parent), platform_(platform), modelNames_(std::move(modelNames)), console_(console) {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

ScoutelApplication::~ScoutelApplication() {
    delete window_;
}

void ScoutelApplication::openWindow() {
    if (window_) {
        return;
    }
    bluetoothManager_ = new BluetoothManager(platform_, modelNames_, console_, this);

    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Scoutel/Main.qml")));
    QObject* created = component.createWithInitialProperties(
        {{QStringLiteral("bluetoothManager"), QVariant::fromValue(bluetoothManager_)}});
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        console_ << "Scoutel: cannot create the window: " << component.errorString().toStdString()
                 << std::endl;
        delete created;
        return;
    }
    window_ = window;

    if (const QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->requestActivate();
}

void ScoutelApplication::raiseWindow() {
    if (!window_) {
        return;
    }
    if (!window_->isVisible()) {
        window_->show();
    }
    if (window_->windowStates() & Qt::WindowMinimized) {
        window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
    }
    window_->raise();
    window_->requestActivate();
}

bool ScoutelApplication::registerInstance(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.registerService(QLatin1String(kBusName))) {
        return false;
    }
    bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportScriptableSlots);
    return true;
}

bool ScoutelApplication::activateRunningInstance(QDBusConnection bus) {
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                       QLatin1String(kBusName), QStringLiteral("Activate")));
    return reply.type() == QDBusMessage::ReplyMessage;
}

void ScoutelApplication::Activate() {
    raiseWindow();
}

}  // namespace scoutel
