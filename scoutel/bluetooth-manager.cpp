/*
 * Turns the platform's Bluetooth signals (adapter state, device changes and removals, connection
 * changes, pairing requests) into a list model of printers, a localized status line and
 * change-notified properties, and logs what happens to a console stream. Scans deliver found
 * devices through queued calls into onDeviceFound, while pairing, connecting, disconnecting and
 * forgetting run asynchronous platform calls whose callbacks are kept only if the per-address
 * attempt number still matches. The handlers share the row model and a few per-address tables:
 * signal readings, attempts, pairing answers, connected and forgetting addresses, and devices
 * heard by scans. Status and property setters notify only on a real change, and console lines from
 * sayOnChange are written only when their text differs from the last one.
 */
#include "bluetooth-manager.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaEnum>
#include <QTimer>

#include "error-texts.h"
#include "texts.h"

namespace scoutel {

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Reads the key through Qt's meta-object data, so Enum must be registered with Qt's enum macros; a
// value with no key gives an empty text.
template <typename Enum>
QString enumKey(Enum value) {
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

// For example PoweredOn, powered on and available gives "adapter: PoweredOn, powered true,
// available true".
QString adapterLine(Bluetooth::AdapterState state, bool poweredOn, bool available) {
    return QStringLiteral("adapter: %1, powered %2, available %3")
        .arg(enumKey(state), boolText(poweredOn), boolText(available));
}

// Only PoweredOn counts; every other adapter state, including an unknown one, reads as off.
bool isPoweredOn(Bluetooth::AdapterState state) {
    return state == Bluetooth::AdapterState::PoweredOn;
}

// The Classic class of device keeps its major class in bits 8 to 12; 6 is
// "imaging", which printers report.
bool isPrinter(const FoundDevice& device) {
    // For example a class of 0x060680 shifts to 0x0606, whose low five bits are 6, so it is a
    // printer; a device whose class says otherwise still passes if its icon name is "printer".
    return ((device.deviceClass >> 8) & 0x1f) == 6 || device.icon == QLatin1String("printer");
}

}  // namespace

// The row model is parented to the manager and is handed the platform and the shared
// signal-reading table, which the manager fills and empties as devices are heard or lost.
BluetoothManager::BluetoothManager(BluetoothPlatform& platform, QStringList modelNames,
                                   std::ostream& console, QObject* parent)
    : QObject(parent),
      platform_(platform),
      console_(console),
      modelNames_(std::move(modelNames)),
      discoveredDevices_(new DeviceListModel(platform, deviceRSSI_, this)),
      statusMessage_(localizedText("ready")) {
    // Every platform event lands in a handler that edits rows and status.
    connect(&platform_, &BluetoothPlatform::stateChanged, this,
            &BluetoothManager::onAdapterStateChanged);
    connect(&platform_, &BluetoothPlatform::deviceChanged, this,
            &BluetoothManager::onDeviceChanged);
    connect(&platform_, &BluetoothPlatform::deviceRemoved, this,
            &BluetoothManager::onDeviceRemoved);
    connect(&platform_, &BluetoothPlatform::connectionChanged, this,
            &BluetoothManager::onConnectionChanged);
    connect(&platform_, &BluetoothPlatform::pairingRequested, this,
            [this](const PairingRequest& request) {
                // Asked is recorded only over NotAsked, so a repeated request does not undo an
                // Answered or Refused choice that failRow later reads; a NoRequest still replaces
                // the stored request and notifies.
                if (request.kind != Bluetooth::PairingKind::NoRequest &&
                    pairingAnswers_.value(request.address) == PairingAnswer::NotAsked) {
                    pairingAnswers_.insert(request.address, PairingAnswer::Asked);
                }
                pairingRequest_ = request;
                emit pairingRequestChanged();
            });
    // Paired or connected devices the system already knows appear before any scan runs.
    listKnownDevices();
    // Inside this delayed call refreshAdapterState only queues its work, so checkPermission runs
    // first and sets the authorized flag and clears the remembered adapter status before the
    // queued part applies them.
    QTimer::singleShot(kFirstRefreshDelayMs, this, [this] {
        refreshAdapterState();
        checkPermission();
    });
}

BluetoothManager::~BluetoothManager() = default;

bool BluetoothManager::accepts(const FoundDevice& device) const {
    // A device with no name yet is matched under the localized placeholder text, so a model prefix
    // can still accept it.
    const QString name = device.name.isNull() ? localizedText("resolving_name") : device.name;
    for (const QString& prefix : modelNames_) {
        // Case-insensitive prefix match: a device named "mirelo lt-400 b" passes the prefix
        // "Mirelo".
        if (name.startsWith(prefix, Qt::CaseInsensitive)) {
            return true;
        }
    }
    // The general printer test is a fallback only while all printers are shown.
    return showAllPrinters_ && isPrinter(device);
}

void BluetoothManager::setShowAllPrinters(bool value) {
    if (showAllPrinters_ == value) {
        return;
    }
    showAllPrinters_ = value;
    emit showAllPrintersChanged();
    if (value) {
        listKnownDevices();
        // What scans already heard passes the wider filter now, without
        // waiting for the next scan.
        for (const HeardDevice& heard : std::as_const(heard_)) {
            // heard_ holds only devices heard with an address at or above the minimum signal, so
            // such rows are added without a new reading.
            if (discoveredDevices_->rowOf(heard.device.address) < 0 && accepts(heard.device)) {
                DiscoveredDevice listed;
                listed.name = heard.device.name;
                listed.address = heard.device.address;
                listed.lastHeard = heard.when;
                discoveredDevices_->append(listed);
            }
        }
        return;
    }
    // Back to the model list: rows it does not name go, unless in use.
    const QList<FoundDevice> known = platform_.knownDevices();
    // Walking from the last row down keeps the rows still to be visited at their indices when one
    // is removed.
    for (int row = discoveredDevices_->count() - 1; row >= 0; --row) {
        const DiscoveredDevice& listed = discoveredDevices_->devices().at(row);
        FoundDevice device;
        device.name = listed.name;
        device.address = listed.address;
        // A synthetic device with only name and address is tested; with the wider filter now off,
        // only the model prefixes can accept it, while rows in the middle of an action or
        // connected are kept regardless.
        if (accepts(device) || listed.state == Bluetooth::RowState::Pairing ||
            listed.state == Bluetooth::RowState::Connecting ||
            (!listed.address.isNull() && platform_.isConnected(listed.address))) {
            continue;
        }
        discoveredDevices_->remove(row);
    }
}

void BluetoothManager::checkPermission() {
    // Unknown changes no authorized flag; Blocked and Denied clear it; Allowed sets it.
    switch (platform_.permission()) {
        case Bluetooth::Permission::Unknown:
            setStatusKey("bluetooth_permission_request");

            break;
        case Bluetooth::Permission::Blocked:
            setAuthorized(false);
            setStatusKey("bluetooth_permission_restricted");

            break;
        case Bluetooth::Permission::Denied:
            setAuthorized(false);
            setStatusKey("bluetooth_permission_denied");

            break;
        case Bluetooth::Permission::Allowed:
            setAuthorized(true);
            sayOnChange(permissionSaid_,
                        QStringLiteral("permission: ") + enumKey(platform_.permission()));
            // Allowed returns before the adapter status is forgotten, so an unchanged adapter
            // status is not written again.
            return;
    }
    sayOnChange(permissionSaid_, QStringLiteral("permission: ") + enumKey(platform_.permission()));
    // Forgetting the last adapter key makes the next applyAdapterState write its status even when
    // the key is the same, replacing the permission text set above.
    adapterStatus_.clear();
}

void BluetoothManager::applyAdapterState(bool available, bool authorized,
                                         Bluetooth::Permission permission,
                                         Bluetooth::AdapterState state) {
    setPermission(permission);
    // A refusal by the bus policy and a blocked radio are not an adapter the
    // user switched off: each has its own words, and its own way on.
    const char* key = "bluetooth_status_off";
    // The branches run in priority order: unavailable with Denied permission and a NoAdapter state
    // gives "bluetooth_permission_denied", not "bluetooth_no_adapter"; an unavailable adapter
    // matching none of them stays "bluetooth_status_off".
    if (available && authorized) {
        key = "bluetooth_status_on";
    } else if (available) {
        key = "bluetooth_permission_required";
    } else if (permission == Bluetooth::Permission::Denied ||
               state == Bluetooth::AdapterState::AccessDenied) {
        key = "bluetooth_permission_denied";
    } else if (permission == Bluetooth::Permission::Blocked) {
        key = "bluetooth_permission_restricted";
    } else if (state == Bluetooth::AdapterState::ServiceMissing) {
        key = "bluetooth_service_missing";
    } else if (state == Bluetooth::AdapterState::NoAdapter) {
        key = "bluetooth_no_adapter";
    }
    // Only a change of the adapter's state is news; repeating it would wipe
    // what the user's last action said.
    if (adapterStatus_ != key) {
        adapterStatus_ = key;
        setStatusKey(key);
    }
}

void BluetoothManager::refreshAdapterState() {
    // Read now, apply on the next turn of the main loop.
    const bool classicOn = platform_.isPoweredOn();
    const Bluetooth::AdapterState state = platform_.adapterState();
    QMetaObject::invokeMethod(
        this,
        [this, classicOn, state] {
            const bool available = classicOn || isPoweredOn(state);
            setBluetoothAvailable(available);
            setAdapterState(state);
            // When the adapter is unavailable the authorized flag plays no part in choosing the
            // key, so true is passed; when available the last flag set by checkPermission decides.
            applyAdapterState(available, isAuthorized_ || !available, platform_.permission(),
                              state);
            sayOnChange(adapterSaid_, adapterLine(state, classicOn, available));
        },
        Qt::QueuedConnection);
}

void BluetoothManager::onAdapterStateChanged() {
    // The adapter state property is updated at once, while the queued part reads the state again
    // and uses the classic power flag captured here.
    setAdapterState(platform_.adapterState());
    const bool classicOn = platform_.isPoweredOn();
    QMetaObject::invokeMethod(
        this,
        [this, classicOn] {
            const Bluetooth::AdapterState state = platform_.adapterState();
            const bool available = classicOn || isPoweredOn(state);
            setBluetoothAvailable(available);
            const Bluetooth::Permission permission = platform_.permission();
            // Here authorization follows the permission alone, unlike refreshAdapterState, which
            // keeps the earlier flag.
            const bool authorized = permission == Bluetooth::Permission::Allowed;
            setAuthorized(authorized);
            applyAdapterState(available, authorized, permission, state);
            // Only the flag drops, not the scan generation; a pending stop timer then finds
            // scanning off and does nothing.
            if (!available) {
                // The discovery object stays; the adapter going off ends it anyway.
                setScanning(false);
            }
            // Devices the system knows are merged again, since the new state may bring paired
            // devices back.
            listKnownDevices();
            sayOnChange(adapterSaid_, adapterLine(state, classicOn, available));
            sayOnChange(permissionSaid_, QStringLiteral("permission: ") + enumKey(permission));
        },
        Qt::QueuedConnection);
}

void BluetoothManager::startScanning() {
    // The checks run in order: already scanning, a connection in progress, adapter off, then
    // permission, each leaving its own status except the first.
    if (isScanning_) {
        return;
    }
    if (isConnecting_) {
        // A discovery slows paging down and is not what the user waits for;
        // the click is refused, not kept for later.
        setStatusKey("scan_refused_connecting");
        return;
    }
    if (!platform_.isPoweredOn() && !isPoweredOn(platform_.adapterState())) {
        setStatusKey("bluetooth_status_off");
        return;
    }
    if (platform_.permission() != Bluetooth::Permission::Allowed) {
        setStatusKey("bluetooth_permission_required");
        return;
    }
    // The flag goes up before the discovery exists so the start callback's check that scanning is
    // still on holds.
    setScanning(true);
    setStatusKey("scanning_for_devices");

    discovery_ = platform_.createDiscovery();
    // The platform can give no discovery object, which is reported as having no adapter.
    if (!discovery_) {
        setScanning(false);
        setStatusKey("scan_start_failed");
        say(QStringLiteral("scan could not start: no adapter"));
        return;
    }
    discovery_->setDeviceFound([this](const FoundDevice& device) {
        // Found devices are copied and handed to the main loop, so onDeviceFound always runs on
        // the manager's thread.
        QMetaObject::invokeMethod(
            this, [this, device] { onDeviceFound(device); }, Qt::QueuedConnection);
    });
    // Each start and each stop raise the generation; for example a stop timer armed by generation
    // 1, after a stop (2) and a new start (3), compares 1 with 3 and leaves the new scan running.
    const int generation = ++scanGeneration_;
    discovery_->start([this, generation](const CallResult& result) {
        // A start reply after a stop or a newer start is dropped.
        if (generation != scanGeneration_ || !isScanning_) {
            return;
        }
        if (result.ok()) {
            say(QStringLiteral("scan started"));
            QTimer::singleShot(kScanDurationMs, this, [this, generation] {
                if (generation == scanGeneration_) {
                    stopScanning();
                }
            });
            return;
        }
        // On a failed start the discovery object is dropped and the status shows the platform's
        // error text.
        discovery_.reset();
        setScanning(false);
        setStatusMessage(formatText(localizedText("scan_start_failed"), errorText(result)));
        say(QStringLiteral("scan could not start: ") + result.errorName);
    });
}

void BluetoothManager::stopScanning() {
    if (!isScanning_) {
        return;
    }
    // Raising the generation first makes a pending start reply or stop timer of this scan do
    // nothing.
    ++scanGeneration_;
    setScanning(false);
    if (discovery_) {
        discovery_->stop();
        discovery_.reset();
    }
    // The closing status depends on whether any row is listed, including rows added before this
    // scan.
    setStatusKey(discoveredDevices_->count() > 0 ? "scan_complete" : "no_devices_found");
    // hasScanned_ goes true once and is never set back here.
    if (!hasScanned_) {
        hasScanned_ = true;
        emit hasScannedChanged();
    }
    say(QStringLiteral("scan stopped"));
}

void BluetoothManager::onDeviceFound(const FoundDevice& device) {
    const QString address =
        device.address.isNull() ? QStringLiteral("unknown_address") : device.address;
    // Every report is logged, before any filtering, e.g. heard A1 "Mirelo LT-400" at -60 dBm.
    say(QStringLiteral("heard %1 \"%2\" %3")
            .arg(address, device.name.isNull() ? QStringLiteral("(no name yet)") : device.name,
                 device.rssi ? QStringLiteral("at %1 dBm").arg(*device.rssi)
                             : QStringLiteral("without a reading")));
    // A report without a reading neither updates nor adds a row.
    if (!device.rssi) {
        return;
    }
    const int rssi = *device.rssi;
    if (rssi >= kMinimumRSSI && !device.address.isNull()) {
        // Only reports at or above the minimum with an address are kept for a later widening of
        // the filter.
        heard_.insert(device.address, HeardDevice{device, QDateTime::currentDateTime()});
    }
    const int row = discoveredDevices_->rowOf(device.address);
    // A listed row is refreshed even below the minimum signal; only new rows must pass the minimum
    // and the filter.
    if (row >= 0) {
        // A listed device heard again: its signal follows, and it is there.
        deviceRSSI_.insert(address, rssi);
        DiscoveredDevice listed = discoveredDevices_->devices().at(row);
        listed.present = true;
        listed.lastHeard = QDateTime::currentDateTime();
        if (!device.name.isNull()) {
            listed.name = device.name;
        }
        discoveredDevices_->update(row, listed);
        return;
    }
    if (rssi < kMinimumRSSI || !accepts(device)) {
        return;
    }
    deviceRSSI_.insert(address, rssi);
    DiscoveredDevice listed;
    listed.name = device.name;
    listed.address = device.address;
    listed.lastHeard = QDateTime::currentDateTime();
    discoveredDevices_->append(listed);
}

void BluetoothManager::onDeviceChanged(const FoundDevice& device) {
    // isEmpty covers a null address too.
    if (device.address.isEmpty()) {
        return;
    }
    const int row = discoveredDevices_->rowOf(device.address);
    if (row < 0) {
        // A device not yet listed is added only if paired or connected and accepted; a new row
        // gets a last-heard time only when a reading came with it.
        if ((device.paired || device.connected) && accepts(device)) {
            DiscoveredDevice listed;
            listed.name = device.name;
            listed.address = device.address;
            if (device.rssi) {
                deviceRSSI_.insert(device.address, *device.rssi);
                listed.lastHeard = QDateTime::currentDateTime();
            }
            discoveredDevices_->append(listed);
        }
        return;
    }
    DiscoveredDevice listed = discoveredDevices_->devices().at(row);
    if (!device.name.isNull()) {
        listed.name = device.name;
    }
    listed.present = true;
    // BlueZ drops every reading when a discovery ends, and has none for a
    // device it only remembers: that is no reading, not a weak one. When the
    // device was last heard stays.
    if (device.rssi) {
        deviceRSSI_.insert(device.address, *device.rssi);
        listed.lastHeard = QDateTime::currentDateTime();
    } else {
        deviceRSSI_.remove(device.address);
    }
    discoveredDevices_->update(row, listed);
}

void BluetoothManager::onDeviceRemoved(const QString& address) {
    const int row = discoveredDevices_->rowOf(address);
    if (row < 0) {
        return;
    }
    deviceRSSI_.remove(address);
    connected_.remove(address);
    DiscoveredDevice listed = discoveredDevices_->devices().at(row);
    // An invalid last-heard time means the row came only from the system's known devices.
    if (!listed.lastHeard.isValid() || forgetting_.contains(address)) {
        // Forgotten by the user, or only remembered and never heard here:
        // nothing left to show.
        discoveredDevices_->remove(row);
        updateConnecting();
        return;
    }
    // Heard by a scan: the person may still look for it, but it cannot be
    // reached until a scan finds it again.
    attempts_.remove(address);
    listed.present = false;
    listed.state = Bluetooth::RowState::Idle;
    listed.errorText.clear();
    discoveredDevices_->update(row, listed);
    updateConnecting();
}

void BluetoothManager::clearList() {
    for (int row = discoveredDevices_->count() - 1; row >= 0; --row) {
        const DiscoveredDevice& listed = discoveredDevices_->devices().at(row);
        // A row survives if it is pairing or connecting, or is present and the platform reports it
        // paired or connected.
        const bool kept =
            listed.state == Bluetooth::RowState::Pairing ||
            listed.state == Bluetooth::RowState::Connecting ||
            (listed.present && !listed.address.isNull() &&
             (platform_.isPaired(listed.address) || platform_.isConnected(listed.address)));
        if (!kept) {
            deviceRSSI_.remove(listed.address.isNull() ? QStringLiteral("unknown_address")
                                                       : listed.address);
            discoveredDevices_->remove(row);
        }
    }
}

void BluetoothManager::listKnownDevices() {
    // Going through onDeviceChanged applies the same add and update rules to known devices as to
    // live changes.
    for (const FoundDevice& device : platform_.knownDevices()) {
        onDeviceChanged(device);
    }
}

void BluetoothManager::connectDevice(int index) {
    if (index < 0 || index >= discoveredDevices_->count()) {
        return;
    }
    // The row is copied, since the calls below change the model.
    const DiscoveredDevice device = discoveredDevices_->devices().at(index);
    // A row the system no longer knows cannot be reached; a scan brings it back.
    if (!device.present || device.state == Bluetooth::RowState::Pairing ||
        device.state == Bluetooth::RowState::Connecting || platform_.isConnected(device.address)) {
        return;
    }
    if (isScanning_) {
        // Paging while inquiring is slow and unreliable; the list stays.
        stopScanning();
    }
    // A fresh attempt number replaces any older one for this address, so older replies fail
    // isCurrent.
    const int attempt = ++nextAttempt_;
    attempts_.insert(device.address, attempt);
    // The answer starts at NotAsked so a pairing request during this attempt can mark it Asked and
    // failRow can tell whether a code was asked for.
    pairingAnswers_.insert(device.address, PairingAnswer::NotAsked);
    // A device already paired skips straight to opening the connection under the same attempt.
    if (platform_.isPaired(device.address)) {
        connectPaired(device.address, attempt);
        return;
    }
    setRowState(device.address, Bluetooth::RowState::Pairing);
    setStatusMessage(formatText(localizedText("pairing_with"), displayName(device.address)));
    platform_.pairDevice(device.address, [this, address = device.address,
                                          attempt](const CallResult& result) {
        if (!isCurrent(address, attempt)) {
            return;
        }
        say(result.ok() ? QStringLiteral("paired ") + address
                        : QStringLiteral("pairing %1 failed: %2").arg(address, result.errorName));
        if (!result.ok()) {
            failRow(address, result, "pair_status_failed", false);
            return;
        }
        connectPaired(address, attempt);
    });
}

void BluetoothManager::connectPaired(const QString& address, int attempt) {
    setRowState(address, Bluetooth::RowState::Connecting);
    setStatusMessage(formatText(localizedText("connecting_to"), displayName(address)));
    platform_.openConnection(address, [this, address, attempt](const CallResult& result) {
        if (!isCurrent(address, attempt)) {
            return;
        }
        say(result.ok()
                ? QStringLiteral("connected ") + address
                : QStringLiteral("connecting %1 failed: %2").arg(address, result.errorName));
        if (!result.ok()) {
            failRow(address, result, "connect_status_failed", true);
            return;
        }
        // On success the attempt and pairing answer are dropped, the address is counted as
        // connected, and the status names every connected row.
        attempts_.remove(address);
        pairingAnswers_.remove(address);
        connected_.insert(address);
        setRowState(address, Bluetooth::RowState::Idle);
        sayConnected();
    });
}

void BluetoothManager::failRow(const QString& address, const CallResult& result,
                               const char* statusKey, bool connecting) {
    attempts_.remove(address);
    // take removes the answer, so the next attempt starts without it.
    const PairingAnswer answer = pairingAnswers_.take(address);
    if (answer == PairingAnswer::Refused) {
        // The user said no: that is their choice, not a failure to show in red.
        setRowState(address, Bluetooth::RowState::Idle);
        setStatusMessage(formatText(localizedText("pairing_refused"), displayName(address)));
        return;
    }
    QString sentence = errorText(result);
    // Only authentication failures get the special wording; every other failure shows the
    // platform's error text.
    if (isAuthenticationFailure(result)) {
        if (answer == PairingAnswer::Answered) {
            // BlueZ reports a mistyped code in several ways, "cancelled" among them.
            sentence = localizedText("error_wrong_code");
        } else if (answer == PairingAnswer::NotAsked && connecting &&
                   result.errorName != QLatin1String("org.bluez.Error.AuthenticationCanceled")) {
            // A paired printer that refuses the link without asking for a
            // code has lost its half of the pairing.
            sentence = localizedText("error_pairing_lost");
        }
    }
    setRowState(address, Bluetooth::RowState::Failed, sentence);
    setStatusMessage(formatText(localizedText(statusKey), displayName(address)));
}

bool BluetoothManager::isCurrent(const QString& address, int attempt) const {
    // An address without an attempt reads as -1, so replies for cancelled, removed or finished
    // attempts are ignored.
    return attempts_.value(address, -1) == attempt;
}

void BluetoothManager::cancelConnect(int index) {
    if (index < 0 || index >= discoveredDevices_->count()) {
        return;
    }
    const DiscoveredDevice device = discoveredDevices_->devices().at(index);
    if (device.state != Bluetooth::RowState::Pairing &&
        device.state != Bluetooth::RowState::Connecting) {
        return;
    }
    // Removing the attempt first makes the pending pair or connect reply do nothing when it
    // arrives.
    attempts_.remove(device.address);
    platform_.cancelConnection(device.address);
    // An open pairing request for this device is refused too, so its dialog does not wait on a
    // cancelled attempt.
    if (pairingRequest_.kind != Bluetooth::PairingKind::NoRequest &&
        pairingRequest_.address == device.address) {
        platform_.rejectPairingRequest();
    }
    setRowState(device.address, Bluetooth::RowState::Idle);
    setStatusMessage(formatText(localizedText("connect_canceled"), displayName(device.address)));
}

void BluetoothManager::disconnectDevice(int index) {
    if (index < 0 || index >= discoveredDevices_->count()) {
        return;
    }
    const QString address = discoveredDevices_->devices().at(index).address;
    // The new attempt supersedes any pending one and also makes onConnectionChanged ignore the
    // link change while the close is in flight.
    const int attempt = ++nextAttempt_;
    attempts_.insert(address, attempt);
    setRowState(address, Bluetooth::RowState::Idle);
    platform_.closeConnection(address, [this, address, attempt](const CallResult& result) {
        if (!isCurrent(address, attempt)) {
            return;
        }
        attempts_.remove(address);
        if (!result.ok()) {
            failRow(address, result, "disconnect_failed", false);
            return;
        }
        connected_.remove(address);
        // With no connection left the status says disconnected; otherwise it lists those still
        // connected.
        if (connected_.isEmpty()) {
            setStatusKey("connect_status_disconnected");
        } else {
            sayConnected();
        }
    });
}

void BluetoothManager::forgetDevice(int index) {
    if (index < 0 || index >= discoveredDevices_->count()) {
        return;
    }
    const DiscoveredDevice device = discoveredDevices_->devices().at(index);
    if (device.state == Bluetooth::RowState::Pairing ||
        device.state == Bluetooth::RowState::Connecting) {
        // A busy row is cancelled first, so its pending reply cannot land after the forget.
        cancelConnect(index);
    }
    // The name is taken now, while the row still exists for displayName.
    const QString name = displayName(device.address);
    const int attempt = ++nextAttempt_;
    attempts_.insert(device.address, attempt);
    // While the address is being forgotten, onDeviceRemoved drops its row even if a scan heard it.
    forgetting_.insert(device.address);
    platform_.removeDevice(
        device.address, [this, address = device.address, attempt, name](const CallResult& result) {
            // The marker is cleared before the attempt check, so even a superseded reply does not
            // leave it behind.
            forgetting_.remove(address);
            if (!isCurrent(address, attempt)) {
                return;
            }
            attempts_.remove(address);
            if (!result.ok()) {
                failRow(address, result, "forget_failed", false);
                return;
            }
            // BlueZ says so too; the row goes now either way.
            discoveredDevices_->remove(discoveredDevices_->rowOf(address));
            deviceRSSI_.remove(address);
            setStatusMessage(formatText(localizedText("device_forgotten"), name));
        });
}

void BluetoothManager::onConnectionChanged(const QString& address) {
    const bool now = platform_.isConnected(address);
    // Nothing is done while an attempt for the address runs, or when the connected set already
    // agrees with the platform.
    if (attempts_.contains(address) || connected_.contains(address) == now) {
        // The user's own action says how it ended when it does.
        return;
    }
    // A link the platform reports open without an action from here is counted and announced.
    if (now) {
        connected_.insert(address);
        sayConnected();
        return;
    }
    // The printer or the system ended the link: the status line must not go
    // on claiming it.
    connected_.remove(address);
    setStatusMessage(formatText(localizedText("connection_lost"), displayName(address)));
}

void BluetoothManager::sayConnected() {
    QStringList names;
    // Names follow row order, and a connected address with no row is left out.
    for (const DiscoveredDevice& device : discoveredDevices_->devices()) {
        if (connected_.contains(device.address)) {
            names.append(displayName(device.address));
        }
    }
    // With no connected row the status keeps its current text; an English locale joins names like
    // "A, B and C".
    if (!names.isEmpty()) {
        setStatusMessage(formatText(localizedText("connect_status_connected"),
                                    QLocale().createSeparatedList(names)));
    }
}

void BluetoothManager::turnOn() {
    // Only a failure is reported here; a success changes no status in this method.
    platform_.setPowered(true, [this](const CallResult& result) {
        if (!result.ok()) {
            setStatusMessage(formatText(localizedText("turn_on_failed"), errorText(result)));
        }
    });
}

void BluetoothManager::turnOff() {
    // A running scan is stopped first, so its row count and stop status are settled before power
    // goes off.
    if (isScanning_) {
        stopScanning();
    }
    platform_.setPowered(false, [this](const CallResult& result) {
        if (!result.ok()) {
            setStatusMessage(formatText(localizedText("turn_off_failed"), errorText(result)));
        }
    });
}

void BluetoothManager::checkAgain() {
    // Only asks the platform to refresh; any result arrives through its signals.
    platform_.refresh();
}

void BluetoothManager::setPermission(Bluetooth::Permission value) {
    if (permission_ != value) {
        permission_ = value;
        emit permissionChanged();
    }
}

void BluetoothManager::answerPairing(const QString& text) {
    if (pairingRequest_.kind != Bluetooth::PairingKind::NoRequest) {
        // Answered lets failRow read a later authentication failure as a mistyped code.
        pairingAnswers_.insert(pairingRequest_.address, PairingAnswer::Answered);
    }
    platform_.answerPairingRequest(text);
}

void BluetoothManager::rejectPairing() {
    if (pairingRequest_.kind != Bluetooth::PairingKind::NoRequest) {
        // Refused makes failRow show the row idle with a refusal notice instead of an error.
        pairingAnswers_.insert(pairingRequest_.address, PairingAnswer::Refused);
    }
    platform_.rejectPairingRequest();
}

void BluetoothManager::setRowState(const QString& address, Bluetooth::RowState state,
                                   const QString& errorText) {
    // The error text is overwritten every time, so a state change without text clears the old
    // error.
    const int row = discoveredDevices_->rowOf(address);
    if (row >= 0) {
        DiscoveredDevice device = discoveredDevices_->devices().at(row);
        device.state = state;
        device.errorText = errorText;
        discoveredDevices_->update(row, device);
    }
    // The connecting flag is recounted even when the address has no row.
    updateConnecting();
}

QString BluetoothManager::displayName(const QString& address) const {
    const int row = discoveredDevices_->rowOf(address);
    const QString name = row >= 0 ? discoveredDevices_->devices().at(row).name : QString();
    // Both an unlisted address and a row with no name yet give the localized unknown-device text.
    return name.isNull() ? localizedText("device_unknown") : name;
}

void BluetoothManager::updateConnecting() {
    bool connecting = false;
    // The flag is true while any row is pairing or connecting; startScanning refuses to scan while
    // it is set.
    for (const DiscoveredDevice& device : discoveredDevices_->devices()) {
        connecting = connecting || device.state == Bluetooth::RowState::Pairing ||
                     device.state == Bluetooth::RowState::Connecting;
    }
    if (connecting != isConnecting_) {
        isConnecting_ = connecting;
        emit isConnectingChanged();
    }
}

void BluetoothManager::setScanning(bool value) {
    if (isScanning_ != value) {
        isScanning_ = value;
        emit isScanningChanged();
    }
}

void BluetoothManager::setAdapterState(Bluetooth::AdapterState value) {
    if (adapterState_ != value) {
        adapterState_ = value;
        emit adapterStateChanged();
    }
}

// Setting the same text twice emits nothing, which is why applyAdapterState must forget its key to
// repeat a status.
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

// last is the caller's remembered line, one per topic (adapter or permission), so each topic is
// deduplicated on its own.
void BluetoothManager::sayOnChange(QString& last, const QString& line) {
    if (last != line) {
        last = line;
        say(line);
    }
}

void BluetoothManager::say(const QString& line) {
    // std::endl flushes, so each line reaches the stream at once.
    console_ << line.toStdString() << std::endl;
}

}  // namespace scoutel
