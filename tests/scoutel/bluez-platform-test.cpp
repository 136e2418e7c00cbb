/*
 * Exercises BluezPlatform against a mock BlueZ service on a private D-Bus daemon, so every check
 * passes through real bus traffic. Each test seeds the mock with adapters, devices, properties or
 * replacement method bodies. It then builds the platform on a fresh connection and waits for its
 * first state report. After that it changes the mock or calls platform operations, and checks the
 * getters, the emitted signals and the asynchronous CallResult answers. answerOf turns those
 * callback-style operations into blocking calls by spinning the Qt event loop. Fixture tests pass
 * an empty temporary directory as the radio-switch root, so only switches a test writes there are
 * seen.
 */
#include "platform/bluez/bluez-platform.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include "tests/scoutel/private-bus.h"

namespace scoutel {
namespace {

using test::MockBluez;
using test::PrivateBus;

// Interface names used to read and change properties on the mock's adapter and device objects.
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");

// Dictionaries read back from the mock may still be wrapped as a QDBusArgument rather than a
// QVariantMap, so this demarshals that case. Anything else falls back to toMap, which gives an
// empty map when the variant is not a map.
QVariantMap mapOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QVariantMap map;
        value.value<QDBusArgument>() >> map;
        return map;
    }
    return value.toMap();
}

// Waits for the platform's first reading of BlueZ's objects.
void waitLoaded(BluezPlatform& platform) {
    // The spy only catches emissions made after it exists, so this relies on the first state
    // arriving from the event loop after the constructor returns. ASSERT_TRUE here returns only
    // from this helper, so on a timeout the test is marked failed but keeps running.
    QSignalSpy stateChanged(&platform, &BluetoothPlatform::stateChanged);
    ASSERT_TRUE(stateChanged.wait(5000)) << "no first state";
}

// Runs an operation that answers later and waits for its answer.
CallResult answerOf(const std::function<void(CallDone)>& operation) {
    std::optional<CallResult> result;
    // The operation may answer synchronously or later; either way the callback only fills the
    // optional, and qWaitFor keeps processing events so queued D-Bus replies can deliver it.
    operation([&](const CallResult& answer) { result = answer; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000)) << "no answer";
    // On a timeout the caller still gets a failed result with an error name of its own, so ok()
    // and errorName checks fail plainly instead of reading an empty optional.
    return result.value_or(CallResult{QStringLiteral("test.NoAnswer"), {}});
}

// A private bus with BlueZ's mock on it and one adapter, hci0.
class BluezPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bus and mock are built as members before SetUp runs, so these only confirm that both
        // came up.
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(bluez.isReady()) << "the BlueZ mock did not start";
        // addAdapter returns the adapter's object path; the other tests rely on hci0 living at
        // this path.
        adapter = bluez.addAdapter("hci0", "test-host");
        ASSERT_EQ(adapter, "/org/bluez/hci0");
    }

    PrivateBus bus;
    // Declared after bus because it is constructed from it, and members are built in declaration
    // order.
    MockBluez bluez{bus};
    QString adapter;
    // Created empty and deleted with the fixture, so the host's real radio switches never affect a
    // test.
    QTemporaryDir rfkill;  // no radio switches unless a test adds one
};

// With no BlueZ on the bus the platform still reports a first state, has no discovery to offer,
// and answers a connection attempt with an error instead of leaving it pending.
TEST(BluezPlatformWithoutBluez, NothingIsDetermined) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    BluezPlatform platform(bus.connect());
    waitLoaded(platform);
    EXPECT_EQ(platform.permission(), Bluetooth::Permission::Unknown);
    EXPECT_EQ(platform.adapterState(), Bluetooth::AdapterState::ServiceMissing);
    EXPECT_FALSE(platform.isPoweredOn());
    EXPECT_EQ(platform.createDiscovery(), nullptr);
    EXPECT_TRUE(platform.knownDevices().isEmpty());
    const CallResult result = answerOf(
        [&](CallDone done) { platform.openConnection("AA:00:00:00:00:01", std::move(done)); });
    EXPECT_EQ(result.errorName, "org.bluez.Error.DoesNotExist");
}

TEST(BluezPlatformWithoutBluez, BluezStartingLaterIsAStateEvent) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    BluezPlatform platform(bus.connect());
    QSignalSpy stateChanged(&platform, &BluetoothPlatform::stateChanged);
    // Cleared so that the count below reflects only what BlueZ's arrival causes.
    ASSERT_TRUE(stateChanged.wait(2000)) << "the first state is reported once";
    stateChanged.clear();

    // BlueZ appears only after the platform exists, so the platform has to notice the service
    // arriving on the bus.
    MockBluez bluez(bus);
    ASSERT_TRUE(bluez.isReady());
    EXPECT_TRUE(QTest::qWaitFor([&] { return stateChanged.count() > 0; }, 5000));
    EXPECT_EQ(platform.permission(), Bluetooth::Permission::Allowed);
    EXPECT_EQ(platform.adapterState(), Bluetooth::AdapterState::NoAdapter) << "no adapter yet";

    stateChanged.clear();
    bluez.addAdapter("hci0", "test-host");
    // Waits on the power state rather than on a signal count, because adding an adapter may cause
    // more than one state event.
    EXPECT_TRUE(QTest::qWaitFor([&] { return platform.isPoweredOn(); }, 5000));
    EXPECT_GE(stateChanged.count(), 1);
    EXPECT_EQ(platform.adapterState(), Bluetooth::AdapterState::PoweredOn);
}

TEST_F(BluezPlatformTest, AdapterPowerFollowsBluez) {
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    EXPECT_TRUE(platform.isPoweredOn());
    EXPECT_EQ(platform.adapterState(), Bluetooth::AdapterState::PoweredOn);
    EXPECT_EQ(platform.permission(), Bluetooth::Permission::Allowed);
    EXPECT_EQ(platform.adapterPath(), adapter);

    QSignalSpy stateChanged(&platform, &BluetoothPlatform::stateChanged);
    // Turning the adapter off from BlueZ's side must reach the platform as a state change.
    bluez.updateProperties(adapter, kAdapter, {{"Powered", false}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return stateChanged.count() > 0; }, 5000));
    EXPECT_FALSE(platform.isPoweredOn());
    EXPECT_EQ(platform.adapterState(), Bluetooth::AdapterState::PoweredOff);

    // The window's "Turn on".
    const CallResult result =
        answerOf([&](CallDone done) { platform.setPowered(true, std::move(done)); });
    EXPECT_TRUE(result.ok()) << result.errorName.toStdString();
    // Reads the mock's own property, showing the platform really wrote Powered over the bus rather
    // than only updating its cached state.
    EXPECT_TRUE(bluez.property(adapter, kAdapter, "Powered").toBool());
}

TEST_F(BluezPlatformTest, BlockedAdapterIsRestricted) {
    bluez.updateProperties(adapter, kAdapter, {{"Powered", false}});
    // Set before the platform is built, so its first reading already sees the blocked state.
    bluez.addProperty(adapter, kAdapter, "PowerState", QStringLiteral("off-blocked"));
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    EXPECT_EQ(platform.permission(), Bluetooth::Permission::Blocked);
    EXPECT_FALSE(platform.isPoweredOn());

    // Moving from off-blocked to off lifts the block, and permission must follow.
    bluez.updateProperties(adapter, kAdapter, {{"PowerState", QStringLiteral("off")}});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return platform.permission() == Bluetooth::Permission::Allowed; }, 5000));
}

TEST_F(BluezPlatformTest, RadioSwitchBlocksWhenBluezDoesNotSay) {
    // Writes a switch directory with type, soft and hard files under the temporary root; hard is
    // always 0, so only the soft value varies.
    const auto writeSwitch = [&](const char* name, const char* type, const char* soft) {
        QDir(rfkill.path()).mkdir(name);
        for (const auto& [file, value] :
             {std::pair{"type", type}, std::pair{"soft", soft}, std::pair{"hard", "0"}}) {
            QFile out(rfkill.filePath(QString::fromLatin1(name) + '/' + file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(value) + '\n');
        }
    };
    // A blocked switch of another type must be ignored.
    writeSwitch("rfkill0", "wlan", "1");
    writeSwitch("rfkill1", "bluetooth", "0");
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    EXPECT_EQ(platform.permission(), Bluetooth::Permission::Allowed)
        << "only a blocked Bluetooth switch counts";

    // The check below runs without the event loop, so permission() has to read the switch files
    // when called rather than wait for a notification.
    writeSwitch("rfkill1", "bluetooth", "1");
    EXPECT_EQ(platform.permission(), Bluetooth::Permission::Blocked);
}

TEST(BluezPlatformDenied, RefusedCallsAreDenied) {
    // The bus refuses our object requests to BlueZ, as a system policy would.
    PrivateBus bus(
        QStringLiteral("<deny send_destination=\"org.bluez\" "
                       "send_interface=\"org.freedesktop.DBus.ObjectManager\"/>"));
    ASSERT_TRUE(bus.isRunning());
    MockBluez bluez(bus);
    ASSERT_TRUE(bluez.isReady());
    bluez.addAdapter("hci0", "test-host");

    BluezPlatform platform(bus.connect());
    waitLoaded(platform);
    EXPECT_EQ(platform.permission(), Bluetooth::Permission::Denied);
    EXPECT_EQ(platform.adapterState(), Bluetooth::AdapterState::AccessDenied);
    EXPECT_FALSE(platform.isPoweredOn()) << "an adapter we may not see is no adapter";
}

TEST_F(BluezPlatformTest, DiscoveryReportsClassicDevicesWhileRunning) {
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    std::unique_ptr<BluetoothDiscovery> discovery = platform.createDiscovery();
    ASSERT_NE(discovery, nullptr);
    QList<FoundDevice> found;
    // Each report, first sight or later change, is appended, so the list size counts reports.
    discovery->setDeviceFound([&](const FoundDevice& device) { found.append(device); });

    ASSERT_TRUE(answerOf([&](CallDone done) { discovery->start(std::move(done)); }).ok());
    EXPECT_TRUE(bluez.property(adapter, kAdapter, "Discovering").toBool());
    // The platform asks BlueZ for classic transport only.
    EXPECT_EQ(mapOf(bluez.property(adapter, kAdapter, "DiscoveryFilter")),
              (QVariantMap{{"Transport", "bredr"}}));

    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() == 1; }, 5000));
    EXPECT_EQ(found[0].name, "Corvina 1");
    EXPECT_EQ(found[0].address, "AA:00:00:00:00:01");
    EXPECT_EQ(found[0].rssi, -79) << "the mock's first reading";

    // RSSI is sent as a 16-bit signed integer, matching the D-Bus type BlueZ uses.
    bluez.updateProperties(device, kDevice, {{"RSSI", QVariant::fromValue<qint16>(-55)}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() == 2; }, 5000));
    EXPECT_EQ(found[1].rssi, -55);

    // A non-numeric RSSI still triggers a report, but with no reading rather than a bogus number.
    bluez.updateProperties(device, kDevice, {{"RSSI", QStringLiteral("strong")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() == 3; }, 5000));
    EXPECT_FALSE(found[2].rssi.has_value()) << "not a number is no reading";

    // stop takes no callback, so the test waits on the mock's Discovering property instead.
    discovery->stop();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !bluez.property(adapter, kAdapter, "Discovering").toBool(); }, 5000));
    bluez.updateProperties(device, kDevice, {{"RSSI", QVariant::fromValue<qint16>(-50)}});
    bluez.addDevice("hci0", "AA:00:00:00:00:02", "Corvina 2");
    // Absence of reports cannot be waited for, so a fixed pause gives any stray signals time to
    // arrive.
    QTest::qWait(300);
    EXPECT_EQ(found.size(), 3) << "nothing is reported after the stop";
}

TEST_F(BluezPlatformTest, ReplacedDiscoveryEndsItsSession) {
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    std::unique_ptr<BluetoothDiscovery> discovery = platform.createDiscovery();
    ASSERT_TRUE(answerOf([&](CallDone done) { discovery->start(std::move(done)); }).ok());
    // Replacing the pointer destroys the first discovery, which must end its session on the
    // adapter; the second start then succeeds.
    discovery = platform.createDiscovery();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !bluez.property(adapter, kAdapter, "Discovering").toBool(); }, 5000));
    EXPECT_TRUE(answerOf([&](CallDone done) { discovery->start(std::move(done)); }).ok());
}

TEST_F(BluezPlatformTest, DiscoveryThatBluezRefusesSaysWhy) {
    // Replaces StartDiscovery with a body that raises a BlueZ error, so the platform's error path
    // can be checked.
    bluez.addMethod(adapter, kAdapter, "StartDiscovery",
                    "raise dbus.exceptions.DBusException('Resource Not Ready', "
                    "name='org.bluez.Error.NotReady')");
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    std::unique_ptr<BluetoothDiscovery> discovery = platform.createDiscovery();
    ASSERT_NE(discovery, nullptr);
    const CallResult result = answerOf([&](CallDone done) { discovery->start(std::move(done)); });
    // Both name and message are passed through unchanged.
    EXPECT_EQ(result.errorName, "org.bluez.Error.NotReady");
    EXPECT_EQ(result.errorMessage, "Resource Not Ready");
}

TEST_F(BluezPlatformTest, ConnectAndDisconnect) {
    bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    QSignalSpy connectionChanged(&platform, &BluetoothPlatform::connectionChanged);
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));

    // Wraps openConnection so each attempt blocks until BlueZ answers.
    const auto connect = [&](const char* address) {
        return answerOf([&](CallDone done) { platform.openConnection(address, std::move(done)); });
    };
    EXPECT_TRUE(connect("AA:00:00:00:00:01").ok());
    EXPECT_TRUE(platform.isConnected("AA:00:00:00:00:01"));
    ASSERT_GE(connectionChanged.count(), 1);
    EXPECT_EQ(connectionChanged.at(0).at(0).toString(), "AA:00:00:00:00:01");
    // Connecting an already connected device still succeeds.
    EXPECT_TRUE(connect("AA:00:00:00:00:01").ok()) << "already connected";

    EXPECT_TRUE(answerOf([&](CallDone done) {
                    platform.closeConnection("AA:00:00:00:00:01", std::move(done));
                }).ok());
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));
    // Rechecks after a pause so a late property signal cannot flip the state back to connected.
    QTest::qWait(200);
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));

    const CallResult refused = answerOf(
        [&](CallDone done) { platform.closeConnection("AA:00:00:00:00:01", std::move(done)); });
    EXPECT_EQ(refused.errorName, "org.bluez.Error.NotConnected") << "BlueZ's refusal is passed on";
    // An address BlueZ does not know fails with the same error as when BlueZ is absent.
    EXPECT_EQ(connect("AA:00:00:00:00:99").errorName, "org.bluez.Error.DoesNotExist");
}

TEST_F(BluezPlatformTest, FailedConnectionGivesBluezsWords) {
    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    // Connect is replaced so it fails the way a radio timeout would, and the platform must hand
    // back BlueZ's name and message.
    bluez.addMethod(device, kDevice, "Connect",
                    "raise dbus.exceptions.DBusException('Page Timeout', "
                    "name='org.bluez.Error.Failed')");
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    const CallResult result = answerOf(
        [&](CallDone done) { platform.openConnection("AA:00:00:00:00:01", std::move(done)); });
    EXPECT_EQ(result.errorName, "org.bluez.Error.Failed");
    EXPECT_EQ(result.errorMessage, "Page Timeout");
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));
}

TEST_F(BluezPlatformTest, SlowConnectDoesNotWaitAndCancelDisconnects) {
    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    // The slow Connect body keeps the attempt pending long enough to be cancelled before it ends.
    bluez.addMethod(device, kDevice, "Connect", test::slowConnect(2));
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);

    QSignalSpy connectionChanged(&platform, &BluetoothPlatform::connectionChanged);
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    platform.openConnection("AA:00:00:00:00:01", [&](const CallResult&) { answered = true; });
    EXPECT_LT(clock.elapsed(), 1000) << "the call returns at once";
    platform.cancelConnection("AA:00:00:00:00:01");

    // BlueZ finishes the page, then hears our Disconnect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connectionChanged.count() >= 2; }, 8000));
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));
    EXPECT_FALSE(answered) << "a cancelled attempt has no answer";
}

TEST_F(BluezPlatformTest, KnownDevicesAndTheirChangesAreReported) {
    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    // Marks the device paired through the mock's own control interface, before the platform
    // starts.
    bluez.call("/org/bluez", "org.bluez.Mock", "PairDevice", {"hci0", "AA:00:00:00:00:01", 0});
    bluez.updateProperties(device, kDevice, {{"Class", QVariant::fromValue<uint>(0x040680)}});
    BluezPlatform platform(bus.connect(), rfkill.path());
    // Spies are made before waitLoaded so the signals of the first reading are counted too.
    QSignalSpy changed(&platform, &BluetoothPlatform::deviceChanged);
    QSignalSpy removed(&platform, &BluetoothPlatform::deviceRemoved);
    waitLoaded(platform);

    const QList<FoundDevice> known = platform.knownDevices();
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known[0].name, "Corvina 1");
    EXPECT_TRUE(known[0].paired);
    EXPECT_EQ(known[0].deviceClass, 0x040680u);
    EXPECT_TRUE(platform.isPaired("AA:00:00:00:00:01"));
    EXPECT_GE(changed.count(), 1) << "the first reading reports every device";

    EXPECT_TRUE(answerOf([&](CallDone done) {
                    platform.removeDevice("AA:00:00:00:00:01", std::move(done));
                }).ok());
    // Removal is reported by signal after the call's answer, so it is waited for separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return removed.count() == 1; }, 5000));
    EXPECT_EQ(removed.at(0).at(0).toString(), "AA:00:00:00:00:01");
    EXPECT_TRUE(platform.knownDevices().isEmpty());
}

TEST_F(BluezPlatformTest, PairingAsksOurAgentForThePin) {
    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    QDBusConnection connection = bus.connect();
    BluezPlatform platform(connection, rfkill.path());
    waitLoaded(platform);
    // The agent must be registered before Pair runs, because the mock's Pair body calls back into
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.isAgentRegistered(); }, 5000));
    // Pair is replaced with a body that asks the agent on the platform's own connection for the
    // PIN and compares it with the one given.
    bluez.addMethod(device, kDevice, "Pair", test::agentPair(connection.baseService(), "0000"));

    QList<PairingRequest> requests;
    QObject::connect(&platform, &BluetoothPlatform::pairingRequested,
                     [&](const PairingRequest& request) {
                         requests.append(request);
                         if (request.kind == Bluetooth::PairingKind::PinCode) {
                             // The answer is given synchronously from inside the signal handler.
                             platform.answerPairingRequest(QStringLiteral("0000"));
                         }
                     });
    const CallResult result =
        answerOf([&](CallDone done) { platform.pairDevice("AA:00:00:00:00:01", std::move(done)); });
    EXPECT_TRUE(result.ok()) << result.errorName.toStdString();
    ASSERT_GE(requests.size(), 1);
    EXPECT_EQ(requests[0].kind, Bluetooth::PairingKind::PinCode);
    EXPECT_EQ(requests[0].name, "Corvina 1");
    EXPECT_EQ(requests[0].address, "AA:00:00:00:00:01");
    EXPECT_TRUE(bluez.property(device, kDevice, "Paired").toBool()) << "the PIN reached BlueZ";
    EXPECT_TRUE(bluez.property(device, kDevice, "Trusted").toBool());

    // A refused PIN request fails the pairing with BlueZ's words.
    bluez.updateProperties(device, kDevice, {{"Paired", false}});
    bluez.addMethod(device, kDevice, "Pair", test::agentPair(connection.baseService(), "0000"));
    // Drops the earlier handler so it cannot answer this request with the correct PIN.
    QObject::disconnect(&platform, &BluetoothPlatform::pairingRequested, nullptr, nullptr);
    QObject::connect(&platform, &BluetoothPlatform::pairingRequested,
                     [&](const PairingRequest& request) {
                         // Requests of kind NoRequest are skipped; any other kind is rejected.
                         if (request.kind != Bluetooth::PairingKind::NoRequest) {
                             platform.rejectPairingRequest();
                         }
                     });
    const CallResult refused =
        answerOf([&](CallDone done) { platform.pairDevice("AA:00:00:00:00:01", std::move(done)); });
    EXPECT_EQ(refused.errorName, "org.bluez.Error.AuthenticationCanceled");
}

TEST_F(BluezPlatformTest, OnlyBluezMayAskOurAgent) {
    bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    QDBusConnection connection = bus.connect();
    BluezPlatform platform(connection, rfkill.path());
    waitLoaded(platform);
    QSignalSpy requested(&platform, &BluetoothPlatform::pairingRequested);

    // Another program on the system bus asks for a PIN.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(connection.baseService(), "/com/mirelo/Scoutel/agent",
                                       "org.bluez.Agent1", "RequestPinCode");
    ask << QVariant::fromValue(QDBusObjectPath("/org/bluez/hci0/dev_AA_00_00_00_00_01"));
    // A second connection has its own unique name, not BlueZ's, so the agent must reject the call.
    QDBusPendingCall pending = bus.connect().asyncCall(ask, 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 6000));
    EXPECT_EQ(pending.error().name(), "org.bluez.Error.Rejected");
    EXPECT_EQ(requested.count(), 0) << "no dialog for a stranger";
}

// BlueZ's habits, which the mock has been taught and the window must live with.
TEST_F(BluezPlatformTest, ReadingsLastOnlyWhileDiscoveringAndUnpairedDevicesExpire) {
    // Makes the mock expire unpaired devices soon after they stop being heard.
    bluez.setTemporaryTimeout(1);
    const QString remembered = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    bluez.call("/org/bluez", "org.bluez.Mock", "PairDevice", {"hci0", "AA:00:00:00:00:01", 0});
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    ASSERT_EQ(platform.knownDevices().size(), 1);
    // A device known only from pairing has no signal reading until discovery hears it.
    EXPECT_FALSE(platform.knownDevices()[0].rssi.has_value()) << "remembered, not heard";

    std::unique_ptr<BluetoothDiscovery> discovery = platform.createDiscovery();
    ASSERT_TRUE(answerOf([&](CallDone done) { discovery->start(std::move(done)); }).ok());
    bluez.addDevice("hci0", "AA:00:00:00:00:02", "Corvina 2");
    // Gives the paired device a fresh reading while discovery runs.
    bluez.hear(remembered, -50);
    // Returns the current reading for an address, or an empty optional when the device is unknown
    // or has no reading.
    const auto reading = [&](const QString& address) {
        for (const FoundDevice& device : platform.knownDevices()) {
            if (device.address == address) {
                return device.rssi;
            }
        }
        return std::optional<int>();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading("AA:00:00:00:00:01") == -50; }, 5000));
    // A newly found device carries the mock's default first reading.
    EXPECT_EQ(reading("AA:00:00:00:00:02"), -79);

    // Made before stop so the expiry removal below is caught.
    QSignalSpy removed(&platform, &BluetoothPlatform::deviceRemoved);
    discovery->stop();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Requires both devices to still be present with their readings gone, so the readings
            // are cleared by the stop itself and not by the expiry.
            return !reading("AA:00:00:00:00:01") && !reading("AA:00:00:00:00:02") &&
                   platform.knownDevices().size() == 2;
        },
        5000))
        << "every reading goes when the discovery stops";
    // Only the unpaired device may expire; the paired one must remain.
    ASSERT_TRUE(removed.wait(5000)) << "the unpaired device expires";
    EXPECT_EQ(removed.at(0).at(0).toString(), "AA:00:00:00:00:02");
    ASSERT_EQ(platform.knownDevices().size(), 1);
    EXPECT_EQ(platform.knownDevices()[0].address, "AA:00:00:00:00:01") << "the paired one stays";

    EXPECT_TRUE(answerOf([&](CallDone done) {
                    platform.openConnection("AA:00:00:00:00:01", std::move(done));
                }).ok());
    EXPECT_TRUE(bluez.property(remembered, kDevice, "Connected").toBool())
        << "the property itself changes, not only the signal";
}

// Stopping the mock service must remove every device it had reported.
TEST_F(BluezPlatformTest, BluezLeavingTakesItsDevicesAlong) {
    bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    QSignalSpy removed(&platform, &BluetoothPlatform::deviceRemoved);
    bluez.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.count() == 1; }, 5000));
    EXPECT_EQ(removed.at(0).at(0).toString(), "AA:00:00:00:00:01");
    EXPECT_TRUE(platform.knownDevices().isEmpty());
}

TEST_F(BluezPlatformTest, ConnectionMadeElsewhereIsFollowed) {
    bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    BluezPlatform platform(bus.connect(), rfkill.path());
    waitLoaded(platform);
    QSignalSpy connectionChanged(&platform, &BluetoothPlatform::connectionChanged);
    // The connection is made through the mock, not by the platform, which must still follow it
    // with exactly one change.
    bluez.call("/org/bluez", "org.bluez.Mock", "ConnectDevice", {"hci0", "AA:00:00:00:00:01"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 5000));
    EXPECT_EQ(connectionChanged.count(), 1);
}

}  // namespace
}  // namespace scoutel
