#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "bluetooth-platform.h"

class QDBusMessage;

namespace scoutel {

class BluezInquiry;

// BluetoothPlatform on BlueZ over D-Bus. It keeps BlueZ's adapters and devices
// from the object manager, follows their property changes and BlueZ coming and
// going on the bus, and discovers over the Classic transport only.
//
// Permission, as far as BlueZ can tell it:
//  - BlueZ absent from the bus, or not answering: not determined;
//  - the bus refusing our calls to BlueZ (AccessDenied): denied;
//  - BlueZ answering, but the adapter blocked by rfkill: restricted;
//  - BlueZ answering otherwise: allowed.
class BluezPlatform : public BluetoothPlatform {
    Q_OBJECT

  public:
    // `bus` is the system bus in the tool; `rfkillRoot` is where the kernel lists
    // its radio switches, read when BlueZ does not report a blocked adapter itself.
    explicit BluezPlatform(QDBusConnection bus,
                           QString rfkillRoot = QStringLiteral("/sys/class/rfkill"),
                           QObject* parent = nullptr);
    ~BluezPlatform() override;

    bool isClassicPoweredOn() override;
    BluetoothManagerState centralState() override;
    BluetoothAuthorization authorization() override;
    std::unique_ptr<BluetoothInquiry> createInquiry() override;
    int openConnection(const QString& address) override;
    void closeConnection(const QString& address) override;
    bool isConnected(const QString& address) override;

    // The object path of the adapter in use (the first one), empty when none.
    QString adapterPath() const;

  private slots:
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusMessage& message);
    void onPropertiesChanged(const QDBusMessage& message);
    void onServiceOwnerChanged(const QString& service, const QString& oldOwner,
                               const QString& newOwner);

  private:
    friend class BluezInquiry;

    // How BlueZ answered our last call for its objects.
    enum class Answer { None, Denied, Answered };

    // Reads every adapter and device again; tells the window about devices
    // whose connection changed meanwhile.
    void reload();
    void forgetAll();
    QString devicePath(const QString& address) const;
    bool isRfkillBlocked() const;
    void reportDevice(const QString& path);
    void setDeviceConnected(const QString& path, bool connected);

    QDBusConnection bus_;
    QString rfkillRoot_;
    QDBusServiceWatcher watcher_;
    Answer answer_ = Answer::None;
    // Adapter1 properties by object path.
    QMap<QString, QVariantMap> adapters_;
    // Device1 properties by object path.
    QMap<QString, QVariantMap> devices_;
    // The discovery that receives found devices; one at a time.
    BluezInquiry* activeInquiry_ = nullptr;
};

// A Classic discovery on one adapter: a BlueZ discovery session of ours with
// the BR/EDR transport filter. Destroying a running one ends its session, so a
// replacement can start its own.
class BluezInquiry : public BluetoothInquiry {
  public:
    BluezInquiry(BluezPlatform& platform, QString adapterPath);
    ~BluezInquiry() override;

    void setDeviceFound(DeviceFound callback) override { deviceFound_ = std::move(callback); }
    int start() override;
    void stop() override;

  private:
    friend class BluezPlatform;

    QPointer<BluezPlatform> platform_;
    QString adapterPath_;
    DeviceFound deviceFound_;
    bool running_ = false;
};

}  // namespace scoutel
