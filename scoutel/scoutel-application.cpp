/*
 * Runs the tool's one window and its single-instance role on the bus. openWindow builds the
 * BluetoothManager and the QML window and restores the saved size, and the destructor saves the
 * size back. registerInstance claims the bus name and serves Activate, which a later start calls
 * through activateRunningInstance to raise this window.
 */
#include "scoutel-application.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QScreen>

#include "bluetooth-manager.h"

namespace scoutel {

namespace {

const QString kShowAllKey = QStringLiteral("showAllPrinters");
const QString kWindowSizeKey = QStringLiteral("windowSize");

}  // namespace

// An empty settingsFile means the platform's per-user settings; any other path is read and written
// as an INI file.
ScoutelApplication::ScoutelApplication(BluetoothPlatform& platform, QStringList modelNames,
                                       std::ostream& console, const QString& settingsFile,
                                       QObject* parent)
    : QObject(parent),
      platform_(platform),
      modelNames_(std::move(modelNames)),
      console_(console),
      settings_(
          settingsFile.isEmpty()
              ? std::make_unique<QSettings>(QStringLiteral("Mirelo"), QStringLiteral("Scoutel"))
              : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)) {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

ScoutelApplication::~ScoutelApplication() {
    // window_ is a QPointer, so a window already destroyed reads as null and no size is saved.
    if (window_) {
        // The size the user left the window at is the size it opens at next.
        settings_->setValue(kWindowSizeKey, window_->size());
    }
    delete window_;
}

void ScoutelApplication::openWindow() {
    if (window_) {
        return;
    }
    // Parented to this object, and created first because the window receives it as an initial
    // property.
    bluetoothManager_ = new BluetoothManager(platform_, modelNames_, console_, this);
    bluetoothManager_->setShowAllPrinters(settings_->value(kShowAllKey, false).toBool());
    connect(bluetoothManager_, &BluetoothManager::showAllPrintersChanged, this,
            [this] { settings_->setValue(kShowAllKey, bluetoothManager_->showAllPrinters()); });

    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Scoutel/Main.qml")));
    QObject* created = component.createWithInitialProperties(
        {{QStringLiteral("bluetoothManager"), QVariant::fromValue(bluetoothManager_)}});
    auto* window = qobject_cast<QQuickWindow*>(created);
    // A null or non-window root object is deleted and window_ stays null, so a later openWindow
    // tries again.
    if (!window) {
        console_ << "Scoutel: cannot create the window: " << component.errorString().toStdString()
                 << std::endl;
        delete created;
        return;
    }
    window_ = window;
    const QSize remembered = settings_->value(kWindowSizeKey).toSize();
    // A missing setting gives an invalid size and keeps the QML's own. A smaller one grows per
    // side to the minimum, e.g. 500x250 against a 400x300 minimum gives 500x300.
    if (remembered.isValid()) {
        window->resize(remembered.expandedTo(window->minimumSize()));
    }

    if (const QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        // Centres using the resized size: a 600x400 window on an area centred at (960,540) lands
        // at (660,340).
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
    // Fails when the bus is down or another connection already owns the name.
    if (!bus.isConnected() || !bus.registerService(QLatin1String(kBusName))) {
        return false;
    }
    bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportScriptableSlots);
    return true;
}

bool ScoutelApplication::activateRunningInstance(QDBusConnection bus) {
    // Waits for the reply; an error reply, as when nobody holds the name, gives false.
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                       QLatin1String(kBusName), QStringLiteral("Activate")));
    return reply.type() == QDBusMessage::ReplyMessage;
}

void ScoutelApplication::Activate() {
    raiseWindow();
}

}  // namespace scoutel
