/*
 * Tests BluetoothManager against FakeBluetoothPlatform, covering these areas: - scanning -
 * filtering heard devices by name prefix, signal and class - keeping listed rows present or absent
 * as BlueZ reports changes - connecting, pairing, disconnecting and forgetting, with the status
 * and row text each outcome gives. The manager answers most platform events on a later turn of the
 * event loop. Tests therefore act, then call settle() before checking, and several check the state
 * in between to prove the work was deferred. Console output is compared line by line and cleared
 * at chosen points. Tests that read sentences install English through English; the others compare
 * status keys such as scanning_for_devices.
 */
#include "bluetooth-manager.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include <sstream>

#include "tests/scoutel/fake-bluetooth-platform.h"
#include "texts.h"

namespace scoutel {
namespace {

using test::FakeBluetoothPlatform;

// Runs the main loop until the queued work posted so far has run.
void settle() {
    // Two passes: work queued by handlers in the first pass runs in the second. Anything queued
    // deeper stays pending, which is why some tests settle twice.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Splits on newlines and drops empty pieces, so the trailing newline adds nothing and an empty
// console gives an empty list.
QStringList linesOf(const std::ostringstream& console) {
    return QString::fromStdString(console.str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList addressesOf(const BluetoothManager& manager) {
    QStringList addresses;
    for (const DiscoveredDevice& device : manager.discoveredDevices()->devices()) {
        addresses.append(device.address.isNull() ? QStringLiteral("<none>") : device.address);
    }
    return addresses;
}

const QString kFirst = QStringLiteral("AA:00:00:00:00:01");
const QString kSecond = QStringLiteral("AA:00:00:00:00:02");

// Builds a FoundDevice with rssi left at its default. Tests use it for remembered devices and for
// reports without a reading.
FoundDevice known(const QString& name, const QString& address, bool paired,
                  unsigned deviceClass = 0, const QString& icon = {}) {
    FoundDevice device;
    device.name = name;
    device.address = address;
    device.paired = paired;
    device.deviceClass = deviceClass;
    device.icon = icon;
    return device;
}

// Member order matters: manager is initialised from platform and console, so those two are
// declared first. Its prefixes are "Corvina" and "LX-".
class BluetoothManagerTest : public ::testing::Test {
  protected:
    // The manager reads the adapter and permission half a second after its start;
    // wait for that so it does not land in the middle of a test.
    void SetUp() override {
        // Fails the test if availability does not show within 3 s. The console is cleared
        // afterwards so the start-up reading is not counted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isBluetoothAvailable(); }, 3000));
        console.str({});
    }

    // Starts a scan, waits for the system's answer and clears the console, so a
    // test sees only what follows.
    void startScan() {
        // Scanning is checked before settling because the flag is set when the manager asks, not
        // when the system answers.
        manager.startScanning();
        ASSERT_TRUE(manager.isScanning());
        settle();
        console.str({});
    }

    void report(const QString& name, const QString& address, std::optional<int> rssi) {
        platform.report(name, address, rssi);
        settle();
    }

    // Lists two paired printers found by a scan.
    void listTwo() {
        // Both addresses are paired, so connecting either one goes straight to a connect with no
        // pairing step.
        platform.paired = {kFirst, kSecond};
        startScan();
        report(QStringLiteral("Corvina 1"), kFirst, -60);
        report(QStringLiteral("LX-2"), kSecond, -60);
        manager.stopScanning();
        // Both names match a prefix and both readings are above -90 dBm, so exactly two rows
        // result.
        ASSERT_EQ(manager.discoveredDevices()->count(), 2);
        console.str({});
    }

    // StateRole holds the RowState as an int.
    Bluetooth::RowState stateOf(int row) const {
        return static_cast<Bluetooth::RowState>(role(row, DeviceListModel::StateRole).toInt());
    }

    QVariant role(int row, DeviceListModel::Role role) const {
        return manager.discoveredDevices()->data(manager.discoveredDevices()->index(row), role);
    }

    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager{platform, {QStringLiteral("Corvina"), QStringLiteral("LX-")}, console};
};

// The English texts and the English way of listing names, for tests that
// read sentences.
class English {
  public:
    // previous_ is declared before translator_, so it is built first and captures the default
    // locale before the body replaces it. installTranslations gives null when loading fails, and
    // loaded() reports that.
    English() : translator_(installTranslations(*QCoreApplication::instance(), QLocale("en"))) {
        QLocale::setDefault(QLocale(QLocale::English));
    }
    // Restores the earlier locale, then removes the translator from the application before
    // deleting it.
    ~English() {
        QLocale::setDefault(previous_);
        QCoreApplication::removeTranslator(translator_);
        delete translator_;
    }
    bool loaded() const { return translator_ != nullptr; }

  private:
    QLocale previous_;
    QTranslator* translator_;
};

// powered and state are what the platform reports. available, status and lines are what the
// manager should show one loop turn after a refresh.
struct RefreshCase {
    bool powered;
    Bluetooth::AdapterState state;
    bool available;
    const char* status;
    QStringList lines;
};

class RefreshAdapterStateTest : public ::testing::TestWithParam<RefreshCase> {};

// Uses a fresh manager whose status still reads "ready". The first check therefore proves the
// refresh is applied on the next loop turn, not during the call.
TEST_P(RefreshAdapterStateTest, AppliesAdapterStateOnTheNextLoopTurn) {
    const RefreshCase& c = GetParam();
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {}, console);
    platform.powered = c.powered;
    platform.state = c.state;

    manager.refreshAdapterState();
    EXPECT_EQ(manager.statusMessage(), "ready") << "applied later, not during the call";
    settle();
    EXPECT_EQ(manager.isBluetoothAvailable(), c.available);
    EXPECT_EQ(manager.adapterState(), c.state);
    EXPECT_EQ(manager.statusMessage(), c.status);
    // A refresh leaves permission unauthorised. That is why an available adapter still shows
    // bluetooth_permission_required.
    EXPECT_FALSE(manager.isAuthorized());
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(linesOf(console), c.lines);

    // A second refresh with the same readings must add no console line.
    manager.refreshAdapterState();
    settle();
    EXPECT_EQ(linesOf(console), c.lines) << "an unchanged adapter is not reported again";
}

// Available means powered or PoweredOn. The first two cases are available with only one of the two
// true; the third has neither. With the adapter unavailable the status tells why: off, no adapter,
// or service missing.
INSTANTIATE_TEST_SUITE_P(
    Adapter, RefreshAdapterStateTest,
    ::testing::Values(RefreshCase{true,
                                  Bluetooth::AdapterState::PoweredOff,
                                  true,
                                  "bluetooth_permission_required",
                                  {"adapter: PoweredOff, powered true, available true"}},
                      RefreshCase{false,
                                  Bluetooth::AdapterState::PoweredOn,
                                  true,
                                  "bluetooth_permission_required",
                                  {"adapter: PoweredOn, powered false, available true"}},
                      RefreshCase{false,
                                  Bluetooth::AdapterState::PoweredOff,
                                  false,
                                  "bluetooth_status_off",
                                  {"adapter: PoweredOff, powered false, available false"}},
                      RefreshCase{false,
                                  Bluetooth::AdapterState::NoAdapter,
                                  false,
                                  "bluetooth_no_adapter",
                                  {"adapter: NoAdapter, powered false, available false"}},
                      RefreshCase{false,
                                  Bluetooth::AdapterState::ServiceMissing,
                                  false,
                                  "bluetooth_service_missing",
                                  {"adapter: ServiceMissing, powered false, available false"}}));

struct StateEventCase {
    bool powered;
    Bluetooth::AdapterState state;
    Bluetooth::Permission permission;
    const char* status;
    QStringList lines;
};

class StateEventTest : public ::testing::TestWithParam<StateEventCase> {};

// Unlike a refresh, stateChanged records the adapter state during the emit. Availability,
// permission and status follow one turn later.
TEST_P(StateEventTest, UpdatesAvailabilityPermissionAndStatus) {
    const StateEventCase& c = GetParam();
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {}, console);
    platform.powered = c.powered;
    platform.state = c.state;
    platform.access = c.permission;

    emit platform.stateChanged();
    EXPECT_EQ(manager.adapterState(), c.state) << "recorded at once";
    settle();
    // Same rule as the refresh cases. For example, powered false with AccessDenied gives an
    // unavailable adapter.
    const bool available = c.powered || c.state == Bluetooth::AdapterState::PoweredOn;
    EXPECT_EQ(manager.isBluetoothAvailable(), available);
    EXPECT_EQ(manager.isAuthorized(), c.permission == Bluetooth::Permission::Allowed);
    EXPECT_EQ(manager.statusMessage(), c.status);
    EXPECT_EQ(linesOf(console), c.lines);
}

// With the adapter off, Blocked permission still gives bluetooth_permission_restricted. An
// AccessDenied adapter gives bluetooth_permission_denied even though permission reads Allowed.
INSTANTIATE_TEST_SUITE_P(
    Events, StateEventTest,
    ::testing::Values(
        StateEventCase{true,
                       Bluetooth::AdapterState::PoweredOn,
                       Bluetooth::Permission::Allowed,
                       "bluetooth_status_on",
                       {"adapter: PoweredOn, powered true, available true", "permission: Allowed"}},
        StateEventCase{false,
                       Bluetooth::AdapterState::PoweredOn,
                       Bluetooth::Permission::Denied,
                       "bluetooth_permission_required",
                       {"adapter: PoweredOn, powered false, available true", "permission: Denied"}},
        StateEventCase{
            false,
            Bluetooth::AdapterState::PoweredOff,
            Bluetooth::Permission::Blocked,
            "bluetooth_permission_restricted",
            {"adapter: PoweredOff, powered false, available false", "permission: Blocked"}},
        StateEventCase{
            false,
            Bluetooth::AdapterState::AccessDenied,
            Bluetooth::Permission::Allowed,
            "bluetooth_permission_denied",
            {"adapter: AccessDenied, powered false, available false", "permission: Allowed"}}));

// Scanning and the discovery object exist at once. "scan started" is logged only on the next turn,
// when the fake answers.
TEST_F(BluetoothManagerTest, ScanStartsDiscoveryOnceTheSystemAgrees) {
    manager.startScanning();
    EXPECT_TRUE(manager.isScanning());
    EXPECT_EQ(manager.statusMessage(), "scanning_for_devices");
    EXPECT_TRUE(manager.hasDiscovery());
    EXPECT_EQ(platform.discoveriesCreated, 1);
    EXPECT_TRUE(console.str().empty()) << "the system has not answered yet";
    settle();
    EXPECT_EQ(linesOf(console), QStringList{"scan started"});
}

// A first scan lists Corvina 1. With the adapter then off, a new start only changes the status: no
// second discovery, no console line, and the listed row stays.
TEST_F(BluetoothManagerTest, ScanWithAdapterOffOnlySetsTheStatus) {
    startScan();
    report(QStringLiteral("Corvina 1"), kFirst, -60);
    manager.stopScanning();
    console.str({});

    platform.powered = false;
    platform.state = Bluetooth::AdapterState::PoweredOff;
    manager.startScanning();
    EXPECT_EQ(manager.statusMessage(), "bluetooth_status_off");
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(addressesOf(manager), QStringList{kFirst});
    EXPECT_EQ(platform.discoveriesCreated, 1);
    EXPECT_TRUE(console.str().empty());
}

// Denied permission stops the scan before any discovery is created.
TEST_F(BluetoothManagerTest, ScanWithoutPermissionAsksForIt) {
    platform.access = Bluetooth::Permission::Denied;
    manager.startScanning();
    EXPECT_EQ(manager.statusMessage(), "bluetooth_permission_required");
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(platform.discoveriesCreated, 0);
}

// A NotReady start result becomes a translated sentence in the status and its error name on the
// console. When no discovery is available, the failure is logged at once, without a settle.
TEST_F(BluetoothManagerTest, ScanThatCannotStartSaysWhy) {
    English english;
    ASSERT_TRUE(english.loaded());
    platform.startResult =
        CallResult{QStringLiteral("org.bluez.Error.NotReady"), "Resource Not Ready"};
    manager.startScanning();
    settle();
    EXPECT_FALSE(manager.isScanning());
    EXPECT_FALSE(manager.hasDiscovery());
    EXPECT_EQ(manager.statusMessage(),
              "The scan could not start: Bluetooth is not ready. Turn it on and try again.");
    EXPECT_EQ(linesOf(console), QStringList{"scan could not start: org.bluez.Error.NotReady"});

    console.str({});
    platform.discoveryAvailable = false;
    manager.startScanning();
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(linesOf(console), QStringList{"scan could not start: no adapter"});
}

// The status after a stop depends on what the scan heard: nothing gives no_devices_found, one row
// gives scan_complete. A stop with no scan running keeps the status, counts no stop and logs
// nothing.
TEST_F(BluetoothManagerTest, StopEndsDiscoveryWithCompletionStatus) {
    startScan();
    manager.stopScanning();
    EXPECT_FALSE(manager.isScanning());
    EXPECT_FALSE(manager.hasDiscovery());
    EXPECT_EQ(platform.discoveriesStopped, 1);
    EXPECT_EQ(platform.discoveriesAlive, 0);
    EXPECT_EQ(manager.statusMessage(), "no_devices_found");
    EXPECT_EQ(linesOf(console), QStringList{"scan stopped"});

    startScan();
    report(QStringLiteral("Corvina 1"), kFirst, -60);
    manager.stopScanning();
    EXPECT_EQ(manager.statusMessage(), "scan_complete");

    console.str({});
    manager.stopScanning();
    EXPECT_EQ(manager.statusMessage(), "scan_complete");
    EXPECT_EQ(platform.discoveriesStopped, 2) << "a stop without a scan does nothing";
    EXPECT_TRUE(console.str().empty());
}

// The start answer that lands during settle must not bring back the scan or its discovery.
TEST_F(BluetoothManagerTest, StopBeforeTheSystemAnswersLeavesNoScan) {
    manager.startScanning();
    manager.stopScanning();
    settle();
    EXPECT_FALSE(manager.isScanning());
    EXPECT_FALSE(manager.hasDiscovery());
    EXPECT_EQ(linesOf(console), QStringList{"scan stopped"}) << "the late answer is dropped";
}

// A null rssi means the report carried no reading. listed says whether a row should appear; lines
// is the console output expected for the single report.
struct FoundCase {
    const char* label;
    QString name;
    QString address;
    std::optional<int> rssi;
    bool listed;
    QStringList lines;
};

class DeviceFoundTest : public ::testing::TestWithParam<FoundCase> {};

// The second prefix, "resolving", is what lets the nameless case through, as its label says. A
// device without a name is matched against the resolving text, not an empty name.
TEST_P(DeviceFoundTest, ListsMakersDevicesWithUsableSignal) {
    const FoundCase& c = GetParam();
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {QStringLiteral("Corvina"), QStringLiteral("resolving")},
                             console);
    manager.startScanning();
    settle();
    console.str({});

    // Reported on the platform directly, not through a settling helper, so the test can check that
    // nothing is listed before the next turn.
    platform.report(c.name, c.address, c.rssi);
    EXPECT_EQ(manager.discoveredDevices()->count(), 0) << "handled on the next loop turn";
    settle();
    EXPECT_EQ(manager.discoveredDevices()->count(), c.listed ? 1 : 0) << c.label;
    // A device without an address is keyed in deviceRSSI as "unknown_address".
    const QString key = c.address.isNull() ? QStringLiteral("unknown_address") : c.address;
    EXPECT_EQ(manager.deviceRSSI().contains(key), c.listed) << c.label;
    if (c.listed) {
        // Every listed case carries a reading, so *c.rssi has a value here.
        EXPECT_EQ(manager.deviceRSSI().value(key), *c.rssi);
        EXPECT_EQ(manager.discoveredDevices()->devices().at(0).name, c.name);
    }
    EXPECT_EQ(linesOf(console), c.lines) << c.label;
}

// -90 dBm is kept and -91 dropped. The prefix matches in any letter case but only at the start of
// the name. A report without a reading is logged but not listed.
INSTANTIATE_TEST_SUITE_P(
    Filter, DeviceFoundTest,
    ::testing::Values(FoundCase{"at -90 dBm",
                                "Corvina 42",
                                "AA:00:00:00:00:01",
                                -90,
                                true,
                                {"heard AA:00:00:00:00:01 \"Corvina 42\" at -90 dBm"}},
                      FoundCase{"at -91 dBm",
                                "Corvina 42",
                                "AA:00:00:00:00:01",
                                -91,
                                false,
                                {"heard AA:00:00:00:00:01 \"Corvina 42\" at -91 dBm"}},
                      FoundCase{"prefix in other case",
                                "CORVINA 42",
                                "AA:00:00:00:00:01",
                                -40,
                                true,
                                {"heard AA:00:00:00:00:01 \"CORVINA 42\" at -40 dBm"}},
                      FoundCase{"prefix not at the start",
                                "My Corvina",
                                "AA:00:00:00:00:01",
                                -40,
                                false,
                                {"heard AA:00:00:00:00:01 \"My Corvina\" at -40 dBm"}},
                      FoundCase{"no signal strength",
                                "Corvina 42",
                                "AA:00:00:00:00:01",
                                std::nullopt,
                                false,
                                {"heard AA:00:00:00:00:01 \"Corvina 42\" without a reading"}},
                      FoundCase{"no address",
                                "Corvina 42",
                                QString(),
                                -40,
                                true,
                                {"heard unknown_address \"Corvina 42\" at -40 dBm"}},
                      FoundCase{"no name: the resolving text is tested",
                                QString(),
                                "AA:00:00:00:00:01",
                                -40,
                                true,
                                {"heard AA:00:00:00:00:01 \"(no name yet)\" at -40 dBm"}}));

// Reports for a listed address update its row in place. Corvina 1 going from -80 to -40 ends at 4
// bars. Two reports without an address share one row keyed "unknown_address", which ends at -45.
TEST_F(BluetoothManagerTest, RepeatedReportsUpdateTheSignal) {
    startScan();
    report(QStringLiteral("Corvina 1"), kFirst, -80);
    report(QStringLiteral("LX-2"), kSecond, -30);
    QSignalSpy changed(manager.discoveredDevices(), &QAbstractItemModel::dataChanged);
    report(QStringLiteral("Corvina 1"), kFirst, -40);
    report(QStringLiteral("Corvina 3"), QString(), -50);
    report(QStringLiteral("Corvina 3"), QString(), -45);

    EXPECT_EQ(addressesOf(manager), (QStringList{kFirst, kSecond, "<none>"}));
    EXPECT_EQ(manager.deviceRSSI().value(kFirst), -40);
    EXPECT_EQ(role(0, DeviceListModel::BarsRole).toInt(), 4) << "strong now";
    EXPECT_EQ(manager.deviceRSSI().value("unknown_address"), -45);
    EXPECT_GE(changed.count(), 2) << "the rows redraw";

    // Once a row is listed, a reading below the -90 listing threshold is still followed, down to 0
    // bars.
    report(QStringLiteral("Corvina 1"), kFirst, -95);
    EXPECT_EQ(manager.deviceRSSI().value(kFirst), -95) << "a listed printer fading is followed";
    EXPECT_EQ(role(0, DeviceListModel::BarsRole).toInt(), 0);
}

// A new scan adds to the list instead of replacing it: no model reset and no removed rows.
TEST_F(BluetoothManagerTest, NewScanKeepsTheList) {
    startScan();
    report(QStringLiteral("Corvina 1"), kFirst, -80);
    manager.stopScanning();
    ASSERT_EQ(manager.discoveredDevices()->count(), 1);
    QSignalSpy reset(manager.discoveredDevices(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(manager.discoveredDevices(), &QAbstractItemModel::rowsRemoved);

    startScan();
    EXPECT_EQ(addressesOf(manager), QStringList{kFirst});
    report(QStringLiteral("LX-2"), kSecond, -40);
    manager.stopScanning();
    EXPECT_EQ(addressesOf(manager), (QStringList{kFirst, kSecond}));
    EXPECT_EQ(reset.count() + removed.count(), 0);
}

// At construction only paired devices matching a prefix are listed. The unpaired Corvina 2 and the
// paired Headset are both left out.
TEST_F(BluetoothManagerTest, RememberedPrintersAreListedBeforeAnyScan) {
    FakeBluetoothPlatform remembering;
    remembering.known = {known("Corvina 1", kFirst, true), known("Corvina 2", kSecond, false),
                         known("Headset", "AA:00:00:00:00:03", true)};
    remembering.paired = {kFirst, "AA:00:00:00:00:03"};
    BluetoothManager fresh(remembering, {QStringLiteral("Corvina")}, console);
    ASSERT_EQ(fresh.discoveredDevices()->count(), 1) << "paired printers of the model list only";
    EXPECT_EQ(fresh.discoveredDevices()->devices().at(0).address, kFirst);
    const QModelIndex first = fresh.discoveredDevices()->index(0);
    EXPECT_TRUE(fresh.discoveredDevices()->data(first, DeviceListModel::PairedRole).toBool());
    EXPECT_TRUE(fresh.discoveredDevices()->data(first, DeviceListModel::PresentRole).toBool());
    EXPECT_FALSE(fresh.discoveredDevices()->data(first, DeviceListModel::RSSIRole).isValid())
        << "not heard yet: no reading, and not out of range either";

    // Paired elsewhere while the window is open.
    FoundDevice pairedLater = known("Corvina 2", kSecond, true);
    pairedLater.rssi = -50;
    // deviceChanged for a printer that is now paired adds its row during the emit, without a
    // settle.
    emit remembering.deviceChanged(pairedLater);
    EXPECT_EQ(fresh.discoveredDevices()->count(), 2);

    // Removing a remembered printer that was never heard drops its row at once.
    emit remembering.deviceRemoved(kFirst);
    ASSERT_EQ(fresh.discoveredDevices()->count(), 1) << "BlueZ forgot it";
    EXPECT_EQ(fresh.discoveredDevices()->devices().at(0).address, kSecond);
}

// What BlueZ does to a listed printer, and what the row then says.
enum class BluezDoes { DropsReading, RemovesDevice, RemovesThenHearsAgain };

// present, reading and connectable describe the row after the event. reading is null when the
// model gives no valid RSSI.
struct PresenceCase {
    const char* label;
    bool heardByScan;  // else only remembered (paired) by the adapter
    BluezDoes event;
    bool listed;
    bool present;
    std::optional<int> reading;
    bool connectable;
};

class PresenceTest : public ::testing::TestWithParam<PresenceCase> {};

// The printer is listed either from the paired list at construction or from one scan report at
// -60.
TEST_P(PresenceTest, RowsFollowWhatBluezKnows) {
    const PresenceCase& c = GetParam();
    FakeBluetoothPlatform platform;
    platform.paired = {kFirst};
    if (!c.heardByScan) {
        platform.known = {known("Corvina 1", kFirst, true)};
    }
    std::ostringstream console;
    BluetoothManager manager(platform, {QStringLiteral("Corvina")}, console);
    if (c.heardByScan) {
        manager.startScanning();
        settle();
        platform.report(QStringLiteral("Corvina 1"), kFirst, -60);
        settle();
        manager.stopScanning();
    }
    ASSERT_EQ(manager.discoveredDevices()->count(), 1);

    // A deviceChanged carrying no rssi is how a dropped reading is modelled.
    switch (c.event) {
        case BluezDoes::DropsReading:
            emit platform.deviceChanged(known("Corvina 1", kFirst, true));
            break;
        case BluezDoes::RemovesDevice:
            emit platform.deviceRemoved(kFirst);
            break;
        case BluezDoes::RemovesThenHearsAgain: {
            emit platform.deviceRemoved(kFirst);
            FoundDevice heard = known("Corvina 1", kFirst, true);
            heard.rssi = -45;
            emit platform.deviceChanged(heard);
            break;
        }
    }
    DeviceListModel& model = *manager.discoveredDevices();
    ASSERT_EQ(model.count(), c.listed ? 1 : 0) << c.label;
    if (!c.listed) {
        return;
    }
    const QModelIndex row = model.index(0);
    EXPECT_EQ(model.data(row, DeviceListModel::PresentRole).toBool(), c.present) << c.label;
    const QVariant reading = model.data(row, DeviceListModel::RSSIRole);
    // An invalid RSSI variant is compared as no reading.
    EXPECT_EQ(reading.isValid() ? std::optional<int>(reading.toInt()) : std::nullopt, c.reading)
        << c.label;
    // LastHeardRole is expected only for a printer a scan heard, never for one that is only
    // remembered.
    EXPECT_EQ(model.data(row, DeviceListModel::LastHeardRole).isValid(), c.heardByScan) << c.label;

    // Only a present row should lead to a connect attempt on the platform.
    manager.connectDevice(0);
    settle();
    EXPECT_EQ(platform.connectAttempts.contains(kFirst), c.connectable) << c.label;
}

// What removal does depends on where the row came from. A heard printer that expires stays listed
// as absent and cannot be connected. A remembered printer forgotten elsewhere leaves the list. A
// printer heard again after expiring is present, with the new reading -45.
INSTANTIATE_TEST_SUITE_P(
    Bluez, PresenceTest,
    ::testing::Values(PresenceCase{"a scan ends", true, BluezDoes::DropsReading, true, true,
                                   std::nullopt, true},
                      PresenceCase{"remembered, never heard", false, BluezDoes::DropsReading, true,
                                   true, std::nullopt, true},
                      PresenceCase{"a heard printer expires", true, BluezDoes::RemovesDevice, true,
                                   false, std::nullopt, false},
                      PresenceCase{"a remembered printer is forgotten elsewhere", false,
                                   BluezDoes::RemovesDevice, false, false, std::nullopt, false},
                      PresenceCase{"heard again after it expired", true,
                                   BluezDoes::RemovesThenHearsAgain, true, true, -45, true}));

// Three rows are heard, one of them paired, and the third then expires yet stays listed. clearList
// keeps only the paired row and drops the readings of the others.
TEST_F(BluetoothManagerTest, ClearingTheListKeepsOnlyWhatTheSystemHolds) {
    platform.paired = {kFirst};
    startScan();
    report(QStringLiteral("Corvina 1"), kFirst, -60);
    report(QStringLiteral("Corvina 2"), kSecond, -60);
    report(QStringLiteral("Corvina 3"), "AA:00:00:00:00:03", -60);
    manager.stopScanning();
    emit platform.deviceRemoved("AA:00:00:00:00:03");
    ASSERT_EQ(manager.discoveredDevices()->count(), 3) << "an expired printer stays listed";

    manager.clearList();
    EXPECT_EQ(addressesOf(manager), QStringList{kFirst}) << "the paired printer stays";
    EXPECT_FALSE(manager.deviceRSSI().contains(kSecond));
}

// An unpaired row enters Pairing as soon as connect is called, and a PIN request then opens the
// question.
TEST_F(BluetoothManagerTest, CancelDuringPairingRefusesTheQuestionAndFreesTheRow) {
    startScan();
    report(QStringLiteral("Corvina 1"), kFirst, -60);
    manager.stopScanning();
    manager.connectDevice(0);
    ASSERT_EQ(stateOf(0), Bluetooth::RowState::Pairing);
    PairingRequest request{Bluetooth::PairingKind::PinCode, kFirst, "Corvina 1", QString()};
    emit platform.pairingRequested(request);
    ASSERT_EQ(manager.pairingKind(), Bluetooth::PairingKind::PinCode);

    // Cancelling rejects the question on the platform, closes it and frees the row. The pairing
    // answer that arrives during the later settle starts no connect.
    manager.cancelConnect(0);
    EXPECT_EQ(platform.pairingRejections, 1);
    EXPECT_EQ(manager.pairingKind(), Bluetooth::PairingKind::NoRequest) << "the dialog closes";
    EXPECT_EQ(stateOf(0), Bluetooth::RowState::Idle);
    settle();
    EXPECT_TRUE(platform.connectAttempts.isEmpty()) << "the late pairing answer is dropped";
}

// The remembered devices are set after construction and a state change is emitted. Neither is
// listed under the prefix filter. Under show-all, the first class qualifies and the second does
// not.
TEST_F(BluetoothManagerTest, ShowAllListsPrintersByClassOrIcon) {
    platform.known = {known("Label Maker", kFirst, true, 0x040680),
                      known("Headset", "AA:00:00:00:00:03", true, 0x240404)};
    emit platform.stateChanged();
    settle();
    EXPECT_EQ(manager.discoveredDevices()->count(), 0) << "not on the model list";

    manager.setShowAllPrinters(true);
    EXPECT_EQ(addressesOf(manager), QStringList{kFirst});
    startScan();
    FoundDevice byIcon;
    byIcon.name = QStringLiteral("Some Printer");
    byIcon.address = kSecond;
    byIcon.rssi = -60;
    byIcon.icon = QStringLiteral("printer");
    // Delivered straight to the last discovery the fake created, so the device can carry an icon,
    // which report() does not set.
    platform.lastDiscovery->deviceFound(byIcon);
    settle();
    EXPECT_EQ(addressesOf(manager), (QStringList{kFirst, kSecond}));

    // Narrowing the filter again removes both rows, paired or not.
    manager.setShowAllPrinters(false);
    EXPECT_EQ(manager.discoveredDevices()->count(), 0);
}

// Widening the filter after the scan ended still lists a printer that was heard but filtered out,
// with its last-heard time kept.
TEST_F(BluetoothManagerTest, WideningTheFilterShowsWhatTheLastScanHeard) {
    startScan();
    FoundDevice labelMaker = known("Label Maker", kFirst, false, 0x040680);
    labelMaker.rssi = -60;
    FoundDevice headset = known("Headset", kSecond, false, 0x240404);
    headset.rssi = -50;
    platform.lastDiscovery->deviceFound(labelMaker);
    platform.lastDiscovery->deviceFound(headset);
    settle();
    manager.stopScanning();
    ASSERT_EQ(manager.discoveredDevices()->count(), 0) << "neither is on the model list";

    manager.setShowAllPrinters(true);
    EXPECT_EQ(addressesOf(manager), QStringList{kFirst}) << "the printer, not the headset";
    EXPECT_TRUE(role(0, DeviceListModel::LastHeardRole).isValid());

    manager.setShowAllPrinters(false);
    EXPECT_EQ(manager.discoveredDevices()->count(), 0);
}

// The status says Connecting on the call and Connected on the next turn. With two printers
// connected, the English locale joins both names in one sentence.
TEST_F(BluetoothManagerTest, ConnectIsAnsweredLaterAndSaysSo) {
    English english;
    ASSERT_TRUE(english.loaded());
    listTwo();

    manager.connectDevice(0);
    // The row shows Connecting and isConnecting is true until the answer arrives.
    EXPECT_EQ(manager.statusMessage(), "Connecting to Corvina 1…");
    EXPECT_EQ(stateOf(0), Bluetooth::RowState::Connecting);
    EXPECT_TRUE(manager.isConnecting());
    settle();
    EXPECT_EQ(manager.statusMessage(), "Connected to Corvina 1");
    EXPECT_EQ(stateOf(0), Bluetooth::RowState::Idle);
    EXPECT_TRUE(role(0, DeviceListModel::ConnectedRole).toBool());
    EXPECT_FALSE(manager.isConnecting());

    manager.connectDevice(1);
    settle();
    EXPECT_EQ(manager.statusMessage(), "Connected to Corvina 1 and LX-2");
    EXPECT_EQ(linesOf(console),
              (QStringList{"connected AA:00:00:00:00:01", "connected AA:00:00:00:00:02"}));
    EXPECT_EQ(platform.connectAttempts, (QStringList{kFirst, kSecond}));
    EXPECT_TRUE(platform.pairAttempts.isEmpty()) << "both were paired";
}

// The status names every connected printer. A lost link reported through connectionChanged is
// stated at once and names that printer. A link regained elsewhere brings back the full list.
TEST_F(BluetoothManagerTest, StatusNamesEveryConnectedPrinterAndADroppedLink) {
    English english;
    ASSERT_TRUE(english.loaded());
    listTwo();
    manager.connectDevice(0);
    settle();
    EXPECT_EQ(manager.statusMessage(), "Connected to Corvina 1");
    manager.connectDevice(1);
    settle();
    EXPECT_EQ(manager.statusMessage(), "Connected to Corvina 1 and LX-2") << "not only the latest";

    // The second printer is switched off: BlueZ reports the link gone.
    platform.connected.remove(kSecond);
    emit platform.connectionChanged(kSecond);
    // Taken during the emit, without a settle, as is the row's Connected flag below.
    EXPECT_EQ(manager.statusMessage(), "The connection to LX-2 was lost");
    EXPECT_FALSE(role(1, DeviceListModel::ConnectedRole).toBool());

    // And connected again from the desktop's own Bluetooth panel.
    platform.connected.insert(kSecond);
    emit platform.connectionChanged(kSecond);
    EXPECT_EQ(manager.statusMessage(), "Connected to Corvina 1 and LX-2");

    // The user's own disconnect says so once, and names who is left.
    manager.disconnectDevice(0);
    settle();
    EXPECT_EQ(manager.statusMessage(), "Connected to LX-2");
}

// A page-timeout failure becomes a sentence on its own row only. Later refreshes and state events
// keep both the failure status and the row text.
TEST_F(BluetoothManagerTest, FailureStaysOnItsRowThroughRefreshes) {
    English english;
    ASSERT_TRUE(english.loaded());
    listTwo();
    platform.connectResult.insert(
        kFirst, CallResult{"org.bluez.Error.Failed", "br-connection-page-timeout"});

    manager.connectDevice(0);
    settle();
    const QString sentence =
        QStringLiteral("The printer did not answer. Is it switched on and within reach?");
    EXPECT_EQ(manager.statusMessage(), "Could not connect to Corvina 1");
    EXPECT_EQ(stateOf(0), Bluetooth::RowState::Failed);
    EXPECT_EQ(role(0, DeviceListModel::ErrorRole).toString(), sentence);
    EXPECT_EQ(role(1, DeviceListModel::ErrorRole).toString(), "") << "only where it happened";
    EXPECT_EQ(linesOf(console),
              QStringList{"connecting AA:00:00:00:00:01 failed: org.bluez.Error.Failed"});

    // The window's periodic refresh and BlueZ's own state reports.
    manager.refreshAdapterState();
    emit platform.stateChanged();
    settle();
    EXPECT_EQ(manager.statusMessage(), "Could not connect to Corvina 1");
    EXPECT_EQ(role(0, DeviceListModel::ErrorRole).toString(), sentence);

    // The next action on the row clears it.
    platform.connectResult.clear();
    manager.connectDevice(0);
    // A new connect clears the row text during the call, before any answer.
    EXPECT_EQ(role(0, DeviceListModel::ErrorRole).toString(), "");
    settle();
    EXPECT_EQ(stateOf(0), Bluetooth::RowState::Idle);

    // A change of the adapter is news, though.
    platform.powered = false;
    platform.state = Bluetooth::AdapterState::PoweredOff;
    manager.refreshAdapterState();
    settle();
    // An adapter change replaces the failure status.
    EXPECT_EQ(manager.statusMessage(), "Bluetooth is off");
}

// holdConnects keeps the connect pending, so isConnecting stays true across the settle.
TEST_F(BluetoothManagerTest, ScanIsRefusedWhileConnectingAndCancelEndsTheAttempt) {
    listTwo();
    platform.holdConnects = true;
    manager.connectDevice(0);
    settle();
    ASSERT_TRUE(manager.isConnecting());

    manager.startScanning();
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(manager.statusMessage(), "scan_refused_connecting");
    // While connecting, a scan is refused with a status of its own, creates no discovery, and the
    // list stays as it was.
    EXPECT_EQ(platform.discoveriesCreated, 1) << "only the first scan";
    EXPECT_EQ(manager.discoveredDevices()->count(), 2);

    // Cancelling asks the platform to cancel that address and frees the row, after which a scan
    // can start again.
    manager.cancelConnect(0);
    EXPECT_EQ(platform.cancelled, QStringList{kFirst});
    EXPECT_EQ(stateOf(0), Bluetooth::RowState::Idle);
    EXPECT_FALSE(manager.isConnecting());
    EXPECT_EQ(manager.statusMessage(), "connect_canceled");
    manager.startScanning();
    EXPECT_TRUE(manager.isScanning()) << "free to scan again";
}

// An unpaired row pairs first. Pairing and then connecting each need a turn, hence the two
// settles.
TEST_F(BluetoothManagerTest, UnpairedPrinterIsPairedThenConnected) {
    English english;
    ASSERT_TRUE(english.loaded());
    startScan();
    report(QStringLiteral("Corvina 1"), kFirst, -60);
    report(QStringLiteral("Corvina 2"), kSecond, -60);
    manager.stopScanning();
    console.str({});

    manager.connectDevice(0);
    EXPECT_EQ(stateOf(0), Bluetooth::RowState::Pairing);
    EXPECT_EQ(manager.statusMessage(), "Pairing with Corvina 1…");
    settle();
    settle();
    EXPECT_EQ(platform.pairAttempts, QStringList{kFirst});
    EXPECT_EQ(platform.connectAttempts, QStringList{kFirst});
    EXPECT_TRUE(platform.isConnected(kFirst));

    platform.pairResult.insert(kSecond, CallResult{"org.bluez.Error.AuthenticationFailed", {}});
    manager.connectDevice(1);
    settle();
    EXPECT_EQ(manager.statusMessage(), "Could not pair with Corvina 2");
    EXPECT_EQ(role(1, DeviceListModel::ErrorRole).toString(),
              "Pairing failed: the PIN or passkey was not accepted.");
    // A failed pairing on the second row ends before any connect and puts its sentence on that
    // row.
    EXPECT_EQ(platform.connectAttempts, QStringList{kFirst}) << "no connect without pairing";
}

// What the user did in the pairing dialog decides what a failed pairing says.
enum class UserDoes { NotAsked, TypesCode, Refuses };

// errorName and errorMessage make up the failing CallResult. state, rowError and status are the
// expected row state, row text and window status.
struct PairingWordsCase {
    const char* label;
    bool alreadyPaired;  // BlueZ holds a pairing: the tool only connects
    UserDoes user;
    const char* errorName;
    const char* errorMessage;
    Bluetooth::RowState state;
    const char* rowError;
    const char* status;
};

class PairingWordsTest : public ::testing::TestWithParam<PairingWordsCase> {};

// The failure is put on the connect when the printer is already paired, and on the pairing
// otherwise.
TEST_P(PairingWordsTest, FailuresSayWhatHappenedAndWhatToDo) {
    const PairingWordsCase& c = GetParam();
    English english;
    ASSERT_TRUE(english.loaded());
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {QStringLiteral("Corvina")}, console);
    manager.startScanning();
    settle();
    platform.report(QStringLiteral("Corvina 1"), kFirst, -60);
    settle();
    manager.stopScanning();
    const CallResult failure{QString::fromLatin1(c.errorName), QString::fromLatin1(c.errorMessage)};
    if (c.alreadyPaired) {
        platform.paired.insert(kFirst);
        platform.connectResult.insert(kFirst, failure);
    } else {
        platform.pairResult.insert(kFirst, failure);
    }

    manager.connectDevice(0);
    // A Passkey question, when the case asks one, is answered or refused before the first settle.
    if (c.user != UserDoes::NotAsked) {
        emit platform.pairingRequested(
            PairingRequest{Bluetooth::PairingKind::Passkey, kFirst, "Corvina 1", QString()});
        if (c.user == UserDoes::TypesCode) {
            manager.answerPairing(QStringLiteral("123465"));
        } else {
            manager.rejectPairing();
        }
    }
    settle();
    settle();
    const QModelIndex row = manager.discoveredDevices()->index(0);
    EXPECT_EQ(static_cast<Bluetooth::RowState>(
                  manager.discoveredDevices()->data(row, DeviceListModel::StateRole).toInt()),
              c.state)
        << c.label;
    EXPECT_EQ(manager.discoveredDevices()->data(row, DeviceListModel::ErrorRole).toString(),
              QString::fromUtf8(c.rowError))
        << c.label;
    EXPECT_EQ(manager.statusMessage(), QString::fromUtf8(c.status)) << c.label;
}

// The same BlueZ error reads differently by context. AuthenticationCanceled after a typed code
// means a wrong code; after a refusal the row goes back to Idle with no error.
// AuthenticationFailed on a connect means the printer lost the pairing, and on a pairing means the
// code was refused. NotReady with the rfkill message names a blocked radio.
INSTANTIATE_TEST_SUITE_P(
    Pairing, PairingWordsTest,
    ::testing::Values(
        PairingWordsCase{"a mistyped passkey BlueZ reports as cancelled", false,
                         UserDoes::TypesCode, "org.bluez.Error.AuthenticationCanceled", "",
                         Bluetooth::RowState::Failed,
                         "The printer did not accept that PIN or passkey. Check it and try again.",
                         "Could not pair with Corvina 1"},
        PairingWordsCase{"the user says no", false, UserDoes::Refuses,
                         "org.bluez.Error.AuthenticationCanceled", "", Bluetooth::RowState::Idle,
                         "", "You declined pairing with Corvina 1"},
        PairingWordsCase{"a printer that lost its pairing", true, UserDoes::NotAsked,
                         "org.bluez.Error.AuthenticationFailed", "", Bluetooth::RowState::Failed,
                         "The printer no longer knows this computer. Forget it, then scan and "
                         "connect to pair again.",
                         "Could not connect to Corvina 1"},
        PairingWordsCase{"a pairing refused without a question", false, UserDoes::NotAsked,
                         "org.bluez.Error.AuthenticationFailed", "", Bluetooth::RowState::Failed,
                         "Pairing failed: the PIN or passkey was not accepted.",
                         "Could not pair with Corvina 1"},
        PairingWordsCase{"a blocked radio", false, UserDoes::NotAsked, "org.bluez.Error.NotReady",
                         "Blocked through rfkill", Bluetooth::RowState::Failed,
                         "Bluetooth is blocked (airplane mode or a radio switch).",
                         "Could not pair with Corvina 1"}));

// Forgetting row 1 removes kSecond's pairing on the platform and drops its row.
TEST_F(BluetoothManagerTest, ForgetRemovesThePairingAndTheRow) {
    listTwo();
    manager.forgetDevice(1);
    settle();
    EXPECT_EQ(platform.removed, QStringList{kSecond});
    EXPECT_EQ(addressesOf(manager), QStringList{kFirst});
    EXPECT_EQ(manager.statusMessage(), "device_forgotten");
}

TEST_F(BluetoothManagerTest, TurnOnPowersTheAdapter) {
    platform.powered = false;
    platform.state = Bluetooth::AdapterState::PoweredOff;
    emit platform.stateChanged();
    settle();
    ASSERT_FALSE(manager.isBluetoothAvailable());

    // Settled twice before availability and status are checked. The single power request asks for
    // on.
    manager.turnOn();
    settle();
    settle();
    EXPECT_EQ(platform.powerRequests, QList<bool>{true});
    EXPECT_TRUE(manager.isBluetoothAvailable());
    EXPECT_EQ(manager.statusMessage(), "bluetooth_status_on");
}

TEST_F(BluetoothManagerTest, TurnOffEndsTheScanAndPowersTheAdapterDown) {
    startScan();
    // Scanning ends during the call, before the power request has been answered.
    manager.turnOff();
    EXPECT_FALSE(manager.isScanning());
    settle();
    settle();
    EXPECT_EQ(platform.powerRequests, QList<bool>{false});
    EXPECT_FALSE(manager.isBluetoothAvailable());
    EXPECT_EQ(manager.statusMessage(), "bluetooth_status_off");
}

// The adapter turning off ends scanning in the manager but keeps the discovery object and stops
// none.
TEST_F(BluetoothManagerTest, AdapterOffDuringScanEndsScanningButKeepsDiscovery) {
    startScan();
    platform.powered = false;
    platform.state = Bluetooth::AdapterState::PoweredOff;
    emit platform.stateChanged();
    settle();

    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(manager.statusMessage(), "bluetooth_status_off");
    EXPECT_TRUE(manager.hasDiscovery());
    EXPECT_EQ(platform.discoveriesStopped, 0);
}

// Two managers on separate platforms run side by side. One scans undisturbed; the other loses its
// adapter right after starting. At 7 s the first is still scanning and must stop within the next 3
// s, so its limit falls between 7 and 10 s.
TEST(BluetoothManagerTiming, ScanStopsAfterEightSecondsUnlessAlreadyEnded) {
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager running(platform, {QStringLiteral("Corvina")}, console);
    FakeBluetoothPlatform otherPlatform;
    BluetoothManager interrupted(otherPlatform, {QStringLiteral("Corvina")}, console);

    running.startScanning();
    interrupted.startScanning();
    otherPlatform.powered = false;
    otherPlatform.state = Bluetooth::AdapterState::PoweredOff;
    emit otherPlatform.stateChanged();

    QTest::qWait(7000);
    EXPECT_TRUE(running.isScanning()) << "still scanning after 7 s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !running.isScanning(); }, 3000));
    EXPECT_EQ(running.statusMessage(), "no_devices_found");
    EXPECT_EQ(platform.discoveriesStopped, 1);

    // When the interrupted manager reaches its deadline, its status and discovery stay as they
    // are, and its platform counts no stop.
    EXPECT_EQ(interrupted.statusMessage(), "bluetooth_status_off") << "the late stop does nothing";
    EXPECT_TRUE(interrupted.hasDiscovery());
    EXPECT_EQ(otherPlatform.discoveriesStopped, 0);
}

// A refused close keeps the link, gives disconnect_failed and puts an error on the row.
TEST_F(BluetoothManagerTest, DisconnectClosesConnectionAndSaysSo) {
    listTwo();
    manager.connectDevice(0);
    settle();
    ASSERT_TRUE(platform.isConnected(kFirst));

    manager.disconnectDevice(0);
    settle();
    EXPECT_EQ(platform.closedConnections, QStringList{kFirst});
    EXPECT_EQ(manager.statusMessage(), "connect_status_disconnected");

    // BlueZ refusing: the row says so, the status does not claim success.
    manager.connectDevice(0);
    settle();
    platform.closeResult.insert(kFirst, CallResult{"org.bluez.Error.Failed", "Not allowed"});
    manager.disconnectDevice(0);
    settle();
    EXPECT_EQ(manager.statusMessage(), "disconnect_failed");
    EXPECT_TRUE(platform.isConnected(kFirst));
    EXPECT_FALSE(role(0, DeviceListModel::ErrorRole).toString().isEmpty());

    // Out-of-range rows 5 and -1 leave both attempt counts at 2.
    manager.connectDevice(5);
    manager.disconnectDevice(-1);
    EXPECT_EQ(platform.connectAttempts.size(), 2) << "rows that do not exist do nothing";
    EXPECT_EQ(platform.closedConnections.size(), 2);
}

}  // namespace
}  // namespace scoutel
