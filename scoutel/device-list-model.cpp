/*
 * The list model behind the device view. Each row keeps only what the manager recorded about one
 * device. Signal strength and connected or paired state are read at draw time: the signal from the
 * manager's shared RSSI hash, the rest by asking the platform. The platform's connectionChanged
 * redraws the rows it concerns. Every change to the rows is wrapped in the matching begin and end
 * calls, and countChanged follows each one that alters the row count.
 */
#include "device-list-model.h"

#include <optional>

#include "bluetooth-platform.h"

namespace scoutel {

// The ranges meet with no gaps between them, so -50 is Strong, -51 and -70 are Medium, -71 and -90
// are Weak, and -91 or any positive value is None. For example, -65 gives Medium, which signalBars
// turns into 3.
SignalClass signalClass(int rssi) {
    if (rssi >= -50 && rssi <= 0) {
        return SignalClass::Strong;
    }
    if (rssi >= -70 && rssi <= -51) {
        return SignalClass::Medium;
    }
    if (rssi >= -90 && rssi <= -71) {
        return SignalClass::Weak;
    }
    return SignalClass::None;
}

const char* signalClassKey(SignalClass signalClass) {
    switch (signalClass) {
        case SignalClass::Strong:
            return "signal_strong";
        case SignalClass::Medium:
            return "signal_medium";
        case SignalClass::Weak:
            return "signal_weak";
        case SignalClass::None:
            break;
    }
    return "signal_none";
}

// Weak maps to 1 and Medium to 3, so a row never shows 2 bars.
int signalBars(SignalClass signalClass) {
    switch (signalClass) {
        case SignalClass::Strong:
            return 4;
        case SignalClass::Medium:
            return 3;
        case SignalClass::Weak:
            return 1;
        case SignalClass::None:
            break;
    }
    return 0;
}

DeviceListModel::DeviceListModel(BluetoothPlatform& platform, const QHash<QString, int>& deviceRSSI,
                                 QObject* parent)
    : QAbstractListModel(parent), platform_(platform), deviceRSSI_(deviceRSSI) {
    connect(&platform_, &BluetoothPlatform::connectionChanged, this,
            &DeviceListModel::onConnectionChanged);
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    // This rejects rows outside devices_ and any index with a valid parent, so the at() call below
    // always stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const DiscoveredDevice& device = devices_.at(index.row());
    // A device without an address cannot be told apart from another: no
    // reading is its own.
    const auto reading = [&]() -> std::optional<int> {
        const auto found = device.address.isNull() ? deviceRSSI_.constEnd()
                                                   : deviceRSSI_.constFind(device.address);
        return found == deviceRSSI_.constEnd() ? std::nullopt : std::optional<int>(*found);
    };
    const auto connected = [&] {
        return !device.address.isNull() && platform_.isConnected(device.address);
    };
    switch (role) {
        case NameRole:
            return device.name.isNull() ? QVariant() : QVariant(device.name);
        case AddressRole:
            // A missing address is reported as an empty string rather than undefined, so views
            // always receive a string.
            return device.address.isNull() ? QString(QLatin1String("")) : device.address;
        case RSSIRole:
            return reading() ? QVariant(*reading()) : QVariant();
        case SignalClassRole:
            return QString::fromLatin1(reading() ? signalClassKey(signalClass(*reading()))
                                                 : kNoReadingKey);
        case BarsRole:
            // A device the system no longer knows shows 0 bars even when a reading is stored,
            // while SignalClassRole still classes that same reading.
            return device.present && reading() ? signalBars(signalClass(*reading())) : 0;
        case ConnectedRole:
            return connected();
        case PairedRole:
            return !device.address.isNull() && platform_.isPaired(device.address);
        case PresentRole:
            return device.present;
        case LastHeardRole:
            return device.lastHeard.isValid() ? QVariant(device.lastHeard) : QVariant();
        case StateRole:
            return static_cast<int>(device.state);
        case ErrorRole:
            return device.errorText;
        default:
            return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {
        {NameRole, "name"},           {AddressRole, "address"},
        {RSSIRole, "rssi"},           {SignalClassRole, "signalClass"},
        {ConnectedRole, "connected"}, {PairedRole, "paired"},
        {PresentRole, "present"},     {StateRole, "rowState"},
        {LastHeardRole, "lastHeard"}, {ErrorRole, "errorText"},
        {BarsRole, "bars"},
    };
}

bool DeviceListModel::containsAddress(const QString& address) const {
    return rowOf(address) >= 0;
}

int DeviceListModel::rowOf(const QString& address) const {
    for (int row = 0; row < count(); ++row) {
        const QString& listed = devices_.at(row).address;
        // A null listed address matches only a null query; otherwise plain string equality
        // decides.
        if (listed.isNull() ? address.isNull() : listed == address) {
            return row;
        }
    }
    return -1;
}

void DeviceListModel::append(const DiscoveredDevice& device) {
    const int row = count();
    // Views must learn the new row index before the list grows, so the append sits between the
    // insert notifications.
    beginInsertRows(QModelIndex(), row, row);
    devices_.append(device);
    endInsertRows();
    emit countChanged();
}

void DeviceListModel::update(int row, const DiscoveredDevice& device) {
    if (row < 0 || row >= count()) {
        return;
    }
    // A row out of range is ignored. refreshRow then emits dataChanged for the row without naming
    // roles, so every role is redrawn.
    devices_[row] = device;
    refreshRow(row);
}

void DeviceListModel::remove(int row) {
    if (row < 0 || row >= count()) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    devices_.removeAt(row);
    endRemoveRows();
    emit countChanged();
}

void DeviceListModel::clear() {
    if (devices_.isEmpty()) {
        return;
    }
    // A reset replaces per-row removals. The early return for an empty list keeps countChanged
    // from firing when nothing changed.
    beginResetModel();
    devices_.clear();
    endResetModel();
    emit countChanged();
}

void DeviceListModel::refreshRow(int row) {
    if (row < 0 || row >= count()) {
        return;
    }
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

void DeviceListModel::onConnectionChanged(const QString& address) {
    for (int row = 0; row < count(); ++row) {
        // Every row with this address is refreshed, not only the first. Rows with a null address
        // are skipped, so a null address never matches here.
        if (!devices_.at(row).address.isNull() && devices_.at(row).address == address) {
            refreshRow(row);
        }
    }
}

}  // namespace scoutel
