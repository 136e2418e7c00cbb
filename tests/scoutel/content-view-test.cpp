#include <QImage>
#include <QTranslator>

#include "tests/scoutel/test-artifacts.h"
#include "tests/scoutel/window-fixture.h"
#include "texts.h"

namespace scoutel {
namespace {

using test::kBlue;
using test::kGreen;
using test::kGrey;
using test::kOrange;
using test::kRed;
using test::WindowTest;

struct AdapterCase {
    const char* label;
    bool classicOn;
    BluetoothManagerState state;
    BluetoothAuthorization permission;
    bool permissionButton;
    QColor scanColour;
    bool scanEnabled;
    QColor statusDot;
    const char* emptyTitle;
    const char* emptyHint;
    const char* emptySymbol;
    QColor emptySymbolColour;
};

class AdapterStateView : public WindowTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterStateView, ShowsPermissionButtonScanButtonAndEmptyState) {
    const AdapterCase& c = GetParam();
    apply(c.classicOn, c.state, c.permission);

    EXPECT_EQ(item("permissionButton")->isVisible(), c.permissionButton) << c.label;
    EXPECT_EQ(text(item("permissionButtonText")), "grant_permission");
    EXPECT_EQ(color(item("permissionButtonText")), kOrange);
    EXPECT_EQ(text(item("scanButtonText")), "scan_devices") << "a key without entry shows itself";
    EXPECT_EQ(color(item("scanButtonBackground")), c.scanColour) << c.label;
    EXPECT_EQ(item("scanButton")->isEnabled(), c.scanEnabled) << c.label;
    EXPECT_EQ(color(item("statusDot")), c.statusDot) << c.label;
    EXPECT_FALSE(item("scanningIndicator")->isVisible());

    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_EQ(text(item("emptyStateTitle")), c.emptyTitle) << c.label;
    EXPECT_EQ(text(item("emptyStateHint")), c.emptyHint) << c.label;
    QQuickItem* symbol = item("emptyStateSymbol");
    QQuickItem* glyph = find(symbol, "symbolFallback");
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(text(glyph), QString::fromUtf8(c.emptySymbol)) << c.label;
    EXPECT_EQ(color(glyph), c.emptySymbolColour) << c.label;
    EXPECT_DOUBLE_EQ(symbol->opacity(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    States, AdapterStateView,
    ::testing::Values(AdapterCase{"on, permission missing", true, BluetoothManagerState::PoweredOn,
                                  BluetoothAuthorization::Denied, true, kBlue, false, kRed,
                                  "start_scan_to_discover", "make_device_discoverable", "📡", kGrey},
                      AdapterCase{"off", false, BluetoothManagerState::PoweredOff,
                                  BluetoothAuthorization::AllowedAlways, false, kGrey, false, kRed,
                                  "bluetooth_status_off", "system_preferences_hint", "ℬ", kRed},
                      AdapterCase{"on and allowed", true, BluetoothManagerState::PoweredOn,
                                  BluetoothAuthorization::AllowedAlways, false, kBlue, true, kGreen,
                                  "start_scan_to_discover", "make_device_discoverable", "📡",
                                  kGrey}));

TEST_F(WindowTest, AppearingReadsAdapterAndPermission) {
    EXPECT_TRUE(manager->isBluetoothAvailable());
    EXPECT_TRUE(manager->isAuthorized());
    EXPECT_EQ(text(item("statusText")), "bluetooth_status_on");
}

TEST_F(WindowTest, ScanningDisablesScanAndConnectButtonsButRowClickConnects) {
    ready();
    click(item("scanButton"));
    ASSERT_TRUE(manager->isScanning());
    EXPECT_EQ(text(item("scanButtonText")), "stop");
    EXPECT_EQ(color(item("scanButtonBackground")), kOrange);
    EXPECT_FALSE(item("scanButton")->isEnabled());
    EXPECT_TRUE(item("scanningIndicator")->isVisible());
    EXPECT_EQ(text(item("scanningText")), "scanning");
    EXPECT_EQ(color(item("scanningText")), kBlue);
    EXPECT_EQ(text(item("emptyStateTitle")), "scanning_for_devices");
    EXPECT_EQ(text(item("statusText")), "scanning_for_devices");

    report("Corvina 1", "AA:00:00:00:00:01", -60);
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_FALSE(item("emptyState")->isVisible());
    QQuickItem* connect = find(listed[0], "connectButton");
    EXPECT_TRUE(connect->isVisible());
    EXPECT_FALSE(connect->isEnabled());

    click(listed[0], QPointF(40, listed[0]->height() / 2));
    EXPECT_EQ(platform.connectAttempts, QStringList{"AA:00:00:00:00:01"});
    EXPECT_EQ(text(item("statusText")), "connect_status_connected");
    EXPECT_TRUE(find(listed[0], "connectedBadge")->isVisible());
}

TEST_F(WindowTest, RowsShowSignalClassValueAndAddress) {
    ready();
    manager->startScanning();
    report("Corvina 50", "AA:00:00:00:00:50", -50);
    report("Corvina 51", "AA:00:00:00:00:51", -51);
    report("Corvina 90", "AA:00:00:00:00:90", -90);
    report("Corvina none", QString(), -60);
    manager->stopScanning();
    settle();

    struct RowCase {
        const char* signal;
        QColor colour;
        const char* value;
        const char* address;
    } const expected[] = {
        {"signal_strong", kGreen, "(-50 dBm)", "AA:00:00:00:00:50"},
        {"signal_medium", kBlue, "(-51 dBm)", "AA:00:00:00:00:51"},
        {"signal_weak", kOrange, "(-90 dBm)", "AA:00:00:00:00:90"},
        {"signal_none", kRed, "(-120 dBm)", ""},  // nothing recorded for a missing address
    };
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text(find(listed[i], "signalText")), expected[i].signal) << i;
        EXPECT_EQ(color(find(listed[i], "signalText")), expected[i].colour) << i;
        EXPECT_EQ(text(find(listed[i], "signalValue")), expected[i].value) << i;
        EXPECT_EQ(text(find(listed[i], "addressText")), expected[i].address) << i;
        QQuickItem* connect = find(listed[i], "connectButton");
        EXPECT_TRUE(connect->isVisible() && connect->isEnabled()) << i;
        EXPECT_EQ(color(find(listed[i], "deviceDot")), kBlue) << i;
        EXPECT_FALSE(find(listed[i], "connectedBadge")->isVisible()) << i;
    }
}

TEST_F(WindowTest, ConnectedRowShowsBadgeAndDisconnects) {
    ready();
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    manager->stopScanning();
    settle();
    QQuickItem* row = rows().value(0);
    ASSERT_NE(row, nullptr);
    click(find(row, "connectButton"));
    ASSERT_TRUE(platform.isConnected("AA:00:00:00:00:01"));

    EXPECT_EQ(color(find(row, "deviceDot")), kGreen);
    EXPECT_EQ(color(find(row, "deviceName")), kGreen);
    EXPECT_TRUE(find(row, "connectedBadge")->isVisible());
    EXPECT_FALSE(find(row, "connectButton")->isVisible());
    QQuickItem* disconnect = find(row, "disconnectButton");
    EXPECT_TRUE(disconnect->isVisible());

    click(row, QPointF(40, row->height() / 2));
    EXPECT_EQ(platform.connectAttempts.size(), 1) << "a click on a connected row does nothing";

    click(disconnect);
    EXPECT_EQ(platform.closedConnections, QStringList{"AA:00:00:00:00:01"});
    EXPECT_EQ(text(item("statusText")), "connect_status_disconnected");
    EXPECT_TRUE(find(row, "connectButton")->isVisible());
    EXPECT_NE(color(find(row, "deviceName")), kGreen);
}

TEST_F(WindowTest, RowClickDoesNothingWithAdapterOff) {
    ready();
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    apply(false, BluetoothManagerState::PoweredOff, BluetoothAuthorization::AllowedAlways);
    QQuickItem* row = rows().value(0);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(find(row, "connectButton")->isEnabled());
    click(row, QPointF(40, row->height() / 2));
    EXPECT_TRUE(platform.connectAttempts.isEmpty());
}

TEST_F(WindowTest, UnnamedDeviceShowsUnknown) {
    ready();
    // The window's manager lists only names with its prefixes; an unnamed device
    // passes when the "resolving_name" text does.
    AppDelegate unnamed(platform, {QStringLiteral("resolving")}, console);
    unnamed.applicationDidFinishLaunching();
    ASSERT_NE(unnamed.window(), nullptr);
    unnamed.bluetoothManager()->startScanning();
    report(QString(), "AA:00:00:00:00:07", -60);
    QList<QQuickItem*> found;
    QQuickItem* list = find(unnamed.window()->contentItem(), QStringLiteral("deviceList"));
    QMetaObject::invokeMethod(list, "forceLayout");
    collect(list, found);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(text(find(found[0], "deviceName")), "device_unknown");
}

TEST_F(WindowTest, AdapterIsReadAgainEveryFiveSeconds) {
    ready();
    platform.classicOn = false;
    platform.state = BluetoothManagerState::PoweredOff;  // no event: only the timer sees it
    QTest::qWait(1000);
    EXPECT_TRUE(manager->isBluetoothAvailable());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager->isBluetoothAvailable(); }, 6000));
    EXPECT_EQ(text(item("statusText")), "bluetooth_status_off");
    EXPECT_EQ(text(item("emptyStateTitle")), "bluetooth_status_off");
}

TEST(WindowScreenshot, TwoDevicesOneConnected) {
    QTranslator* english = installTranslations(*QCoreApplication::instance(), QLocale("en"));
    ASSERT_NE(english, nullptr);
    // The desktop's own icons, as a user sees them.
    QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));

    test::FakeBluetoothPlatform platform;
    std::ostringstream console;
    {
        AppDelegate delegate(platform, {QStringLiteral("Corvina")}, console);
        delegate.applicationDidFinishLaunching();
        QQuickWindow* window = delegate.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        BluetoothManager* manager = delegate.bluetoothManager();
        emit platform.stateChanged();
        manager->startScanning();
        platform.report("Corvina 420B", "5C:F2:86:10:22:01", -48);
        platform.report("Corvina 310", "5C:F2:86:10:22:02", -74);
        QTest::qWait(50);
        manager->stopScanning();
        manager->connectDevice(0);
        QTest::qWait(300);

        const QImage shot = window->grabWindow();
        ASSERT_EQ(shot.size(), QSize(600, 400) * window->devicePixelRatio());
        const QString path = QDir(test::artifactsDir()).filePath("scoutel-window.png");
        ASSERT_TRUE(shot.save(path)) << path.toStdString();
        std::cout << "screenshot: " << path.toStdString() << std::endl;
    }
    QCoreApplication::removeTranslator(english);
    delete english;
}

}  // namespace
}  // namespace scoutel
