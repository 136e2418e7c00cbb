#include "platform/bluez/bluez-platform.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include "platform/bluez/bluez-status.h"
#include "tests/scoutel/private-bus.h"

namespace scoutel {
namespace {

using test::MockBluez;
using test::PrivateBus;

const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");

QVariantMap mapOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QVariantMap map;
        value.value<QDBusArgument>() >> map;
        return map;
    }
    return value.toMap();
}

// A private bus with BlueZ's mock on it and one adapter, hci0.
class BluezPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(bluez.isReady()) << "the BlueZ mock did not start";
        adapter = bluez.addAdapter("hci0", "test-host");
        ASSERT_EQ(adapter, "/org/bluez/hci0");
    }

    PrivateBus bus;
    MockBluez bluez{bus};
    QString adapter;
    QTemporaryDir rfkill;  // no radio switches unless a test adds one
};

TEST(BluezPlatformWithoutBluez, NothingIsDetermined) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    BluezPlatform platform(bus.connect());
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::NotDetermined);
    EXPECT_EQ(platform.centralState(), BluetoothManagerState::Unknown);
    EXPECT_FALSE(platform.isClassicPoweredOn());
    EXPECT_EQ(platform.createInquiry(), nullptr);
    EXPECT_EQ(platform.openConnection("AA:00:00:00:00:01"), BluezStatus::kNoDevice);
}

TEST(BluezPlatformWithoutBluez, BluezStartingLaterIsAStateEvent) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    BluezPlatform platform(bus.connect());
    QSignalSpy stateChanged(&platform, &BluetoothPlatform::stateChanged);
    ASSERT_TRUE(stateChanged.wait(2000)) << "the first state is reported once";
    stateChanged.clear();

    MockBluez bluez(bus);
    ASSERT_TRUE(bluez.isReady());
    EXPECT_TRUE(QTest::qWaitFor([&] { return stateChanged.count() > 0; }, 5000));
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::AllowedAlways);
    EXPECT_EQ(platform.centralState(), BluetoothManagerState::Unsupported) << "no adapter yet";

    stateChanged.clear();
    bluez.addAdapter("hci0", "test-host");
    EXPECT_TRUE(QTest::qWaitFor([&] { return platform.isClassicPoweredOn(); }, 5000));
    EXPECT_GE(stateChanged.count(), 1);
    EXPECT_EQ(platform.centralState(), BluetoothManagerState::PoweredOn);
}

TEST_F(BluezPlatformTest, AdapterPowerFollowsBluez) {
    BluezPlatform platform(bus.connect(), rfkill.path());
    EXPECT_TRUE(platform.isClassicPoweredOn());
    EXPECT_EQ(platform.centralState(), BluetoothManagerState::PoweredOn);
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::AllowedAlways);
    EXPECT_EQ(platform.adapterPath(), adapter);

    QSignalSpy stateChanged(&platform, &BluetoothPlatform::stateChanged);
    QTest::qWait(100);
    stateChanged.clear();
    bluez.updateProperties(adapter, kAdapter, {{"Powered", false}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return stateChanged.count() > 0; }, 5000));
    EXPECT_FALSE(platform.isClassicPoweredOn());
    EXPECT_EQ(platform.centralState(), BluetoothManagerState::PoweredOff);
}

TEST_F(BluezPlatformTest, BlockedAdapterIsRestricted) {
    bluez.updateProperties(adapter, kAdapter, {{"Powered", false}});
    bluez.addProperty(adapter, kAdapter, "PowerState", QStringLiteral("off-blocked"));
    BluezPlatform platform(bus.connect(), rfkill.path());
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::Restricted);
    EXPECT_FALSE(platform.isClassicPoweredOn());

    bluez.updateProperties(adapter, kAdapter, {{"PowerState", QStringLiteral("off")}});
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::AllowedAlways);
}

TEST_F(BluezPlatformTest, RadioSwitchBlocksWhenBluezDoesNotSay) {
    const auto writeSwitch = [&](const char* name, const char* type, const char* soft) {
        QDir(rfkill.path()).mkdir(name);
        for (const auto& [file, value] :
             {std::pair{"type", type}, std::pair{"soft", soft}, std::pair{"hard", "0"}}) {
            QFile out(rfkill.filePath(QString::fromLatin1(name) + '/' + file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(value) + '\n');
        }
    };
    writeSwitch("rfkill0", "wlan", "1");
    writeSwitch("rfkill1", "bluetooth", "0");
    BluezPlatform platform(bus.connect(), rfkill.path());
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::AllowedAlways)
        << "only a blocked Bluetooth switch counts";

    writeSwitch("rfkill1", "bluetooth", "1");
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::Restricted);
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
    EXPECT_EQ(platform.authorization(), BluetoothAuthorization::Denied);
    EXPECT_EQ(platform.centralState(), BluetoothManagerState::Unauthorized);
    EXPECT_FALSE(platform.isClassicPoweredOn()) << "an adapter we may not see is no adapter";
}

TEST_F(BluezPlatformTest, DiscoveryReportsClassicDevicesWhileRunning) {
    BluezPlatform platform(bus.connect(), rfkill.path());
    std::unique_ptr<BluetoothInquiry> inquiry = platform.createInquiry();
    ASSERT_NE(inquiry, nullptr);
    QList<FoundDevice> found;
    inquiry->setDeviceFound([&](const FoundDevice& device) { found.append(device); });

    ASSERT_EQ(inquiry->start(), 0);
    EXPECT_TRUE(bluez.property(adapter, kAdapter, "Discovering").toBool());
    EXPECT_EQ(mapOf(bluez.property(adapter, kAdapter, "DiscoveryFilter")),
              (QVariantMap{{"Transport", "bredr"}}));

    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() == 1; }, 5000));
    EXPECT_EQ(found[0].name, "Corvina 1");
    EXPECT_EQ(found[0].address, "AA:00:00:00:00:01");
    EXPECT_EQ(found[0].rssi, -79) << "the mock's first reading";

    bluez.updateProperties(device, kDevice, {{"RSSI", QVariant::fromValue<qint16>(-55)}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() == 2; }, 5000));
    EXPECT_EQ(found[1].rssi, -55);

    bluez.updateProperties(device, kDevice, {{"RSSI", QStringLiteral("strong")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() == 3; }, 5000));
    EXPECT_FALSE(found[2].rssi.has_value()) << "not a number is no reading";

    inquiry->stop();
    EXPECT_FALSE(bluez.property(adapter, kAdapter, "Discovering").toBool());
    bluez.updateProperties(device, kDevice, {{"RSSI", QVariant::fromValue<qint16>(-50)}});
    bluez.addDevice("hci0", "AA:00:00:00:00:02", "Corvina 2");
    QTest::qWait(300);
    EXPECT_EQ(found.size(), 3) << "nothing is reported after the stop";
}

TEST_F(BluezPlatformTest, ReplacedDiscoveryEndsItsSession) {
    BluezPlatform platform(bus.connect(), rfkill.path());
    std::unique_ptr<BluetoothInquiry> inquiry = platform.createInquiry();
    ASSERT_EQ(inquiry->start(), 0);
    inquiry = platform.createInquiry();
    EXPECT_FALSE(bluez.property(adapter, kAdapter, "Discovering").toBool());
    EXPECT_EQ(inquiry->start(), 0);
}

TEST_F(BluezPlatformTest, DiscoveryThatBluezRefusesGivesItsStatus) {
    bluez.addMethod(adapter, kAdapter, "StartDiscovery",
                    "raise dbus.exceptions.DBusException('Resource Not Ready', "
                    "name='org.bluez.Error.NotReady')");
    BluezPlatform platform(bus.connect(), rfkill.path());
    std::unique_ptr<BluetoothInquiry> inquiry = platform.createInquiry();
    ASSERT_NE(inquiry, nullptr);
    EXPECT_EQ(inquiry->start(), BluezStatus::kNotReady);
}

TEST_F(BluezPlatformTest, ConnectAndDisconnect) {
    bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    BluezPlatform platform(bus.connect(), rfkill.path());
    QSignalSpy connectionChanged(&platform, &BluetoothPlatform::connectionChanged);
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));

    EXPECT_EQ(platform.openConnection("AA:00:00:00:00:01"), 0);
    EXPECT_TRUE(platform.isConnected("AA:00:00:00:00:01"));
    ASSERT_GE(connectionChanged.count(), 1);
    EXPECT_EQ(connectionChanged.at(0).at(0).toString(), "AA:00:00:00:00:01");
    QTest::qWait(200);  // BlueZ's own property change arrives and agrees
    EXPECT_TRUE(platform.isConnected("AA:00:00:00:00:01"));
    EXPECT_EQ(platform.openConnection("AA:00:00:00:00:01"), 0) << "already connected";

    platform.closeConnection("AA:00:00:00:00:01");
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));
    QTest::qWait(200);
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));

    EXPECT_EQ(platform.openConnection("AA:00:00:00:00:99"), BluezStatus::kNoDevice);
}

TEST_F(BluezPlatformTest, FailedConnectionGivesItsStatus) {
    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    bluez.addMethod(device, kDevice, "Connect",
                    "raise dbus.exceptions.DBusException('Page Timeout', "
                    "name='org.bluez.Error.Failed')");
    BluezPlatform platform(bus.connect(), rfkill.path());
    EXPECT_EQ(platform.openConnection("AA:00:00:00:00:01"), BluezStatus::kError);
    EXPECT_FALSE(platform.isConnected("AA:00:00:00:00:01"));
}

TEST_F(BluezPlatformTest, ConnectionMadeElsewhereIsFollowed) {
    const QString device = bluez.addDevice("hci0", "AA:00:00:00:00:01", "Corvina 1");
    BluezPlatform platform(bus.connect(), rfkill.path());
    QSignalSpy connectionChanged(&platform, &BluetoothPlatform::connectionChanged);
    bluez.call("/org/bluez", "org.bluez.Mock", "ConnectDevice", {"hci0", "AA:00:00:00:00:01"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 5000));
    EXPECT_EQ(connectionChanged.count(), 1);
}

struct StatusCase {
    const char* errorName;
    int status;
};

class BluezStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BluezStatusTest, ErrorNamesBecomeStatuses) {
    const QDBusMessage reply =
        QDBusMessage::createError(QString::fromLatin1(GetParam().errorName), "text");
    EXPECT_EQ(BluezStatus::fromError(QDBusError(reply)), GetParam().status) << GetParam().errorName;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BluezStatusTest,
    ::testing::Values(
        StatusCase{"org.bluez.Error.AlreadyConnected", 0},
        StatusCase{"org.bluez.Error.Failed", BluezStatus::kError},
        StatusCase{"org.bluez.Error.NotReady", BluezStatus::kNotReady},
        StatusCase{"org.bluez.Error.InProgress", BluezStatus::kBusy},
        StatusCase{"org.freedesktop.DBus.Error.NoReply", BluezStatus::kTimeout},
        StatusCase{"org.freedesktop.DBus.Error.AccessDenied", BluezStatus::kNotPermitted},
        StatusCase{"org.freedesktop.DBus.Error.UnknownObject", BluezStatus::kNoDevice},
        StatusCase{"com.example.Unheard", BluezStatus::kError}));

TEST(BluezStatus, NoErrorIsSuccess) {
    EXPECT_EQ(BluezStatus::fromError(QDBusError()), 0);
}

}  // namespace
}  // namespace scoutel
