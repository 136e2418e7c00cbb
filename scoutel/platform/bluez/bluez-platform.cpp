/*
 * Implements the Bluetooth platform on BlueZ over D-Bus. It mirrors BlueZ's adapter and device
 * objects in adapters_ and devices_, which map object paths to property maps. A full
 * GetManagedObjects read fills them, and the InterfacesAdded, InterfacesRemoved and
 * PropertiesChanged signals keep them current, each difference becoming stateChanged,
 * connectionChanged, deviceChanged or deviceRemoved. Device operations look up an object path by
 * address and run asynchronous calls through call(), answering through CallDone callbacks. It owns
 * the pairing agent, registering it whenever BlueZ answers, and follows BlueZ's bus owner to
 * reload or forget everything. BluezDiscovery sessions get device reports through
 * activeDiscovery_.
 */
#include "platform/bluez/bluez-platform.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include "platform/bluez/bluez-agent.h"

namespace scoutel {

namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");

const QString kAgentManager = QStringLiteral("org.bluez.AgentManager1");

// Reading the objects is quick when BlueZ is healthy; a hung daemon is treated
// as absent rather than waited for.
constexpr int kReadTimeoutMs = 2000;
// A Classic connection attempt can take a while (paging, authentication).
constexpr int kConnectTimeoutMs = 60000;
// Pairing waits for the user to read or type a PIN.
constexpr int kPairTimeoutMs = 120000;
// Used for property sets, agent registration, the discovery filter and start and stop, removal,
// and the Disconnect and CancelPairing sent on cancellation.
constexpr int kShortCallTimeoutMs = 5000;

// The error that errorText shows as error_does_not_exist.
const QString kDoesNotExist = QStringLiteral("org.bluez.Error.DoesNotExist");

using Interfaces = QMap<QString, QVariantMap>;

// A call about a device BlueZ does not know fails as BlueZ would: later, never
// within the caller's own call.
void answerNoSuchDevice(QObject* context, const CallDone& done) {
    // Queued, so done runs only after the caller has returned. If context is destroyed first, Qt
    // drops the call and done never runs.
    QMetaObject::invokeMethod(
        context,
        [done] {
            done(CallResult{kDoesNotExist, QString()});
        },
        Qt::QueuedConnection);
}

// The a{sv} of PropertiesChanged arrives as a QDBusArgument when taken from a message; any other
// value is read as a plain map.
QVariantMap readProperties(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QVariantMap properties;
        value.value<QDBusArgument>() >> properties;
        return properties;
    }
    return value.toMap();
}

// Reads one a{sa{sv}} value: each interface name with its properties.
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

// Object paths may arrive as QDBusObjectPath or as text; both give the path string.
QString pathText(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

// BlueZ sends RSSI as int16; anything that is not a number is no reading.
std::optional<int> numberValue(const QVariant& value) {
    // Only numeric types count. A string or bool gives nullopt, so a value of the wrong type is
    // not shown as a reading of 0.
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

// An absent key gives an empty string.
QString optionalString(const QVariantMap& properties, const QString& key) {
    const auto found = properties.constFind(key);
    return found == properties.constEnd() ? QString() : found->toString();
}

// Invalidated names are removed after the changed values are applied, so a name in both lists ends
// absent rather than stale.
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
    // Needed so that these types can travel through queued signals.
    qRegisterMetaType<scoutel::PairingRequest>();
    qRegisterMetaType<scoutel::FoundDevice>();
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &BluezPlatform::onServiceOwnerChanged);
    // Subscribed before the first read, so changes made while that read is in flight still arrive.
    bus_.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"),
                 this, SLOT(onInterfacesAdded(QDBusMessage)));
    bus_.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"),
                 this, SLOT(onInterfacesRemoved(QDBusMessage)));
    // Every adapter and device object: an empty path matches any.
    bus_.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(onPropertiesChanged(QDBusMessage)));

    // The lambdas read devices_ and bluezOwner_ at each call, so the agent always sees current
    // values. The agent is parented to this platform and deleted with it.
    agent_ = new BluezAgent(
        bus_, [this](const QString& path) { return describe(path); },
        [this] { return bluezOwner_; }, this);
    connect(agent_, &BluezAgent::requested, this, &BluetoothPlatform::pairingRequested);
    // If export fails, because there is no bus or the path is taken, registerAgent never asks
    // BlueZ to use the agent.
    agentExported_ =
        bus_.isConnected() && bus_.registerObject(QLatin1String(BluezAgent::kPath), agent_,
                                                  QDBusConnection::ExportAllSlots);
    reload();
}

BluezPlatform::~BluezPlatform() {
    if (activeDiscovery_) {
        // Marks the active session stopped, so its own stop() later sends no StopDiscovery through
        // a platform being destroyed.
        activeDiscovery_->running_ = false;
    }
    if (agentRegistered_) {
        QDBusMessage unregister =
            QDBusMessage::createMethodCall(kService, QStringLiteral("/org/bluez"), kAgentManager,
                                           QStringLiteral("UnregisterAgent"));
        unregister << QVariant::fromValue(QDBusObjectPath(QLatin1String(BluezAgent::kPath)));
        // Sent without waiting for a reply.
        bus_.send(unregister);
    }
    if (agentExported_) {
        bus_.unregisterObject(QLatin1String(BluezAgent::kPath));
    }
}

// Every BlueZ call goes through here. The watcher is parented to this platform, so calls still
// pending die with it. done gets an empty CallResult on success, or the error name and message, a
// timeout arriving as a D-Bus error too. The returned watcher lets callers cancel: deleting it
// disconnects this lambda, so done never runs.
QDBusPendingCallWatcher* BluezPlatform::call(const QString& path, const QString& interface,
                                             const QString& method, const QVariantList& arguments,
                                             int timeoutMs, CallDone done) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                // Deleted later, not now, because this runs inside the watcher's own signal.
                finished->deleteLater();
                if (!done) {
                    return;
                }
                const QDBusError error = finished->error();
                done(error.isValid() ? CallResult{error.name(), error.message()} : CallResult{});
            });
    return watcher;
}

QString BluezPlatform::adapterPath() const {
    // The first adapter in path order, since QMap is sorted: with hci0 and hci1 both present, hci0
    // is used.
    return adapters_.isEmpty() ? QString() : adapters_.firstKey();
}

bool BluezPlatform::isPoweredOn() {
    const QString adapter = adapterPath();
    return !adapter.isEmpty() && adapters_.value(adapter).value(QStringLiteral("Powered")).toBool();
}

Bluetooth::AdapterState BluezPlatform::adapterState() {
    // Whether BlueZ answered the last read decides first. Only after a good answer do the
    // adapter's properties matter.
    switch (answer_) {
        case Answer::None:
            return Bluetooth::AdapterState::ServiceMissing;
        case Answer::Denied:
            return Bluetooth::AdapterState::AccessDenied;
        case Answer::Answered:
            break;
    }
    const QString adapter = adapterPath();
    if (adapter.isEmpty()) {
        return Bluetooth::AdapterState::NoAdapter;
    }
    const QVariantMap& properties = adapters_[adapter];
    const QString powerState = optionalString(properties, QStringLiteral("PowerState"));
    // The transitional PowerState values. An older BlueZ without PowerState gives an empty string,
    // and Powered alone decides.
    if (powerState == QLatin1String("off-enabling") ||
        powerState == QLatin1String("on-disabling")) {
        return Bluetooth::AdapterState::Switching;
    }
    return properties.value(QStringLiteral("Powered")).toBool()
               ? Bluetooth::AdapterState::PoweredOn
               : Bluetooth::AdapterState::PoweredOff;
}

Bluetooth::Permission BluezPlatform::permission() {
    switch (answer_) {
        case Answer::None:
            return Bluetooth::Permission::Unknown;
        case Answer::Denied:
            return Bluetooth::Permission::Denied;
        case Answer::Answered:
            break;
    }
    // Blocked can only be reported once BlueZ has answered.
    return isRfkillBlocked() ? Bluetooth::Permission::Blocked : Bluetooth::Permission::Allowed;
}

void BluezPlatform::refresh() {
    reload();
}

std::unique_ptr<BluetoothDiscovery> BluezPlatform::createDiscovery() {
    const QString adapter = adapterPath();
    if (adapter.isEmpty()) {
        return nullptr;
    }
    // The session stays bound to the adapter that was current when it was created.
    return std::make_unique<BluezDiscovery>(*this, adapter);
}

QList<FoundDevice> BluezPlatform::knownDevices() {
    QList<FoundDevice> known;
    const QString adapter = adapterPath();
    // Devices belonging to other adapters are left out.
    for (const QVariantMap& properties : std::as_const(devices_)) {
        if (pathText(properties.value(QStringLiteral("Adapter"))) == adapter) {
            known.append(deviceInfo(properties));
        }
    }
    return known;
}

void BluezPlatform::openConnection(const QString& address, CallDone done) {
    const QString path = devicePath(address);
    if (path.isEmpty()) {
        answerNoSuchDevice(this, done);
        return;
    }
    // The watcher is stored by address so that cancelConnection can find and drop it. Its callback
    // removes the entry once the call finishes.
    connecting_.insert(
        address, call(path, kDevice, QStringLiteral("Connect"), {}, kConnectTimeoutMs,
                      [this, address, path, done](const CallResult& result) {
                          connecting_.remove(address);
                          // Connecting what is connected already is what the caller
                          // wanted.
                          const bool connected =
                              result.ok() ||
                              result.errorName == QLatin1String("org.bluez.Error.AlreadyConnected");
                          if (connected) {
                              // The property change follows on the bus; show it now.
                              setDeviceConnected(path, true);
                              done(CallResult{});
                              return;
                          }
                          done(result);
                      }));
}

void BluezPlatform::cancelConnection(const QString& address) {
    const QString path = devicePath(address);
    // The answers no longer matter; BlueZ may already be paging or pairing the
    // device, and Disconnect or CancelPairing is what ends that.
    if (const QPointer<QDBusPendingCallWatcher> pending = connecting_.take(address)) {
        delete pending.data();
        if (!path.isEmpty()) {
            call(path, kDevice, QStringLiteral("Disconnect"), {}, kShortCallTimeoutMs, nullptr);
        }
    }
    if (const QPointer<QDBusPendingCallWatcher> pending = pairing_.take(address)) {
        delete pending.data();
        if (!path.isEmpty()) {
            // The same for a pairing still in progress: its done is never called.
            call(path, kDevice, QStringLiteral("CancelPairing"), {}, kShortCallTimeoutMs, nullptr);
        }
    }
}

void BluezPlatform::closeConnection(const QString& address, CallDone done) {
    const QString path = devicePath(address);
    if (path.isEmpty()) {
        answerNoSuchDevice(this, done);
        return;
    }
    // Disconnect gets the long timeout here, unlike the short one used on cancellation.
    call(path, kDevice, QStringLiteral("Disconnect"), {}, kConnectTimeoutMs,
         [this, path, done](const CallResult& result) {
             if (result.ok()) {
                 setDeviceConnected(path, false);
             }
             done(result);
         });
}

bool BluezPlatform::isConnected(const QString& address) {
    const QString path = devicePath(address);
    return !path.isEmpty() && devices_.value(path).value(QStringLiteral("Connected")).toBool();
}

bool BluezPlatform::isPaired(const QString& address) {
    const QString path = devicePath(address);
    return !path.isEmpty() && devices_.value(path).value(QStringLiteral("Paired")).toBool();
}

void BluezPlatform::pairDevice(const QString& address, CallDone done) {
    const QString path = devicePath(address);
    if (path.isEmpty()) {
        answerNoSuchDevice(this, done);
        return;
    }
    pairing_.insert(
        address,
        call(path, kDevice, QStringLiteral("Pair"), {}, kPairTimeoutMs,
             [this, address, path, done](const CallResult& paired) {
                 pairing_.remove(address);
                 // AlreadyExists means the device is paired already, which is treated like
                 // success.
                 if (!paired.ok() &&
                     paired.errorName != QLatin1String("org.bluez.Error.AlreadyExists")) {
                     done(paired);
                     return;
                 }
                 // Trusted lets the printer come back without asking again.
                 call(path, kProperties, QStringLiteral("Set"),
                      {kDevice, QStringLiteral("Trusted"), QVariant::fromValue(QDBusVariant(true))},
                      kShortCallTimeoutMs, [done](const CallResult&) { done(CallResult{}); });
             }));
}

void BluezPlatform::removeDevice(const QString& address, CallDone done) {
    const QString path = devicePath(address);
    if (path.isEmpty()) {
        answerNoSuchDevice(this, done);
        return;
    }
    // Sent to the device's own adapter, which can differ from adapterPath() when devicePath fell
    // back to another adapter.
    const QString adapter = pathText(devices_.value(path).value(QStringLiteral("Adapter")));
    call(adapter, kAdapter, QStringLiteral("RemoveDevice"),
         {QVariant::fromValue(QDBusObjectPath(path))}, kShortCallTimeoutMs, std::move(done));
}

void BluezPlatform::setPowered(bool on, CallDone done) {
    const QString adapter = adapterPath();
    if (adapter.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [done] {
                // No adapter is reported as NotReady, queued like BlueZ's own answers.
                done(CallResult{QStringLiteral("org.bluez.Error.NotReady"), {}});
            },
            Qt::QueuedConnection);
        return;
    }
    call(adapter, kProperties, QStringLiteral("Set"),
         {kAdapter, QStringLiteral("Powered"), QVariant::fromValue(QDBusVariant(on))},
         kShortCallTimeoutMs, std::move(done));
}

void BluezPlatform::answerPairingRequest(const QString& text) {
    agent_->answer(text);
}

void BluezPlatform::rejectPairingRequest() {
    agent_->reject();
}

void BluezPlatform::reload() {
    if (!bus_.isConnected()) {
        // Without a bus, BlueZ counts as missing. stateChanged is queued so that listeners do not
        // run inside the constructor or the caller.
        answer_ = Answer::None;
        forgetAll();
        QMetaObject::invokeMethod(this, &BluetoothPlatform::stateChanged, Qt::QueuedConnection);
        return;
    }
    // Each read carries a generation number, and only the newest may apply its reply. If a read at
    // generation 3 is overtaken by a new reload, or by BlueZ leaving (which also increments), the
    // counter moves to 4 and the late reply is dropped, so it cannot bring back a vanished BlueZ.
    const int generation = ++reloadGeneration_;
    const QDBusMessage message = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != reloadGeneration_) {
                    return;
                }
                applyObjects(finished->reply());
                emit stateChanged();
            });
}

void BluezPlatform::applyObjects(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        !reply.arguments().first().canConvert<QDBusArgument>()) {
        // An error, a timeout or a malformed reply. AccessDenied means Denied and anything else
        // None. The agent is marked unregistered so that the next good answer registers it again.
        answer_ = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
                      ? Answer::Denied
                      : Answer::None;
        agentRegistered_ = false;
        forgetAll();
        return;
    }

    // A snapshot of the old devices, compared with the new ones below.
    const QMap<QString, QVariantMap> previousDevices = devices_;
    // A full replacement: objects that vanished without a signal are dropped too.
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
    // The replying sender's unique name, which the agent compares with each caller's name.
    bluezOwner_ = reply.service();
    registerAgent();

    // A new device is compared with an empty map, so it always gets deviceChanged, and
    // connectionChanged too if it arrived connected.
    for (auto it = devices_.constBegin(); it != devices_.constEnd(); ++it) {
        const bool connected = it->value(QStringLiteral("Connected")).toBool();
        if (connected !=
            previousDevices.value(it.key()).value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(it->value(QStringLiteral("Address")).toString());
        }
        if (previousDevices.value(it.key()) != *it) {
            emit deviceChanged(deviceInfo(*it));
        }
    }
    // Devices gone since the last read: connectionChanged first if one was connected, then
    // deviceRemoved.
    for (auto it = previousDevices.constBegin(); it != previousDevices.constEnd(); ++it) {
        if (devices_.contains(it.key())) {
            continue;
        }
        if (it->value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(it->value(QStringLiteral("Address")).toString());
        }
        emit deviceRemoved(it->value(QStringLiteral("Address")).toString());
    }
}

void BluezPlatform::registerAgent() {
    if (!agentExported_ || agentRegistered_) {
        return;
    }
    // Set before the reply arrives, so a second read arriving in the meantime sends no second
    // RegisterAgent. It is cleared on failure so the next read tries again, while AlreadyExists
    // counts as registered.
    agentRegistered_ = true;
    const QVariant path = QVariant::fromValue(QDBusObjectPath(QLatin1String(BluezAgent::kPath)));
    call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("RegisterAgent"),
         {path, QLatin1String(BluezAgent::kCapability)}, kShortCallTimeoutMs,
         [this, path](const CallResult& result) {
             if (!result.ok() &&
                 result.errorName != QLatin1String("org.bluez.Error.AlreadyExists")) {
                 agentRegistered_ = false;
                 return;
             }
             // Without being the default agent, BlueZ asks another desktop agent
             // (if any) about pairings we start.
             call(QStringLiteral("/org/bluez"), kAgentManager,
                  QStringLiteral("RequestDefaultAgent"), {path}, kShortCallTimeoutMs, nullptr);
         });
}

// Emits removal for every known device and clears both maps. answer_ is left to the caller to set.
void BluezPlatform::forgetAll() {
    const QMap<QString, QVariantMap> previousDevices = devices_;
    adapters_.clear();
    devices_.clear();
    // Without BlueZ there is no device to connect to and no reading to trust;
    // those it still has come back when it does.
    for (const QVariantMap& device : previousDevices) {
        const QString address = device.value(QStringLiteral("Address")).toString();
        if (device.value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(address);
        }
        emit deviceRemoved(address);
    }
}

QString BluezPlatform::devicePath(const QString& address) const {
    if (address.isEmpty()) {
        // Needed because a device lacking Address reads as an empty string and would otherwise
        // match an empty address.
        return {};
    }
    QString anyAdapter;
    const QString adapter = adapterPath();
    // A device on the current adapter wins. Failing that, the first match in path order on any
    // other adapter is used; with no match at all, the result is empty.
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
        // When BlueZ reports PowerState, that alone decides, and only "off-blocked" counts as
        // blocked.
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
    // Each entry whose type file reads bluetooth is checked, values trimmed so "1\n" matches. Any
    // soft or hard block on any Bluetooth entry counts, and entries that cannot be read are
    // skipped.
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

FoundDevice BluezPlatform::deviceInfo(const QVariantMap& properties) const {
    FoundDevice device;
    device.name = optionalString(properties, QStringLiteral("Name"));
    device.address = optionalString(properties, QStringLiteral("Address"));
    // Set only when a reading exists; otherwise rssi keeps FoundDevice's default.
    if (properties.contains(QStringLiteral("RSSI"))) {
        device.rssi = numberValue(properties.value(QStringLiteral("RSSI")));
    }
    device.paired = properties.value(QStringLiteral("Paired")).toBool();
    device.connected = properties.value(QStringLiteral("Connected")).toBool();
    // A missing Class gives 0.
    device.deviceClass = properties.value(QStringLiteral("Class")).toUInt();
    device.icon = optionalString(properties, QStringLiteral("Icon"));
    return device;
}

PairingRequest BluezPlatform::describe(const QString& path) const {
    const QVariantMap properties = devices_.value(path);
    PairingRequest request;
    request.address = optionalString(properties, QStringLiteral("Address"));
    // Alias is preferred, then Name, then the address. An unknown path gives an empty request.
    request.name = optionalString(properties, QStringLiteral("Alias"));
    if (request.name.isEmpty()) {
        request.name = optionalString(properties, QStringLiteral("Name"));
    }
    if (request.name.isEmpty()) {
        request.name = request.address;
    }
    return request;
}

void BluezPlatform::reportDevice(const QString& path) {
    // Reports go only to a running session that has a callback.
    if (!activeDiscovery_ || !activeDiscovery_->running_ || !activeDiscovery_->deviceFound_) {
        return;
    }
    const QVariantMap& properties = devices_.find(path).value();
    // Only devices of the session's own adapter are reported.
    if (pathText(properties.value(QStringLiteral("Adapter"))) != activeDiscovery_->adapterPath_) {
        return;
    }
    activeDiscovery_->deviceFound_(deviceInfo(properties));
}

void BluezPlatform::setDeviceConnected(const QString& path, bool connected) {
    auto device = devices_.find(path);
    // Does nothing for an unknown device or an unchanged state, so repeated calls emit nothing
    // more.
    if (device == devices_.end() ||
        device->value(QStringLiteral("Connected")).toBool() == connected) {
        return;
    }
    device->insert(QStringLiteral("Connected"), connected);
    emit connectionChanged(device->value(QStringLiteral("Address")).toString());
    emit deviceChanged(deviceInfo(*device));
}

void BluezPlatform::onInterfacesAdded(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || !arguments.at(1).canConvert<QDBusArgument>()) {
        return;
    }
    const QString path = pathText(arguments.at(0));
    const Interfaces interfaces = readInterfaces(arguments.at(1).value<QDBusArgument>());
    if (interfaces.contains(kAdapter)) {
        // An object added again replaces its earlier entry.
        adapters_.insert(path, interfaces.value(kAdapter));
        emit stateChanged();
    }
    if (interfaces.contains(kDevice)) {
        devices_.insert(path, interfaces.value(kDevice));
        // A device that appears already connected also gets connectionChanged, as in applyObjects.
        if (devices_[path].value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(devices_[path].value(QStringLiteral("Address")).toString());
        }
        emit deviceChanged(deviceInfo(devices_[path]));
        reportDevice(path);
    }
}

void BluezPlatform::onInterfacesRemoved(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) {
        return;
    }
    const QString path = pathText(arguments.at(0));
    // Interfaces is the list of interface names removed. An unknown path is ignored.
    const QStringList interfaces = arguments.at(1).toStringList();
    if (interfaces.contains(kAdapter) && adapters_.remove(path) > 0) {
        emit stateChanged();
    }
    if (interfaces.contains(kDevice) && devices_.contains(path)) {
        const QVariantMap device = devices_.take(path);
        const QString address = device.value(QStringLiteral("Address")).toString();
        if (device.value(QStringLiteral("Connected")).toBool()) {
            emit connectionChanged(address);
        }
        emit deviceRemoved(address);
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
    // Taken from the message, since the subscription covers every object path.
    const QString path = message.path();

    if (interface == kAdapter) {
        auto adapter = adapters_.find(path);
        if (adapter == adapters_.end()) {
            return;
        }
        mergeProperties(*adapter, changed, invalidated);
        // Only these three adapter properties change the state shown, so an Alias change, for
        // example, is merged silently.
        for (const char* name : {"Powered", "PowerState", "Discovering"}) {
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
    // Emitted whenever Connected is among the changed values, even if it equals the stored value.
    if (changed.contains(QStringLiteral("Connected"))) {
        emit connectionChanged(device->value(QStringLiteral("Address")).toString());
    }
    emit deviceChanged(deviceInfo(*device));
    // A device seen again, or one that has just told its name, is a new report.
    if (changed.contains(QStringLiteral("RSSI")) || changed.contains(QStringLiteral("Name"))) {
        reportDevice(path);
    }
}

void BluezPlatform::onServiceOwnerChanged(const QString&, const QString&, const QString& newOwner) {
    // A registration dies with the daemon that held it, so it must be redone for the new owner.
    agentRegistered_ = false;
    bluezOwner_ = newOwner;
    if (newOwner.isEmpty()) {
        // BlueZ is gone, so the generation moves on to drop any read still in flight, and
        // everything known is forgotten.
        ++reloadGeneration_;
        answer_ = Answer::None;
        forgetAll();
        emit stateChanged();
    } else {
        // A new daemon: the full read also registers the agent again.
        reload();
    }
}

BluezDiscovery::BluezDiscovery(BluezPlatform& platform, QString adapterPath)
    : platform_(&platform), adapterPath_(std::move(adapterPath)) {}

BluezDiscovery::~BluezDiscovery() {
    *alive_ = false;
    stop();
}

void BluezDiscovery::start(CallDone done) {
    if (!platform_) {
        // With no platform to use as context, the queued answer runs on the application object.
        answerNoSuchDevice(QCoreApplication::instance(), done);
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    BluezPlatform* platform = platform_.data();
    const QString adapter = adapterPath_;
    // Two steps: limit discovery to Classic (bredr) devices, then start it.
    platform->call(
        adapter, kAdapter, QStringLiteral("SetDiscoveryFilter"),
        {QVariantMap{{QStringLiteral("Transport"), QStringLiteral("bredr")}}}, kShortCallTimeoutMs,
        [this, alive, platform, adapter, done](const CallResult& filtered) {
            // The session was destroyed while the filter call was pending, so nothing is done.
            if (alive.expired() || !*alive.lock()) {
                return;
            }
            if (!filtered.ok()) {
                done(filtered);
                return;
            }
            // Listening starts with the request: BlueZ may announce a device
            // before its reply to StartDiscovery has reached us.
            running_ = true;
            // Only one session gets reports at a time, and a newer start takes the pointer over.
            platform->activeDiscovery_ = this;
            platform->call(
                adapter, kAdapter, QStringLiteral("StartDiscovery"), {}, kShortCallTimeoutMs,
                [this, alive, platform, adapter, done](const CallResult& started) {
                    if (alive.expired() || !*alive.lock()) {
                        if (started.ok()) {
                            // Nobody wants this session any more.
                            platform->call(adapter, kAdapter, QStringLiteral("StopDiscovery"), {},
                                           kShortCallTimeoutMs, nullptr);
                        }
                        return;
                    }
                    // A failed start undoes the early listening, clearing activeDiscovery_ only
                    // while it still points here.
                    if (!started.ok()) {
                        running_ = false;
                        if (platform->activeDiscovery_ == this) {
                            platform->activeDiscovery_ = nullptr;
                        }
                    }
                    done(started);
                });
        });
}

void BluezDiscovery::stop() {
    // A session that is not running sends nothing, so a repeated stop, or a stop before start, has
    // no effect.
    if (!running_) {
        return;
    }
    running_ = false;
    // With no platform left, the session is only marked stopped.
    if (!platform_) {
        return;
    }
    // Cleared only if the pointer is still ours, so a newer session keeps its reports.
    if (platform_->activeDiscovery_ == this) {
        platform_->activeDiscovery_ = nullptr;
    }
    platform_->call(adapterPath_, kAdapter, QStringLiteral("StopDiscovery"), {},
                    kShortCallTimeoutMs, nullptr);
}

}  // namespace scoutel
