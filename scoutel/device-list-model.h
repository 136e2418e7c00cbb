#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include "bluetooth-states.h"

namespace scoutel {

class BluetoothPlatform;

// A listed device. A null name or address means the device did not tell it.
struct DiscoveredDevice {
    QString name;
    QString address;
    // The system still knows the device. A row a scan heard stays listed after
    // the system forgets it, greyed and not to be connected, until the list is
    // cleared.
    bool present = true;
    // When a discovery last heard the device; invalid when none has.
    QDateTime lastHeard;
    Bluetooth::RowState state = Bluetooth::RowState::Idle;
    // The failure of the last action on this row, in words; empty otherwise.
    QString errorText;
};

enum class SignalClass { Strong, Medium, Weak, None };

// The class of a signal strength in dBm: strong from -50 to 0, medium from -70
// to -51, weak from -90 to -71, none below that and above 0.
SignalClass signalClass(int rssi);
// The text key of a class ("signal_strong" ...).
// A device without a reading has none of these: its key is kNoReadingKey.
const char* signalClassKey(SignalClass signalClass);
// The number of signal bars (0 to 4) of a class.
int signalBars(SignalClass signalClass);
inline constexpr const char* kNoReadingKey = "signal_no_reading";

// The listed devices, in the order found. Rows read the current signal
// reading of their address (none when the system has none) and ask the
// platform whether they are connected or paired.
class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The manager owns its device list.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role {
        NameRole = Qt::UserRole + 1,  // string, or null when the device has no name
        AddressRole,                  // string, empty when the device has no address
        RSSIRole,                     // current dBm, undefined when there is no reading
        SignalClassRole,              // "signal_strong" ... of RSSIRole, or kNoReadingKey
        ConnectedRole,                // bool
        PairedRole,                   // bool
        PresentRole,                  // bool: the system still knows the device
        LastHeardRole,                // date and time a discovery last heard it, or undefined
        StateRole,                    // Bluetooth::RowState
        ErrorRole,                    // the last failure in words, or empty
        BarsRole,                     // 0 to 4 signal bars
    };

    DeviceListModel(BluetoothPlatform& platform, const QHash<QString, int>& deviceRSSI,
                    QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(devices_.size()); }
    const QList<DiscoveredDevice>& devices() const { return devices_; }
    // Whether a device with this address is listed; two missing addresses match.
    bool containsAddress(const QString& address) const;
    // The row of an address, -1 when not listed.
    int rowOf(const QString& address) const;

    void append(const DiscoveredDevice& device);
    // Replaces a row's record and redraws it.
    void update(int row, const DiscoveredDevice& device);
    void remove(int row);
    void clear();
    // Redraws a row whose recorded signal or live state changed.
    void refreshRow(int row);

  signals:
    void countChanged();

  private:
    void onConnectionChanged(const QString& address);

    BluetoothPlatform& platform_;
    const QHash<QString, int>& deviceRSSI_;
    QList<DiscoveredDevice> devices_;
};

}  // namespace scoutel
