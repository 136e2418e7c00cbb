#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <iostream>
#include <memory>

#include "bluetooth-platform.h"
#include "device-list-model.h"

namespace scoutel {

// The tool's one model object: watches whether the adapter is on and whether
// the tool may use Bluetooth, lists the maker's printers the adapter remembers
// or a discovery finds, and pairs with, connects to, disconnects from or
// forgets the printer the user picks. Lives on the main thread and never
// waits there: every outcome arrives later and lands on the row it concerns.
class BluetoothManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The tool creates its one manager.")
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
    // A scan has ended since the tool started.
    Q_PROPERTY(bool hasScanned READ hasScanned NOTIFY hasScannedChanged)
    Q_PROPERTY(scoutel::DeviceListModel* discoveredDevices READ discoveredDevices CONSTANT)
    Q_PROPERTY(
        scoutel::Bluetooth::AdapterState adapterState READ adapterState NOTIFY adapterStateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(
        bool isBluetoothAvailable READ isBluetoothAvailable NOTIFY isBluetoothAvailableChanged)
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY isAuthorizedChanged)
    Q_PROPERTY(scoutel::Bluetooth::Permission permission READ permission NOTIFY permissionChanged)
    Q_PROPERTY(bool showAllPrinters READ showAllPrinters WRITE setShowAllPrinters NOTIFY
                   showAllPrintersChanged)
    Q_PROPERTY(
        scoutel::Bluetooth::PairingKind pairingKind READ pairingKind NOTIFY pairingRequestChanged)
    Q_PROPERTY(QString pairingDevice READ pairingDevice NOTIFY pairingRequestChanged)
    Q_PROPERTY(QString pairingShown READ pairingShown NOTIFY pairingRequestChanged)

  public:
    // Delay of the first adapter and permission reading after construction.
    static constexpr int kFirstRefreshDelayMs = 500;
    // A scan stops by itself after this long.
    static constexpr int kScanDurationMs = 8000;
    // Weaker devices are not listed; this value itself is.
    static constexpr int kMinimumRSSI = -90;

    // `modelNames` are the model-name prefixes; diagnostic lines go
    // to `console`.
    BluetoothManager(BluetoothPlatform& platform, QStringList modelNames,
                     std::ostream& console = std::cout, QObject* parent = nullptr);
    ~BluetoothManager() override;

    bool isScanning() const { return isScanning_; }
    bool isConnecting() const { return isConnecting_; }
    bool hasScanned() const { return hasScanned_; }
    DeviceListModel* discoveredDevices() const { return discoveredDevices_; }
    Bluetooth::AdapterState adapterState() const { return adapterState_; }
    QString statusMessage() const { return statusMessage_; }
    bool isBluetoothAvailable() const { return isBluetoothAvailable_; }
    bool isAuthorized() const { return isAuthorized_; }
    Bluetooth::Permission permission() const { return permission_; }
    bool showAllPrinters() const { return showAllPrinters_; }
    void setShowAllPrinters(bool value);
    Bluetooth::PairingKind pairingKind() const { return pairingRequest_.kind; }
    QString pairingDevice() const { return pairingRequest_.name; }
    QString pairingShown() const { return pairingRequest_.shown; }

    // The current signal reading of each device, by address; none for a device
    // the system has no reading of.
    const QHash<QString, int>& deviceRSSI() const { return deviceRSSI_; }
    const QStringList& modelNames() const { return modelNames_; }
    // Whether a discovery object is held (from the start of a scan to its stop).
    bool hasDiscovery() const { return discovery_ != nullptr; }
    // Whether a device of this name and kind is one the list shows.
    bool accepts(const FoundDevice& device) const;

    Q_INVOKABLE void checkPermission();
    Q_INVOKABLE void refreshAdapterState();
    Q_INVOKABLE void startScanning();
    Q_INVOKABLE void stopScanning();
    // `index` is the device's row in discoveredDevices; other values do nothing.
    // Pairs first when the device is not paired; returns at once.
    Q_INVOKABLE void connectDevice(int index);
    // Gives up the pairing or connection attempt of a row.
    Q_INVOKABLE void cancelConnect(int index);
    Q_INVOKABLE void disconnectDevice(int index);
    // Removes the device and its pairing from the adapter.
    Q_INVOKABLE void forgetDevice(int index);
    // Empties the list of what scans heard: keeps only the paired and
    // connected printers the system knows and rows being connected.
    Q_INVOKABLE void clearList();
    // Switches the adapter on.
    Q_INVOKABLE void turnOn();
    // Switches the adapter off, ending a scan first.
    Q_INVOKABLE void turnOff();
    // Asks the system to read the adapter and the permission again (after the
    // user changed them elsewhere).
    Q_INVOKABLE void checkAgain();
    // Answers the pending pairing request: the typed PIN or passkey, or any
    // text for a confirmation.
    Q_INVOKABLE void answerPairing(const QString& text);
    Q_INVOKABLE void rejectPairing();

  signals:
    void isScanningChanged();
    void isConnectingChanged();
    void hasScannedChanged();
    void adapterStateChanged();
    void statusMessageChanged();
    void isBluetoothAvailableChanged();
    void isAuthorizedChanged();
    void permissionChanged();
    void showAllPrintersChanged();
    void pairingRequestChanged();

  private:
    void onAdapterStateChanged();
    void onDeviceFound(const FoundDevice& device);
    // A remembered or changed device: listed rows follow it; a paired or
    // connected printer not listed yet is added.
    void onDeviceChanged(const FoundDevice& device);
    void onDeviceRemoved(const QString& address);
    // Follows links that begin or end outside the user's own actions.
    void onConnectionChanged(const QString& address);
    // Puts every connected printer's name on the status line.
    void sayConnected();
    void listKnownDevices();
    void applyAdapterState(bool available, bool authorized, Bluetooth::Permission permission,
                           Bluetooth::AdapterState state);

    // Row bookkeeping of connection attempts, by address.
    void setRowState(const QString& address, Bluetooth::RowState state,
                     const QString& errorText = {});
    void connectPaired(const QString& address, int attempt);
    // Ends a row's attempt in failure; `connecting` when the link failed
    // rather than the pairing.
    void failRow(const QString& address, const CallResult& result, const char* statusKey,
                 bool connecting);
    bool isCurrent(const QString& address, int attempt) const;
    QString displayName(const QString& address) const;
    void updateConnecting();

    void setScanning(bool value);
    void setAdapterState(Bluetooth::AdapterState value);
    void setStatusMessage(const QString& value);
    void setStatusKey(const char* key);
    void setBluetoothAvailable(bool value);
    void setAuthorized(bool value);
    void setPermission(Bluetooth::Permission value);
    // Diagnostic lines, in English for whoever reads the console: one per
    // event, and a state only when it changed since `last` said it.
    void say(const QString& line);
    void sayOnChange(QString& last, const QString& line);

    BluetoothPlatform& platform_;
    std::ostream& console_;
    // The running Classic discovery; held from the start of a scan until it is stopped.
    std::unique_ptr<BluetoothDiscovery> discovery_;
    // Counts scans so that a finished scan's timer cannot end a newer one.
    int scanGeneration_ = 0;
    QHash<QString, int> deviceRSSI_;
    QStringList modelNames_;
    // The attempt number of each row's current action; a newer action or a
    // cancel makes older answers void.
    QHash<QString, int> attempts_;
    int nextAttempt_ = 0;
    // Devices the user asked the system to forget: their rows go with them.
    QSet<QString> forgetting_;
    // What the user did with the pairing questions of each row's current
    // attempt, so that a failure can say what happened.
    enum class PairingAnswer { NotAsked, Asked, Answered, Refused };
    QHash<QString, PairingAnswer> pairingAnswers_;
    // Every device a scan heard well enough to list, listed or not, so that
    // widening the filter shows them at once.
    struct HeardDevice {
        FoundDevice device;
        QDateTime when;
    };
    QHash<QString, HeardDevice> heard_;
    // The adapter and permission lines last written.
    QString adapterSaid_;
    QString permissionSaid_;
    // The printers the status line last knew connected.
    QSet<QString> connected_;
    // The key of the adapter status last put on the status line, so that a
    // refresh repeating it leaves the result of the user's last action in place.
    QByteArray adapterStatus_;

    bool isScanning_ = false;
    bool isConnecting_ = false;
    bool hasScanned_ = false;
    DeviceListModel* discoveredDevices_;
    Bluetooth::AdapterState adapterState_ = Bluetooth::AdapterState::ServiceMissing;
    QString statusMessage_;
    bool isBluetoothAvailable_ = false;
    bool isAuthorized_ = false;
    Bluetooth::Permission permission_ = Bluetooth::Permission::Unknown;
    bool showAllPrinters_ = false;
    PairingRequest pairingRequest_;
};

}  // namespace scoutel
