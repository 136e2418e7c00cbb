#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "bluetooth-platform.h"

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace scoutel {

class BluezAgent;
class BluezDiscovery;

// BluetoothPlatform on BlueZ over D-Bus. It keeps BlueZ's adapters and devices
// from the object manager, follows their property changes and BlueZ coming and
// going on the bus, and discovers over the Classic transport only. No call
// waits for BlueZ: answers arrive through the event loop, so the window stays
// responsive however long a page or a pairing takes.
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

    bool isPoweredOn() override;
    Bluetooth::AdapterState adapterState() override;
    Bluetooth::Permission permission() override;
    void refresh() override;
    std::unique_ptr<BluetoothDiscovery> createDiscovery() override;
    QList<FoundDevice> knownDevices() override;
    void openConnection(const QString& address, CallDone done) override;
    void cancelConnection(const QString& address) override;
    void closeConnection(const QString& address, CallDone done) override;
    bool isConnected(const QString& address) override;
    bool isPaired(const QString& address) override;
    void pairDevice(const QString& address, CallDone done) override;
    void removeDevice(const QString& address, CallDone done) override;
    void setPowered(bool on, CallDone done) override;
    void answerPairingRequest(const QString& text) override;
    void rejectPairingRequest() override;

    // The object path of the adapter in use (the first one), empty when none.
    QString adapterPath() const;
    // Whether our pairing agent is registered with BlueZ.
    bool isAgentRegistered() const { return agentRegistered_; }

  private slots:
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusMessage& message);
    void onPropertiesChanged(const QDBusMessage& message);
    void onServiceOwnerChanged(const QString& service, const QString& oldOwner,
                               const QString& newOwner);

  private:
    friend class BluezDiscovery;

    // How BlueZ answered our last call for its objects.
    enum class Answer { None, Denied, Answered };

    // Calls a BlueZ method; `done` gets the outcome unless the returned watcher
    // is deleted first.
    QDBusPendingCallWatcher* call(const QString& path, const QString& interface,
                                  const QString& method, const QVariantList& arguments,
                                  int timeoutMs, CallDone done);
    // Reads every adapter and device again, then reports the state.
    void reload();
    void applyObjects(const QDBusMessage& reply);
    void forgetAll();
    void registerAgent();
    QString devicePath(const QString& address) const;
    bool isRfkillBlocked() const;
    FoundDevice deviceInfo(const QVariantMap& properties) const;
    PairingRequest describe(const QString& path) const;
    void reportDevice(const QString& path);
    void setDeviceConnected(const QString& path, bool connected);

    QDBusConnection bus_;
    QString rfkillRoot_;
    QDBusServiceWatcher watcher_;
    Answer answer_ = Answer::None;
    // Only the newest object read counts; older answers are dropped.
    int reloadGeneration_ = 0;
    // Adapter1 properties by object path.
    QMap<QString, QVariantMap> adapters_;
    // Device1 properties by object path.
    QMap<QString, QVariantMap> devices_;
    // The discovery that receives found devices; one at a time.
    BluezDiscovery* activeDiscovery_ = nullptr;
    // Connection attempts and pairings under way, by address.
    QHash<QString, QPointer<QDBusPendingCallWatcher>> connecting_;
    QHash<QString, QPointer<QDBusPendingCallWatcher>> pairing_;
    BluezAgent* agent_ = nullptr;
    // BlueZ's unique name on the bus: the only caller our agent answers.
    QString bluezOwner_;
    bool agentExported_ = false;
    bool agentRegistered_ = false;
};

// A Classic discovery on one adapter: a BlueZ discovery session of ours with
// the BR/EDR transport filter. Destroying a running one ends its session, so a
// replacement can start its own.
class BluezDiscovery : public BluetoothDiscovery {
  public:
    BluezDiscovery(BluezPlatform& platform, QString adapterPath);
    ~BluezDiscovery() override;

    void setDeviceFound(DeviceFound callback) override { deviceFound_ = std::move(callback); }
    void start(CallDone done) override;
    void stop() override;

  private:
    friend class BluezPlatform;

    QPointer<BluezPlatform> platform_;
    QString adapterPath_;
    DeviceFound deviceFound_;
    bool running_ = false;
    // Set by the destructor so a late answer to start() finds nothing to start.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scoutel
