#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace scoutel {

// Whether the desktop lets the tool use Bluetooth, numbered as the window's
// logic expects.
enum class BluetoothAuthorization : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AllowedAlways = 3,
};

// The adapter state as the low-energy side reports it.
enum class BluetoothManagerState : int {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

// What a discovery reports about one device. A null name or address means the
// device has not told it (yet).
struct FoundDevice {
    QString name;
    QString address;
    std::optional<int> rssi;  // dBm; absent when the report carries no usable number
};

// One Classic discovery. It reports through its callback only between start()
// and stop().
class BluetoothInquiry {
  public:
    using DeviceFound = std::function<void(const FoundDevice&)>;

    virtual ~BluetoothInquiry() = default;

    // Where found devices go; set before start().
    virtual void setDeviceFound(DeviceFound callback) = 0;
    // An I/O status: 0 when the discovery runs.
    virtual int start() = 0;
    virtual void stop() = 0;
};

// The system's Bluetooth services as the manager needs them. Every call is made
// on the main thread; every signal is delivered there.
class BluetoothPlatform : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~BluetoothPlatform() override = default;

    // The Classic host controller exists and is powered on.
    virtual bool isClassicPoweredOn() = 0;
    virtual BluetoothManagerState centralState() = 0;
    virtual BluetoothAuthorization authorization() = 0;

    // A new discovery, or none when there is no adapter to run one.
    virtual std::unique_ptr<BluetoothInquiry> createInquiry() = 0;

    // Opens a connection and returns when the attempt has ended: 0 or an I/O status.
    virtual int openConnection(const QString& address) = 0;
    virtual void closeConnection(const QString& address) = 0;
    virtual bool isConnected(const QString& address) = 0;

  signals:
    // The adapter's power or the permission may have changed.
    void stateChanged();
    // The device's connected state may have changed.
    void connectionChanged(const QString& address);
};

}  // namespace scoutel
