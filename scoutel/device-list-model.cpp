#include "device-list-model.h"

#include "bluetooth-platform.h"

namespace scoutel {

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
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const DiscoveredDevice& device = devices_.at(index.row());
    const auto recordedRSSI = [&] {
        return device.address.isNull() ? kMissingRSSI
                                       : deviceRSSI_.value(device.address, kMissingRSSI);
    };
    switch (role) {
        case NameRole:
            return device.name.isNull() ? QVariant() : QVariant(device.name);
        case AddressRole:
            return device.address.isNull() ? QString(QLatin1String("")) : device.address;
        case RSSIRole:
            return recordedRSSI();
        case SignalClassRole:
            return QString::fromLatin1(signalClassKey(signalClass(recordedRSSI())));
        case ConnectedRole:
            return !device.address.isNull() && platform_.isConnected(device.address);
        default:
            return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {
        {NameRole, "name"},           {AddressRole, "address"},
        {RSSIRole, "rssi"},           {SignalClassRole, "signalClass"},
        {ConnectedRole, "connected"},
    };
}

bool DeviceListModel::containsAddress(const QString& address) const {
    for (const DiscoveredDevice& device : devices_) {
        if (device.address.isNull() ? address.isNull() : device.address == address) {
            return true;
        }
    }
    return false;
}

void DeviceListModel::append(const DiscoveredDevice& device) {
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    devices_.append(device);
    endInsertRows();
    emit countChanged();
}

void DeviceListModel::clear() {
    if (devices_.isEmpty()) {
        return;
    }
    beginResetModel();
    devices_.clear();
    endResetModel();
    emit countChanged();
}

void DeviceListModel::onConnectionChanged(const QString& address) {
    for (int row = 0; row < count(); ++row) {
        if (!devices_.at(row).address.isNull() && devices_.at(row).address == address) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {ConnectedRole});
        }
    }
}

}  // namespace scoutel
