#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

namespace scoutel {

class BluetoothPlatform;

// A Classic device accepted by a scan. A null name or address means the device
// did not tell it.
struct DiscoveredDevice {
    QString name;
    QString address;
};

// The signal strength a device without a recorded value counts as.
inline constexpr int kMissingRSSI = -120;

enum class SignalClass { Strong, Medium, Weak, None };

// The class of a signal strength in dBm: strong from -50 to 0, medium from -70
// to -51, weak from -90 to -71, none below that and above 0.
SignalClass signalClass(int rssi);
// The text key of a class ("signal_strong" ...).
const char* signalClassKey(SignalClass signalClass);

// The devices of the current or last scan, in the order found. Rows read the
// signal strength recorded for their address and ask the platform whether
// they are connected.
class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The manager owns its device list.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role {
        NameRole = Qt::UserRole + 1,  // string, or null when the device has no name
        AddressRole,                  // string, empty when the device has no address
        RSSIRole,                     // recorded dBm, kMissingRSSI when none
        SignalClassRole,              // "signal_strong" ... of RSSIRole
        ConnectedRole,                // bool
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

    void append(const DiscoveredDevice& device);
    void clear();

  signals:
    void countChanged();

  private:
    void onConnectionChanged(const QString& address);

    BluetoothPlatform& platform_;
    const QHash<QString, int>& deviceRSSI_;
    QList<DiscoveredDevice> devices_;
};

}  // namespace scoutel
