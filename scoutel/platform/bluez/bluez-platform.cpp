#include "platform/bluez/bluez-platform.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include "platform/bluez/bluez-status.h"

namespace scoutel {

namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");

// Reading the objects is quick when BlueZ is healthy; a hung daemon must not
// freeze the window for the bus's default 25 seconds.
constexpr int kReadTimeoutMs = 2000;
// A Classic connection attempt can take a while (paging, authentication).
constexpr int kConnectTimeoutMs = 60000;
constexpr int kDiscoveryTimeoutMs = 5000;

using Interfaces = QMap<QString, QVariantMap>;

QVariantMap readProperties(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QVariantMap properties;
        value.value<QDBusArgument>() >> properties;
        return properties;
    }
    return value.toMap();
}

Interfaces readInterfaces(const QDBusArgument& argument) {
    Interfaces interfaces;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString name;
        QVariantMap properties;
        argument.beginMapEntry();
        argument >> name >> properties;
        argument.endMapEntry();
        interfaces.insert(name, properties);
    }
    argument.endMap();
    return interfaces;
}

QString pathText(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

// BlueZ sends RSSI as int16; anything that is not a number is no reading.
std::optional<int> numberValue(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Double:
            return value.toInt();
        default:
            return std::nullopt;
    }
}

QString optionalString(const QVariantMap& properties, const QString& key) {
    const auto found = properties.constFind(key);
    return found == properties.constEnd() ? QString() : found->toString();
}

void mergeProperties(QVariantMap& properties, const QVariantMap& changed,
                     const QStringList& invalidated) {
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        properties.insert(it.key(), it.value());
    }
    for (const QString& name : invalidated) {
        properties.remove(name);
    }
}

}  // namespace

BluezPlatform::BluezPlatform(QDBusConnection bus, QString rfkillRoot, QObject* parent)
    : BluetoothPlatform(parent),
      bus_(std::move(bus)),
      rfkillRoot_(std::move(rfkillRoot)),
      watcher_(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange) {
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &BluezPlatform::onServiceOwnerChanged);
    bus_.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"),
                 this, SLOT(onInterfacesAdded(QDBusMessage)));
    bus_.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"),
                 this, SLOT(onInterfacesRemoved(QDBusMessage)));
    // Every adapter and device object: an empty path matches any.
    bus_.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(onPropertiesChanged(QDBusMessage)));
    reload();
    // Like the system's own adapter watcher, report the first state once the
    // main loop runs.
    QMetaObject::invokeMethod(this, &BluetoothPlatform::stateChanged, Qt::QueuedConnection);
}

BluezPlatform::~BluezPlatform() {
    if (activeInquiry_) {
        activeInquiry_->running_ = false;
    }
}

QString BluezPlatform::adapterPath() const {
    return adapters_.isEmpty() ? QString() : adapters_.firstKey();
}

bool BluezPlatform::isClassicPoweredOn() {
    const QString adapter = adapterPath();
    return !adapter.isEmpty() && adapters_.value(adapter).value(QStringLiteral("Powered")).toBool();
}

BluetoothManagerState BluezPlatform::centralState() {
    switch (answer_) {
        case Answer::None:
            return BluetoothManagerState::Unknown;
        case Answer::Denied:
            return BluetoothManagerState::Unauthorized;
        case Answer::Answered:
            break;
    }
    const QString adapter = adapterPath();
    if (adapter.isEmpty()) {
        return BluetoothManagerState::Unsupported;
    }
    const QVariantMap& properties = adapters_[adapter];
    const QString powerState = optionalString(properties, QStringLiteral("PowerState"));
    if (powerState == QLatin1String("off-enabling") ||
        powerState == QLatin1String("on-disabling")) {
        return BluetoothManagerState::Resetting;
    }
    return properties.value(QStringLiteral("Powered")).toBool() ? BluetoothManagerState::PoweredOn
                                                                : BluetoothManagerState::PoweredOff;
}

BluetoothAuthorization BluezPlatform::authorization() {
    // Asked afresh each time: whether BlueZ answers is the permission.
    reload();
    switch (answer_) {
        case Answer::None:
            return BluetoothAuthorization::NotDetermined;
        case Answer::Denied:
            return BluetoothAuthorization::Denied;
        case Answer::Answered:
            break;
    }
    return isRfkillBlocked() ? BluetoothAuthorization::Restricted
                             : BluetoothAuthorization::AllowedAlways;
}

std::unique_ptr<BluetoothInquiry> BluezPlatform::createInquiry() {
    const QString adapter = adapterPath();
    if (adapter.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<BluezInquiry>(*this, adapter);
}

int BluezPlatform::openConnection(const QString& address) {
    const QString path = devicePath(address);
    if (path.isEmpty()) {
        return BluezStatus::kNoDevice;
    }
    const QDBusMessage reply = bus_.call(
        QDBusMessage::createMethodCall(kService, path, kDevice, QStringLiteral("Connect")),
        QDBus::Block, kConnectTimeoutMs);
    const int status = BluezStatus::fromError(QDBusError(reply));
    if (status == BluezStatus::kSuccess) {
        // The property change follows on the bus; show the connection now.
        setDeviceConnected(path, true);
    }
    return status;
}

void BluezPlatform::closeConnection(const QString& address) {
    const QString path = devicePath(address);
    if (path.isEmpty()) {
        return;
    }
    const QDBusMessage reply = bus_.call(
        QDBusMessage::createMethodCall(kService, path, kDevice, QStringLiteral("Disconnect")),
        QDBus::Block, kConnectTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        setDeviceConnected(path, false);
    }
}

bool BluezPlatform::isConnected(const QString& address) {
    const QString path = devicePath(address);
    return !path.isEmpty() && devices_.value(path).value(QStringLiteral("Connected")).toBool();
}

void BluezPlatform::reload() {
    if (!bus_.isConnected()) {
        answer_ = Answer::None;
        forgetAll();
        return;
    }
    const QDBusMessage reply =
        bus_.call(QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kObjectManager,
                                                 QStringLiteral("GetManagedObjects")),
                  QDBus::Block, kReadTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        !reply.arguments().first().canConvert<QDBusArgument>()) {
        answer_ = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
                      ? Answer::Denied
                      : Answer::None;
        forgetAll();
        return;
    }

    const QMap<QString, QVariantMap> previousDevices = devices_;
    adapters_.clear();
    devices_.clear();
    const QDBusArgument objects = reply.arguments().first().value<QDBusArgument>();
    objects.beginMap();
    while (!objects.atEnd()) {
        QDBusObjectPath path;
        objects.beginMapEntry();
        objects >> path;
        const Interfaces interfaces = readInterfaces(objects);
        objects.endMapEntry();
        if (interfaces.contains(kAdapter)) {
            adapters_.insert(path.path(), interfaces.value(kAdapter));
        }
        if (interfaces.contains(kDevice)) {
            devices_.insert(path.path(), interfaces.value(kDevice));
        }
    }
    objects.endMap();
    answer_ = Answer::Answered;

    for (auto it = devices_.constBegin(); it != devices_.constEnd(); ++it) {
        const bool connected = it->value(QStringLiteral("Connected")).toBool();
        if (connected !=
            previousDevices.value(it.key()).value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(it->value(QStringLiteral("Address")).toString());
        }
    }
    for (auto it = previousDevices.constBegin(); it != previousDevices.constEnd(); ++it) {
        if (!devices_.contains(it.key()) && it->value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(it->value(QStringLiteral("Address")).toString());
        }
    }
}

void BluezPlatform::forgetAll() {
    const QMap<QString, QVariantMap> previousDevices = devices_;
    adapters_.clear();
    devices_.clear();
    for (const QVariantMap& device : previousDevices) {
        if (device.value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(device.value(QStringLiteral("Address")).toString());
        }
    }
}

QString BluezPlatform::devicePath(const QString& address) const {
    if (address.isEmpty()) {
        return {};
    }
    QString anyAdapter;
    const QString adapter = adapterPath();
    for (auto it = devices_.constBegin(); it != devices_.constEnd(); ++it) {
        if (it->value(QStringLiteral("Address")).toString() != address) {
            continue;
        }
        if (pathText(it->value(QStringLiteral("Adapter"))) == adapter) {
            return it.key();
        }
        if (anyAdapter.isEmpty()) {
            anyAdapter = it.key();
        }
    }
    return anyAdapter;
}

bool BluezPlatform::isRfkillBlocked() const {
    const QString adapter = adapterPath();
    if (!adapter.isEmpty()) {
        const QVariantMap& properties = adapters_.find(adapter).value();
        if (properties.contains(QStringLiteral("PowerState"))) {
            return properties.value(QStringLiteral("PowerState")).toString() ==
                   QLatin1String("off-blocked");
        }
    }
    // Older BlueZ does not say; the kernel's radio switches do.
    const QDir root(rfkillRoot_);
    const auto readValue = [&](const QString& entry, const char* name) {
        QFile file(root.filePath(entry + QLatin1Char('/') + QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readValue(entry, "type") != "bluetooth") {
            continue;
        }
        if (readValue(entry, "soft") == "1" || readValue(entry, "hard") == "1") {
            return true;
        }
    }
    return false;
}

void BluezPlatform::reportDevice(const QString& path) {
    if (!activeInquiry_ || !activeInquiry_->running_ || !activeInquiry_->deviceFound_) {
        return;
    }
    const QVariantMap& properties = devices_.find(path).value();
    if (pathText(properties.value(QStringLiteral("Adapter"))) != activeInquiry_->adapterPath_) {
        return;
    }
    FoundDevice device;
    device.name = optionalString(properties, QStringLiteral("Name"));
    device.address = optionalString(properties, QStringLiteral("Address"));
    if (properties.contains(QStringLiteral("RSSI"))) {
        device.rssi = numberValue(properties.value(QStringLiteral("RSSI")));
    }
    activeInquiry_->deviceFound_(device);
}

void BluezPlatform::setDeviceConnected(const QString& path, bool connected) {
    auto device = devices_.find(path);
    if (device == devices_.end() ||
        device->value(QStringLiteral("Connected")).toBool() == connected) {
        return;
    }
    device->insert(QStringLiteral("Connected"), connected);
    emit connectionChanged(device->value(QStringLiteral("Address")).toString());
}

void BluezPlatform::onInterfacesAdded(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || !arguments.at(1).canConvert<QDBusArgument>()) {
        return;
    }
    const QString path = pathText(arguments.at(0));
    const Interfaces interfaces = readInterfaces(arguments.at(1).value<QDBusArgument>());
    if (interfaces.contains(kAdapter)) {
        adapters_.insert(path, interfaces.value(kAdapter));
        emit stateChanged();
    }
    if (interfaces.contains(kDevice)) {
        devices_.insert(path, interfaces.value(kDevice));
        if (devices_[path].value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(devices_[path].value(QStringLiteral("Address")).toString());
        }
        reportDevice(path);
    }
}

void BluezPlatform::onInterfacesRemoved(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) {
        return;
    }
    const QString path = pathText(arguments.at(0));
    const QStringList interfaces = arguments.at(1).toStringList();
    if (interfaces.contains(kAdapter) && adapters_.remove(path) > 0) {
        emit stateChanged();
    }
    if (interfaces.contains(kDevice)) {
        const QVariantMap device = devices_.take(path);
        if (device.value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(device.value(QStringLiteral("Address")).toString());
        }
    }
}

void BluezPlatform::onPropertiesChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3) {
        return;
    }
    const QString interface = arguments.at(0).toString();
    const QVariantMap changed = readProperties(arguments.at(1));
    const QStringList invalidated = arguments.at(2).toStringList();
    const QString path = message.path();

    if (interface == kAdapter) {
        auto adapter = adapters_.find(path);
        if (adapter == adapters_.end()) {
            return;
        }
        mergeProperties(*adapter, changed, invalidated);
        for (const char* name : {"Powered", "PowerState"}) {
            if (changed.contains(QLatin1String(name)) ||
                invalidated.contains(QLatin1String(name))) {
                emit stateChanged();
                break;
            }
        }
        return;
    }
    if (interface != kDevice) {
        return;
    }
    auto device = devices_.find(path);
    if (device == devices_.end()) {
        return;
    }
    mergeProperties(*device, changed, invalidated);
    if (changed.contains(QStringLiteral("Connected"))) {
        emit connectionChanged(device->value(QStringLiteral("Address")).toString());
    }
    // A device seen again, or one that has just told its name, is a new report.
    if (changed.contains(QStringLiteral("RSSI")) || changed.contains(QStringLiteral("Name"))) {
        reportDevice(path);
    }
}

void BluezPlatform::onServiceOwnerChanged(const QString&, const QString&, const QString& newOwner) {
    if (newOwner.isEmpty()) {
        answer_ = Answer::None;
        forgetAll();
    } else {
        reload();
    }
    emit stateChanged();
}

BluezInquiry::BluezInquiry(BluezPlatform& platform, QString adapterPath)
    : platform_(&platform), adapterPath_(std::move(adapterPath)) {}

BluezInquiry::~BluezInquiry() {
    stop();
}

int BluezInquiry::start() {
    if (!platform_) {
        return BluezStatus::kNoDevice;
    }
    QDBusConnection& bus = platform_->bus_;
    QDBusMessage filter = QDBusMessage::createMethodCall(kService, adapterPath_, kAdapter,
                                                         QStringLiteral("SetDiscoveryFilter"));
    filter << QVariantMap{{QStringLiteral("Transport"), QStringLiteral("bredr")}};
    const int filterStatus =
        BluezStatus::fromError(QDBusError(bus.call(filter, QDBus::Block, kDiscoveryTimeoutMs)));
    if (filterStatus != BluezStatus::kSuccess) {
        return filterStatus;
    }
    const int status = BluezStatus::fromError(
        QDBusError(bus.call(QDBusMessage::createMethodCall(kService, adapterPath_, kAdapter,
                                                           QStringLiteral("StartDiscovery")),
                            QDBus::Block, kDiscoveryTimeoutMs)));
    if (status == BluezStatus::kSuccess) {
        running_ = true;
        platform_->activeInquiry_ = this;
    }
    return status;
}

void BluezInquiry::stop() {
    if (!running_) {
        return;
    }
    running_ = false;
    if (!platform_) {
        return;
    }
    if (platform_->activeInquiry_ == this) {
        platform_->activeInquiry_ = nullptr;
    }
    platform_->bus_.call(QDBusMessage::createMethodCall(kService, adapterPath_, kAdapter,
                                                        QStringLiteral("StopDiscovery")),
                         QDBus::Block, kDiscoveryTimeoutMs);
}

}  // namespace scoutel
