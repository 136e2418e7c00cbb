#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <iostream>
#include <memory>

#include "bluetooth-platform.h"
#include "device-list-model.h"

namespace scoutel {

// The tool's one model object: watches whether the adapter is on and whether
// the tool may use Bluetooth, runs Classic discoveries that keep the maker's
// printers with a usable signal, and connects to the device the user picks.
// Lives on the main thread; the window redraws from its properties.
class BluetoothManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The tool creates its one manager.")
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(scoutel::DeviceListModel* discoveredDevices READ discoveredDevices CONSTANT)
    Q_PROPERTY(int bluetoothState READ bluetoothState NOTIFY bluetoothStateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(
        bool isBluetoothAvailable READ isBluetoothAvailable NOTIFY isBluetoothAvailableChanged)
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY isAuthorizedChanged)

  public:
    // Delay of the first adapter and permission reading after construction.
    static constexpr int kFirstRefreshDelayMs = 500;
    // A scan stops by itself after this long.
    static constexpr int kScanDurationMs = 8000;
    // Weaker devices are not listed; this value itself is.
    static constexpr int kMinimumRSSI = -90;

    // `bluetoothFiltersDevices` are the model-name prefixes; diagnostic lines go
    // to `console`.
    BluetoothManager(BluetoothPlatform& platform, QStringList bluetoothFiltersDevices,
                     std::ostream& console = std::cout, QObject* parent = nullptr);
    ~BluetoothManager() override;

    bool isScanning() const { return isScanning_; }
    DeviceListModel* discoveredDevices() const { return discoveredDevices_; }
    int bluetoothState() const { return bluetoothState_; }
    QString statusMessage() const { return statusMessage_; }
    bool isBluetoothAvailable() const { return isBluetoothAvailable_; }
    bool isAuthorized() const { return isAuthorized_; }

    // The signal strength recorded when a device was first accepted, by address.
    const QHash<QString, int>& deviceRSSI() const { return deviceRSSI_; }
    const QStringList& bluetoothFiltersDevices() const { return bluetoothFiltersDevices_; }
    // Whether a discovery object is held (from the start of a scan to its stop).
    bool hasDeviceInquiry() const { return deviceInquiry_ != nullptr; }

    Q_INVOKABLE void checkAuthorization();
    Q_INVOKABLE void refreshBluetoothState();
    Q_INVOKABLE void startScanning();
    Q_INVOKABLE void stopScanning();
    // `index` is the device's row in discoveredDevices; other values do nothing.
    // Blocks until the connection attempt ends.
    Q_INVOKABLE void connectDevice(int index);
    Q_INVOKABLE void disconnectDevice(int index);

  signals:
    void isScanningChanged();
    void bluetoothStateChanged();
    void statusMessageChanged();
    void isBluetoothAvailableChanged();
    void isAuthorizedChanged();

  private:
    void centralManagerDidUpdateState();
    void deviceInquiryDeviceFound(const FoundDevice& device);

    void setScanning(bool value);
    void setBluetoothState(int value);
    void setStatusMessage(const QString& value);
    void setStatusKey(const char* key);
    void setBluetoothAvailable(bool value);
    void setAuthorized(bool value);
    void say(const QString& line);

    BluetoothPlatform& platform_;
    std::ostream& console_;
    // The running Classic discovery; held from the start of a scan until it is stopped.
    std::unique_ptr<BluetoothInquiry> deviceInquiry_;
    QHash<QString, int> deviceRSSI_;
    QStringList bluetoothFiltersDevices_;

    bool isScanning_ = false;
    DeviceListModel* discoveredDevices_;
    int bluetoothState_ = static_cast<int>(BluetoothManagerState::Unknown);
    QString statusMessage_;
    bool isBluetoothAvailable_ = false;
    bool isAuthorized_ = false;
};

}  // namespace scoutel
