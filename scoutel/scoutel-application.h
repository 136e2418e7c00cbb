#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QStringList>

#include <iostream>
#include <memory>

namespace scoutel {

class BluetoothManager;
class BluetoothPlatform;

// Owns the tool's one window and its manager. On the session bus it is the
// tool's single instance: starting the tool again re-activates this window.
class ScoutelApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mirelo.Scoutel")

  public:
    static constexpr const char* kBusName = "com.mirelo.Scoutel";
    static constexpr const char* kObjectPath = "/com/mirelo/Scoutel";

    // The user's choices (the "Show all printers" filter, the window's size)
    // are kept in `settingsFile`, or in the user's own settings when empty.
    ScoutelApplication(BluetoothPlatform& platform, QStringList modelNames,
                       std::ostream& console = std::cout, const QString& settingsFile = {},
                       QObject* parent = nullptr);
    ~ScoutelApplication() override;

    // Creates the manager and the window (600 x 400, untitled, centred) and
    // brings it to the front. Does nothing once the window exists.
    void openWindow();
    // The user started the tool again: shows a hidden window, restores a
    // minimised one and brings it to the front.
    void raiseWindow();

    QQuickWindow* window() const { return window_; }
    BluetoothManager* bluetoothManager() const { return bluetoothManager_; }
    QQmlEngine& engine() { return engine_; }

    // Takes the tool's name on `bus` and serves Activate; false when another
    // instance holds the name.
    bool registerInstance(QDBusConnection bus);
    // Asks the instance holding the name on `bus` to re-activate its window.
    static bool activateRunningInstance(QDBusConnection bus);

  public slots:
    // The bus method a second start calls (hence its D-Bus style name): raises
    // the window.
    Q_SCRIPTABLE void Activate();

  private:
    BluetoothPlatform& platform_;
    QStringList modelNames_;
    std::ostream& console_;
    std::unique_ptr<QSettings> settings_;
    QQmlEngine engine_;
    BluetoothManager* bluetoothManager_ = nullptr;
    // Set once the window exists; never cleared.
    QPointer<QQuickWindow> window_;
};

}  // namespace scoutel
