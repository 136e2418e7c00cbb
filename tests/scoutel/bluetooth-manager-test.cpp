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
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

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

class BluetoothManagerTest : public ::testing::Test {
  protected:
    // The manager reads the adapter and permission half a second after its start;
    // wait for that so it does not land in the middle of a test.
    void SetUp() override {
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isBluetoothAvailable(); }, 3000));
        console.str({});
    }

    // Starts a scan and clears the console, so a test sees only what follows.
    void startScan() {
        manager.startScanning();
        ASSERT_TRUE(manager.isScanning());
        console.str({});
    }

    void report(const QString& name, const QString& address, std::optional<int> rssi) {
        platform.report(name, address, rssi);
        settle();
    }

    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager{platform, {QStringLiteral("Corvina"), QStringLiteral("LX-")}, console};
};

TEST(BluetoothManagerStart, StartsReadyAndReadsAdapterAndPermissionHalfASecondLater) {
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {}, console);
    EXPECT_EQ(manager.statusMessage(), "ready");
    EXPECT_FALSE(manager.isBluetoothAvailable());
    EXPECT_FALSE(manager.isAuthorized());
    EXPECT_EQ(manager.bluetoothState(), 0);

    QTest::qWait(250);
    EXPECT_FALSE(manager.isAuthorized()) << "read before half a second";
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.isBluetoothAvailable(); }, 2000));
    EXPECT_TRUE(manager.isAuthorized());
    EXPECT_EQ(manager.statusMessage(), "bluetooth_status_on");
    EXPECT_EQ(linesOf(console), QStringList{"✅ 蓝牙已授权"});
}

struct AuthorizationCase {
    BluetoothAuthorization permission;
    const char* status;  // "ready" when left unchanged
    bool authorized;
    const char* line;
};

class CheckAuthorizationTest : public ::testing::TestWithParam<AuthorizationCase> {};

TEST_P(CheckAuthorizationTest, SetsPermissionStatusAndConsoleLine) {
    const AuthorizationCase& c = GetParam();
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {}, console);
    manager.checkAuthorization();  // allowed first, so "unchanged" shows
    ASSERT_TRUE(manager.isAuthorized());
    console.str({});

    platform.permission = c.permission;
    manager.checkAuthorization();
    EXPECT_EQ(manager.statusMessage(), c.status);
    EXPECT_EQ(manager.isAuthorized(), c.authorized);
    EXPECT_EQ(linesOf(console), QStringList{QString::fromUtf8(c.line)});
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, CheckAuthorizationTest,
    ::testing::Values(
        AuthorizationCase{BluetoothAuthorization::NotDetermined, "bluetooth_permission_request",
                          true, "⏳ 请求蓝牙权限..."},
        AuthorizationCase{BluetoothAuthorization::Restricted, "bluetooth_permission_restricted",
                          false, "⚠️ 蓝牙权限受限"},
        AuthorizationCase{BluetoothAuthorization::Denied, "bluetooth_permission_denied", false,
                          "❌ 蓝牙权限被拒绝"},
        AuthorizationCase{BluetoothAuthorization::AllowedAlways, "ready", true, "✅ 蓝牙已授权"}));

struct RefreshCase {
    bool classicOn;
    BluetoothManagerState state;
    bool available;
    QStringList lines;
};

class RefreshBluetoothStateTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshBluetoothStateTest, AppliesAdapterStateOnTheNextLoopTurn) {
    const RefreshCase& c = GetParam();
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {}, console);
    platform.classicOn = c.classicOn;
    platform.state = c.state;

    manager.refreshBluetoothState();
    EXPECT_EQ(manager.statusMessage(), "ready") << "applied later, not during the call";
    settle();
    EXPECT_EQ(manager.isBluetoothAvailable(), c.available);
    EXPECT_EQ(manager.statusMessage(),
              c.available ? "bluetooth_status_on" : "bluetooth_status_off");
    EXPECT_FALSE(manager.isAuthorized());
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(linesOf(console), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Adapter, RefreshBluetoothStateTest,
    ::testing::Values(RefreshCase{true, BluetoothManagerState::PoweredOff, true, {}},
                      RefreshCase{false, BluetoothManagerState::PoweredOn, true, {}},
                      RefreshCase{false,
                                  BluetoothManagerState::PoweredOff,
                                  false,
                                  {"❌ 蓝牙状态: 未开启", "   - IOBluetooth: false",
                                   "   - CBCentralManager: 4"}},
                      RefreshCase{false,
                                  BluetoothManagerState::Unsupported,
                                  false,
                                  {"❌ 蓝牙状态: 未开启", "   - IOBluetooth: false",
                                   "   - CBCentralManager: 2"}}));

struct StateEventCase {
    bool classicOn;
    BluetoothManagerState state;
    BluetoothAuthorization permission;
    const char* status;
    QStringList lines;
};

class StateEventTest : public ::testing::TestWithParam<StateEventCase> {};

TEST_P(StateEventTest, UpdatesAvailabilityPermissionAndStatus) {
    const StateEventCase& c = GetParam();
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {}, console);
    platform.classicOn = c.classicOn;
    platform.state = c.state;
    platform.permission = c.permission;

    emit platform.stateChanged();
    EXPECT_EQ(manager.bluetoothState(), static_cast<int>(c.state)) << "recorded at once";
    settle();
    const bool available = c.classicOn || c.state == BluetoothManagerState::PoweredOn;
    EXPECT_EQ(manager.isBluetoothAvailable(), available);
    EXPECT_EQ(manager.isAuthorized(), c.permission == BluetoothAuthorization::AllowedAlways);
    EXPECT_EQ(manager.statusMessage(), c.status);
    EXPECT_EQ(linesOf(console), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Events, StateEventTest,
    ::testing::Values(
        StateEventCase{true,
                       BluetoothManagerState::PoweredOn,
                       BluetoothAuthorization::AllowedAlways,
                       "bluetooth_status_on",
                       {"🔄 蓝牙状态更新:", "   - IOBluetooth: true", "   - CBCentralManager: 5",
                        "   - Authorized: true", "   - Available: true"}},
        StateEventCase{false,
                       BluetoothManagerState::PoweredOn,
                       BluetoothAuthorization::Denied,
                       "bluetooth_permission_required",
                       {"🔄 蓝牙状态更新:", "   - IOBluetooth: false", "   - CBCentralManager: 5",
                        "   - Authorized: false", "   - Available: true"}},
        StateEventCase{false,
                       BluetoothManagerState::Unauthorized,
                       BluetoothAuthorization::AllowedAlways,
                       "bluetooth_status_off",
                       {"🔄 蓝牙状态更新:", "   - IOBluetooth: false", "   - CBCentralManager: 3",
                        "   - Authorized: true", "   - Available: false"}}));

TEST_F(BluetoothManagerTest, ScanStartsDiscoveryAndClearsTheList) {
    manager.startScanning();
    EXPECT_TRUE(manager.isScanning());
    EXPECT_EQ(manager.statusMessage(), "scanning_for_devices");
    EXPECT_TRUE(manager.hasDeviceInquiry());
    EXPECT_EQ(platform.inquiriesCreated, 1);
    EXPECT_EQ(linesOf(console), QStringList{"🔍 扫描已启动"});
}

TEST_F(BluetoothManagerTest, ScanWithAdapterOffOnlySetsTheStatus) {
    startScan();
    report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -60);
    manager.stopScanning();
    console.str({});

    platform.classicOn = false;
    platform.state = BluetoothManagerState::PoweredOff;
    manager.startScanning();
    EXPECT_EQ(manager.statusMessage(), "bluetooth_status_off");
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(addressesOf(manager), QStringList{"AA:00:00:00:00:01"});
    EXPECT_EQ(platform.inquiriesCreated, 1);
    EXPECT_TRUE(console.str().empty());
}

TEST_F(BluetoothManagerTest, ScanWithoutPermissionAsksForIt) {
    platform.permission = BluetoothAuthorization::Denied;
    manager.startScanning();
    EXPECT_EQ(manager.statusMessage(), "bluetooth_permission_required");
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(platform.inquiriesCreated, 0);
}

TEST_F(BluetoothManagerTest, ScanThatCannotStartReportsItsStatus) {
    platform.startStatus = -536870212;
    manager.startScanning();
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(manager.statusMessage(), "scan_start_failed");
    EXPECT_EQ(linesOf(console), QStringList{"❌ 扫描启动失败: -536870212"});

    console.str({});
    platform.inquiryAvailable = false;
    manager.startScanning();
    EXPECT_EQ(manager.statusMessage(), "scan_start_failed");
    EXPECT_EQ(linesOf(console), QStringList{"❌ 扫描启动失败: -1"}) << "no discovery object";
}

TEST_F(BluetoothManagerTest, StopEndsDiscoveryWithCompletionStatus) {
    startScan();
    manager.stopScanning();
    EXPECT_FALSE(manager.isScanning());
    EXPECT_FALSE(manager.hasDeviceInquiry());
    EXPECT_EQ(platform.inquiriesStopped, 1);
    EXPECT_EQ(platform.inquiriesAlive, 0);
    EXPECT_EQ(manager.statusMessage(), "no_devices_found");
    EXPECT_EQ(linesOf(console), QStringList{"停止扫描"});

    startScan();
    report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -60);
    manager.stopScanning();
    EXPECT_EQ(manager.statusMessage(), "scan_complete");

    console.str({});
    manager.stopScanning();
    EXPECT_EQ(manager.statusMessage(), "scan_complete");
    EXPECT_EQ(platform.inquiriesStopped, 2) << "a stop without a scan does nothing";
    EXPECT_TRUE(console.str().empty());
}

struct FoundCase {
    const char* label;
    QString name;
    QString address;
    std::optional<int> rssi;
    bool listed;
    QStringList lines;
};

class DeviceFoundTest : public ::testing::TestWithParam<FoundCase> {};

TEST_P(DeviceFoundTest, ListsMakersDevicesWithUsableSignal) {
    const FoundCase& c = GetParam();
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager manager(platform, {QStringLiteral("Corvina"), QStringLiteral("resolving")},
                             console);
    manager.startScanning();
    console.str({});

    platform.report(c.name, c.address, c.rssi);
    EXPECT_EQ(manager.discoveredDevices()->count(), 0) << "handled on the next loop turn";
    settle();
    EXPECT_EQ(manager.discoveredDevices()->count(), c.listed ? 1 : 0) << c.label;
    const QString key = c.address.isNull() ? QStringLiteral("unknown_address") : c.address;
    EXPECT_EQ(manager.deviceRSSI().contains(key), c.listed) << c.label;
    if (c.listed) {
        EXPECT_EQ(manager.deviceRSSI().value(key), *c.rssi);
        EXPECT_EQ(manager.discoveredDevices()->devices().at(0).name, c.name);
    }
    EXPECT_EQ(linesOf(console), c.lines) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Filter, DeviceFoundTest,
    ::testing::Values(FoundCase{"at -90 dBm",
                                "Corvina 42",
                                "AA:00:00:00:00:01",
                                -90,
                                true,
                                {"AA:00:00:00:00:01 : Corvina 42", "RSSI: -90"}},
                      FoundCase{"at -91 dBm",
                                "Corvina 42",
                                "AA:00:00:00:00:01",
                                -91,
                                false,
                                {"AA:00:00:00:00:01 : Corvina 42", "RSSI: -91"}},
                      FoundCase{"prefix in other case",
                                "corvina 42",
                                "AA:00:00:00:00:01",
                                -40,
                                false,
                                {"AA:00:00:00:00:01 : corvina 42", "RSSI: -40"}},
                      FoundCase{"prefix not at the start",
                                "My Corvina",
                                "AA:00:00:00:00:01",
                                -40,
                                false,
                                {"AA:00:00:00:00:01 : My Corvina", "RSSI: -40"}},
                      FoundCase{"no signal strength",
                                "Corvina 42",
                                "AA:00:00:00:00:01",
                                std::nullopt,
                                false,
                                {"AA:00:00:00:00:01 : Corvina 42"}},
                      FoundCase{"no address",
                                "Corvina 42",
                                QString(),
                                -40,
                                true,
                                {"unknown_address : Corvina 42", "RSSI: -40"}},
                      FoundCase{"no name: the resolving text is tested",
                                QString(),
                                "AA:00:00:00:00:01",
                                -40,
                                true,
                                {"AA:00:00:00:00:01 : resolving_name", "RSSI: -40"}}));

TEST_F(BluetoothManagerTest, DuplicateReportKeepsFirstEntryAndSignal) {
    startScan();
    report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -80);
    report(QStringLiteral("LX-2"), QStringLiteral("AA:00:00:00:00:02"), -30);
    report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -40);
    report(QStringLiteral("Corvina 3"), QString(), -50);
    report(QStringLiteral("Corvina 4"), QString(), -45);

    EXPECT_EQ(addressesOf(manager),
              (QStringList{"AA:00:00:00:00:01", "AA:00:00:00:00:02", "<none>"}));
    EXPECT_EQ(manager.deviceRSSI().value("AA:00:00:00:00:01"), -80);
    EXPECT_EQ(manager.deviceRSSI().value("unknown_address"), -50);
    EXPECT_EQ(manager.discoveredDevices()->devices().at(2).name, "Corvina 3");
}

TEST_F(BluetoothManagerTest, NewScanClearsListButKeepsRecordedSignals) {
    startScan();
    report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -80);
    manager.stopScanning();
    ASSERT_EQ(manager.discoveredDevices()->count(), 1);
    QSignalSpy reset(manager.discoveredDevices(), &QAbstractItemModel::modelReset);

    startScan();
    EXPECT_EQ(manager.discoveredDevices()->count(), 0);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(manager.deviceRSSI().value("AA:00:00:00:00:01"), -80);

    report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -40);
    EXPECT_EQ(manager.discoveredDevices()->count(), 1);
    EXPECT_EQ(manager.deviceRSSI().value("AA:00:00:00:00:01"), -40)
        << "accepted again in the new scan";
}

TEST_F(BluetoothManagerTest, AdapterOffDuringScanEndsScanningButKeepsDiscovery) {
    startScan();
    platform.classicOn = false;
    platform.state = BluetoothManagerState::PoweredOff;
    emit platform.stateChanged();
    settle();

    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(manager.statusMessage(), "bluetooth_status_off");
    EXPECT_TRUE(manager.hasDeviceInquiry());
    EXPECT_EQ(platform.inquiriesStopped, 0);
}

TEST(BluetoothManagerTiming, ScanStopsAfterEightSecondsUnlessAlreadyEnded) {
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    BluetoothManager running(platform, {QStringLiteral("Corvina")}, console);
    FakeBluetoothPlatform otherPlatform;
    BluetoothManager interrupted(otherPlatform, {QStringLiteral("Corvina")}, console);

    running.startScanning();
    interrupted.startScanning();
    otherPlatform.classicOn = false;
    otherPlatform.state = BluetoothManagerState::PoweredOff;
    emit otherPlatform.stateChanged();

    QTest::qWait(7000);
    EXPECT_TRUE(running.isScanning()) << "still scanning after 7 s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !running.isScanning(); }, 3000));
    EXPECT_EQ(running.statusMessage(), "no_devices_found");
    EXPECT_EQ(platform.inquiriesStopped, 1);

    EXPECT_EQ(interrupted.statusMessage(), "bluetooth_status_off") << "the late stop does nothing";
    EXPECT_TRUE(interrupted.hasDeviceInquiry());
    EXPECT_EQ(otherPlatform.inquiriesStopped, 0);
}

TEST_F(BluetoothManagerTest, ConnectReportsOutcomeInStatusAndConsole) {
    QTranslator* english = installTranslations(*QCoreApplication::instance(), QLocale("en"));
    ASSERT_NE(english, nullptr);
    BluetoothManager named(platform, {QStringLiteral("Corvina"), QStringLiteral("Resolving")},
                           console);
    named.startScanning();
    platform.report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -60);
    platform.report(QString(), QStringLiteral("AA:00:00:00:00:02"), -60);
    settle();
    ASSERT_EQ(named.discoveredDevices()->count(), 2);
    console.str({});

    named.connectDevice(0);
    EXPECT_EQ(named.statusMessage(), "Connected to Corvina 1");
    named.connectDevice(1);
    EXPECT_EQ(named.statusMessage(), "Connected to Unknown device");
    platform.connectStatus.insert("AA:00:00:00:00:01", -536870212);
    named.connectDevice(0);
    EXPECT_EQ(named.statusMessage(), "Connection failed (-536870212)");
    EXPECT_EQ(linesOf(console),
              (QStringList{"connect status:0", "connect status:0", "connect status:-536870212"}));
    EXPECT_EQ(platform.connectAttempts,
              (QStringList{"AA:00:00:00:00:01", "AA:00:00:00:00:02", "AA:00:00:00:00:01"}));

    QCoreApplication::removeTranslator(english);
    delete english;
    named.connectDevice(0);
    EXPECT_EQ(named.statusMessage(), "connect_status_failed")
        << "a key without an entry is shown as it is";
}

TEST_F(BluetoothManagerTest, DisconnectClosesConnectionAndSaysSo) {
    startScan();
    report(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"), -60);
    manager.connectDevice(0);
    ASSERT_TRUE(platform.isConnected("AA:00:00:00:00:01"));

    manager.disconnectDevice(0);
    EXPECT_EQ(platform.closedConnections, QStringList{"AA:00:00:00:00:01"});
    EXPECT_EQ(manager.statusMessage(), "connect_status_disconnected");

    manager.connectDevice(5);
    manager.disconnectDevice(-1);
    EXPECT_EQ(platform.connectAttempts.size(), 1) << "rows that do not exist do nothing";
    EXPECT_EQ(platform.closedConnections.size(), 1);
}

}  // namespace
}  // namespace scoutel
