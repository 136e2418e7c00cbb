#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "bluetooth-states.h"

namespace scoutel {

// What the system knows about one device, from a discovery or from its list
// of remembered devices. A null name or address means the device has not told
// it (yet).
struct FoundDevice {
    QString name;
    QString address;
    std::optional<int> rssi;  // dBm; absent when the device is not in range now
    bool paired = false;
    bool connected = false;
    unsigned deviceClass = 0;  // the Classic class of device, 0 when unknown
    QString icon;              // the system's icon name for the device, e.g. "printer"
};

// The outcome of an operation the system answers later. An empty error name
// means success; otherwise the name and message are the system's own.
struct CallResult {
    QString errorName;
    QString errorMessage;

    bool ok() const { return errorName.isEmpty(); }
};

using CallDone = std::function<void(const CallResult&)>;

// One Classic discovery. It reports through its callback only between a
// successful start and stop().
class BluetoothDiscovery {
  public:
    using DeviceFound = std::function<void(const FoundDevice&)>;

    virtual ~BluetoothDiscovery() = default;

    // Where found devices go; set before start().
    virtual void setDeviceFound(DeviceFound callback) = 0;
    // Asks for the discovery to start; `done` says whether it did.
    virtual void start(CallDone done) = 0;
    virtual void stop() = 0;
};

struct PairingRequest {
    Bluetooth::PairingKind kind = Bluetooth::PairingKind::NoRequest;
    QString address;
    QString name;
    QString shown;  // the PIN or passkey to show or confirm
};

// The system's Bluetooth services as the manager needs them. Every call is made
// on the main thread and returns at once; answers and signals are delivered
// there later.
class BluetoothPlatform : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~BluetoothPlatform() override = default;

    // The Classic host controller exists and is powered on.
    virtual bool isPoweredOn() = 0;
    virtual Bluetooth::AdapterState adapterState() = 0;
    virtual Bluetooth::Permission permission() = 0;
    // Asks the system to read its state again; stateChanged follows.
    virtual void refresh() {}

    // A new discovery, or none when there is no adapter to run one.
    virtual std::unique_ptr<BluetoothDiscovery> createDiscovery() = 0;

    // The devices the adapter knows (paired, connected or recently seen).
    virtual QList<FoundDevice> knownDevices() = 0;

    // Opens a connection; `done` is told how the attempt ended.
    virtual void openConnection(const QString& address, CallDone done) = 0;
    // Gives up a connection attempt: `done` of openConnection is not called,
    // and a connection the system makes anyway is closed.
    virtual void cancelConnection(const QString& address) = 0;
    virtual void closeConnection(const QString& address, CallDone done) = 0;
    virtual bool isConnected(const QString& address) = 0;
    virtual bool isPaired(const QString& address) = 0;
    // Pairs, then trusts the device so it may reconnect by itself.
    virtual void pairDevice(const QString& address, CallDone done) = 0;
    // Forgets a device and its pairing.
    virtual void removeDevice(const QString& address, CallDone done) = 0;
    virtual void setPowered(bool on, CallDone done) = 0;

    // The answer to the pending pairing request: the typed PIN or passkey,
    // or "yes" for a confirmation.
    virtual void answerPairingRequest(const QString&) {}
    virtual void rejectPairingRequest() {}

  signals:
    // The adapter's power or the permission may have changed.
    void stateChanged();
    // The device's connected state may have changed.
    void connectionChanged(const QString& address);
    // A known device appeared or changed (name, signal, pairing, connection).
    void deviceChanged(const FoundDevice& device);
    // The system forgot a device.
    void deviceRemoved(const QString& address);
    // A device being paired asks the user something; kind None withdraws it.
    void pairingRequested(const scoutel::PairingRequest& request);
};

}  // namespace scoutel

Q_DECLARE_METATYPE(scoutel::FoundDevice)
Q_DECLARE_METATYPE(scoutel::PairingRequest)
