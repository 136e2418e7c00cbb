#include "bluetooth-manager.h"

#include <QTimer>

#include "texts.h"

namespace scoutel {

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isPoweredOn(BluetoothManagerState state) {
    return state == BluetoothManagerState::PoweredOn;
}

}  // namespace

BluetoothManager::BluetoothManager(BluetoothPlatform& platform, QStringList bluetoothFiltersDevices,
                                   std::ostream& console, QObject* parent)
    : QObject(parent),
      platform_(platform),
      console_(console),
      bluetoothFiltersDevices_(std::move(bluetoothFiltersDevices)),
      discoveredDevices_(new DeviceListModel(platform, deviceRSSI_, this)),
      statusMessage_(localizedText("ready")) {
    connect(&platform_, &BluetoothPlatform::stateChanged, this,
            &BluetoothManager::centralManagerDidUpdateState);
    QTimer::singleShot(kFirstRefreshDelayMs, this, [this] {
        refreshBluetoothState();
        checkAuthorization();
    });
}

BluetoothManager::~BluetoothManager() = default;

void BluetoothManager::checkAuthorization() {
    switch (platform_.authorization()) {
        case BluetoothAuthorization::NotDetermined:
            setStatusKey("bluetooth_permission_request");
            say(QStringLiteral("⏳ 请求蓝牙权限..."));
            break;
        case BluetoothAuthorization::Restricted:
            setAuthorized(false);
            setStatusKey("bluetooth_permission_restricted");
            say(QStringLiteral("⚠️ 蓝牙权限受限"));
            break;
        case BluetoothAuthorization::Denied:
            setAuthorized(false);
            setStatusKey("bluetooth_permission_denied");
            say(QStringLiteral("❌ 蓝牙权限被拒绝"));
            break;
        case BluetoothAuthorization::AllowedAlways:
            setAuthorized(true);
            say(QStringLiteral("✅ 蓝牙已授权"));
            break;
    }
}

void BluetoothManager::refreshBluetoothState() {
    // Read now, apply on the next turn of the main loop.
    const bool classicOn = platform_.isClassicPoweredOn();
    const BluetoothManagerState state = platform_.centralState();
    QMetaObject::invokeMethod(
        this,
        [this, classicOn, state] {
            const bool available = classicOn || isPoweredOn(state);
            setBluetoothAvailable(available);
            if (available) {
                setStatusKey("bluetooth_status_on");
                return;
            }
            setStatusKey("bluetooth_status_off");
            say(QStringLiteral("❌ 蓝牙状态: 未开启"));
            say(QStringLiteral("   - IOBluetooth: ") + boolText(false));
            say(QStringLiteral("   - CBCentralManager: ") +
                QString::number(static_cast<int>(state)));
        },
        Qt::QueuedConnection);
}

void BluetoothManager::centralManagerDidUpdateState() {
    setBluetoothState(static_cast<int>(platform_.centralState()));
    const bool classicOn = platform_.isClassicPoweredOn();
    QMetaObject::invokeMethod(
        this,
        [this, classicOn] {
            const BluetoothManagerState state = platform_.centralState();
            const bool available = classicOn || isPoweredOn(state);
            setBluetoothAvailable(available);
            const bool authorized =
                platform_.authorization() == BluetoothAuthorization::AllowedAlways;
            setAuthorized(authorized);
            if (available && authorized) {
                setStatusKey("bluetooth_status_on");
            } else if (available) {
                setStatusKey("bluetooth_permission_required");
            } else {
                setStatusKey("bluetooth_status_off");
                // The discovery object stays; the adapter going off ends it anyway.
                setScanning(false);
            }
            say(QStringLiteral("🔄 蓝牙状态更新:"));
            say(QStringLiteral("   - IOBluetooth: ") + boolText(classicOn));
            say(QStringLiteral("   - CBCentralManager: ") +
                QString::number(static_cast<int>(state)));
            say(QStringLiteral("   - Authorized: ") + boolText(authorized));
            say(QStringLiteral("   - Available: ") + boolText(available));
        },
        Qt::QueuedConnection);
}

void BluetoothManager::startScanning() {
    if (!platform_.isClassicPoweredOn() && !isPoweredOn(platform_.centralState())) {
        setStatusKey("bluetooth_status_off");
        return;
    }
    if (platform_.authorization() != BluetoothAuthorization::AllowedAlways) {
        setStatusKey("bluetooth_permission_required");
        return;
    }
    setScanning(true);
    setStatusKey("scanning_for_devices");
    discoveredDevices_->clear();

    deviceInquiry_ = platform_.createInquiry();
    int status = -1;
    if (deviceInquiry_) {
        deviceInquiry_->setDeviceFound([this](const FoundDevice& device) {
            QMetaObject::invokeMethod(
                this, [this, device] { deviceInquiryDeviceFound(device); }, Qt::QueuedConnection);
        });
        status = deviceInquiry_->start();
    }
    if (status == 0) {
        say(QStringLiteral("🔍 扫描已启动"));
        // Not cancelled by an earlier stop: stopScanning ignores it unless a scan runs.
        QTimer::singleShot(kScanDurationMs, this, &BluetoothManager::stopScanning);
        return;
    }
    setScanning(false);
    setStatusKey("scan_start_failed");
    say(QStringLiteral("❌ 扫描启动失败: ") + QString::number(status));
}

void BluetoothManager::stopScanning() {
    if (!isScanning_) {
        return;
    }
    setScanning(false);
    if (deviceInquiry_) {
        deviceInquiry_->stop();
        deviceInquiry_.reset();
    }
    setStatusKey(discoveredDevices_->count() > 0 ? "scan_complete" : "no_devices_found");
    say(QStringLiteral("停止扫描"));
}

void BluetoothManager::deviceInquiryDeviceFound(const FoundDevice& device) {
    const QString address =
        device.address.isNull() ? QStringLiteral("unknown_address") : device.address;
    const QString name = device.name.isNull() ? localizedText("resolving_name") : device.name;
    say(address + QStringLiteral(" : ") + name);

    if (!device.rssi) {
        return;
    }
    const int rssi = *device.rssi;
    say(QStringLiteral("RSSI: ") + QString::number(rssi));
    if (rssi < kMinimumRSSI) {
        return;
    }
    for (const QString& prefix : bluetoothFiltersDevices_) {
        if (!name.startsWith(prefix, Qt::CaseSensitive)) {
            continue;
        }
        if (!discoveredDevices_->containsAddress(device.address)) {
            deviceRSSI_.insert(address, rssi);
            discoveredDevices_->append(DiscoveredDevice{device.name, device.address});
        }
        return;
    }
}

void BluetoothManager::connectDevice(int index) {
    if (index < 0 || index >= discoveredDevices_->count()) {
        return;
    }
    const DiscoveredDevice device = discoveredDevices_->devices().at(index);
    const int status = platform_.openConnection(device.address);
    say(QStringLiteral("connect status:") + QString::number(status));
    if (status == 0) {
        const QString name = device.name.isNull() ? localizedText("device_unknown") : device.name;
        setStatusMessage(formatText(localizedText("connect_status_connected"), name));
    } else {
        setStatusMessage(
            formatText(localizedText("connect_status_failed"), QString::number(status)));
    }
}

void BluetoothManager::disconnectDevice(int index) {
    if (index < 0 || index >= discoveredDevices_->count()) {
        return;
    }
    platform_.closeConnection(discoveredDevices_->devices().at(index).address);
    setStatusKey("connect_status_disconnected");
}

void BluetoothManager::setScanning(bool value) {
    if (isScanning_ != value) {
        isScanning_ = value;
        emit isScanningChanged();
    }
}

void BluetoothManager::setBluetoothState(int value) {
    if (bluetoothState_ != value) {
        bluetoothState_ = value;
        emit bluetoothStateChanged();
    }
}

void BluetoothManager::setStatusMessage(const QString& value) {
    if (statusMessage_ != value) {
        statusMessage_ = value;
        emit statusMessageChanged();
    }
}

void BluetoothManager::setStatusKey(const char* key) {
    setStatusMessage(localizedText(key));
}

void BluetoothManager::setBluetoothAvailable(bool value) {
    if (isBluetoothAvailable_ != value) {
        isBluetoothAvailable_ = value;
        emit isBluetoothAvailableChanged();
    }
}

void BluetoothManager::setAuthorized(bool value) {
    if (isAuthorized_ != value) {
        isAuthorized_ = value;
        emit isAuthorizedChanged();
    }
}

void BluetoothManager::say(const QString& line) {
    console_ << line.toStdString() << std::endl;
}

}  // namespace scoutel
