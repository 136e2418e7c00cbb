// The window on BlueZ's mock: what a user sees and does, end to end.

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include <memory>
#include <sstream>

#include "bluetooth-manager.h"
#include "platform/bluez/bluez-platform.h"
#include "scoutel-application.h"
#include "tests/scoutel/private-bus.h"
#include "tests/scoutel/quick-items.h"
#include "texts.h"

namespace scoutel {
namespace {

using test::findItem;
using test::listedRows;
using test::MockBluez;
using test::PrivateBus;

// Interface names used to read and change the mock's device and adapter objects.
const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");

// A null item yields "<missing>" instead of being dereferenced, so a failed lookup shows up in the
// assertion's message.
QString text(QQuickItem* item) {
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// BlueZ's mock with one adapter on a private bus, the tool's window on it in
// English, and the tool's single-instance name on the same bus so that a
// D-Bus probe can ask the window something while BlueZ is busy.
class BluezWindowTest : public ::testing::Test {
  protected:
    // The adapter must appear at /org/bluez/hci0, the path the tests later read its properties
    // from; English translations are installed because every assertion compares English text.
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(bluez.isReady()) << "the BlueZ mock did not start";
        ASSERT_EQ(bluez.addAdapter("hci0", "test-host"), "/org/bluez/hci0");
        english = installTranslations(*QCoreApplication::instance(), QLocale("en"));
        ASSERT_NE(english, nullptr);
    }

    // The application, built on `*platform`, is released before the platform, and the translator
    // is removed from the application before it is deleted.
    void TearDown() override {
        app.reset();
        platform.reset();
        if (english) {
            QCoreApplication::removeTranslator(english);
            delete english;
        }
    }

    // Returns the new device's object path, which tests use to replace its methods or read its
    // properties.
    QString addPrinter(const QString& address, const QString& name, bool paired) {
        const QString path = bluez.addDevice("hci0", address, name);
        if (paired) {
            bluez.call("/org/bluez", "org.bluez.Mock", "PairDevice", {"hci0", address, 0});
        }
        return path;
    }

    // Opens the window once the mock holds what the test needs, and waits
    // until Bluetooth is ready unless told not to.
    void open(bool waitReady = true) {
        // The platform and the single-instance name each get their own connection to the private
        // bus.
        platformBus = bus.connect();
        platform = std::make_unique<BluezPlatform>(platformBus, rfkill.path());
        app = std::make_unique<ScoutelApplication>(
            *platform, QStringList{QStringLiteral("Corvina")}, console, settingsFile());
        // The instance name must be registered for probeWindow's Activate call to find a receiver.
        ASSERT_TRUE(app->registerInstance(bus.connect()));
        app->openWindow();
        window = app->window();
        ASSERT_NE(window, nullptr);
        // Clicks and grabs need an exposed window; before that there is no scene to click into.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        manager = app->bluetoothManager();
        if (waitReady) {
            // Both conditions are awaited, since tests that click at once need Bluetooth available
            // and authorised, not just one of the two.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return manager->isBluetoothAvailable() && manager->isAuthorized(); }, 5000));
        }
    }

    QQuickItem* item(const char* name) const {
        return findItem(window->contentItem(), QString::fromLatin1(name));
    }

    QList<QQuickItem*> rows() const { return listedRows(item("deviceList")); }

    // qWaitFor keeps the event loop running while polling, so the list can fill between checks;
    // the count must match exactly.
    bool waitForRows(int count, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return rows().size() == count; }, timeoutMs);
    }

    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        // A grab lays the window out, so the target is where it will be drawn.
        window->grabWindow();
        // The click lands on the target's centre, mapped into window coordinates.
        QTest::mouseClick(
            window, Qt::LeftButton, {},
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    // Asks the window's process over D-Bus to raise its window, as a second
    // start of the tool would, and says how long the answer took; -1 when
    // none came within `timeoutMs`.
    qint64 probeWindow(int timeoutMs) {
        QProcess probe;
        // With --print-reply, dbus-send waits for the method's answer, so the process ends only
        // once the window's process has replied.
        probe.start(QStringLiteral("dbus-send"),
                    {QStringLiteral("--bus=") + bus.address(), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=") + QLatin1String(ScoutelApplication::kBusName),
                     QLatin1String(ScoutelApplication::kObjectPath),
                     QLatin1String(ScoutelApplication::kBusName) + QStringLiteral(".Activate")});
        QElapsedTimer clock;
        clock.start();
        if (!probe.waitForStarted(5000)) {
            return -1;
        }
        // The clock restarts after the process starts, so launch time is not counted as the
        // window's answer.
        clock.restart();
        const bool answered =
            QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, timeoutMs);
        const qint64 took = clock.elapsed();
        if (!answered) {
            // A probe that got no answer is killed and reaped so it does not outlive the test.
            probe.kill();
            probe.waitForFinished(1000);
            return -1;
        }
        // An error reply makes dbus-send exit non-zero, which also counts as no answer.
        return probe.exitCode() == 0 ? took : -1;
    }

    // The user's choices of this test alone.
    QString settingsFile() const { return settingsDir.filePath(QStringLiteral("scoutel.ini")); }

    // `bluez` is built from `bus`, so `bus` must be declared first; their destruction runs the
    // other way round.
    PrivateBus bus;
    MockBluez bluez{bus};
    QTemporaryDir rfkill;
    QTemporaryDir settingsDir;
    QTranslator* english = nullptr;
    // Replaced by a real connection from `bus.connect()` when the window is opened.
    QDBusConnection platformBus{QString()};
    std::unique_ptr<BluezPlatform> platform;
    std::ostringstream console;
    std::unique_ptr<ScoutelApplication> app;
    QQuickWindow* window = nullptr;
    BluetoothManager* manager = nullptr;
};

TEST_F(BluezWindowTest, SlowConnectLeavesTheWindowAnsweringAndTheListIntact) {
    const QString device = addPrinter("AA:00:00:00:00:01", "Corvina 1", true);
    // The paired printer's Connect is replaced by test::slowConnect, which keeps the attempt
    // pending while the test checks the window.
    bluez.addMethod(device, kDevice, "Connect", test::slowConnect(5));
    open();
    ASSERT_TRUE(waitForRows(1)) << "the paired printer is listed before any scan";
    QQuickItem* row = rows().value(0);

    click(findItem(row, "connectButton"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(row, "connectingText")->isVisible(); }, 2000));
    EXPECT_EQ(text(findItem(row, "connectingText")), "Connecting…");
    EXPECT_TRUE(findItem(row, "cancelButton")->isVisible());

    // The probe is sent while Connect is still pending, so a reply within a second shows the
    // window's process is not blocked on BlueZ.
    const qint64 answeredIn = probeWindow(1000);
    EXPECT_GE(answeredIn, 0) << "the window did not answer within a second";

    click(item("scanButton"));
    // The short wait lets a scan start if the click had been accepted.
    QTest::qWait(200);
    EXPECT_FALSE(manager->isScanning()) << "no scan while connecting";
    ASSERT_EQ(rows().size(), 1) << "the list is kept";

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(row, "disconnectButton")->isVisible(); }, 15000))
        << "connected once BlueZ is done";
    EXPECT_FALSE(findItem(row, "connectingText")->isVisible());
    EXPECT_TRUE(findItem(row, "connectedBadge")->isVisible());
    EXPECT_EQ(text(item("statusText")), "Connected to Corvina 1");
    // Waiting again after the connection shows the refused scan was not queued to start once
    // connecting ended.
    QTest::qWait(200);
    EXPECT_FALSE(manager->isScanning()) << "the refused click was not kept for later";
    EXPECT_EQ(rows().size(), 1);
}

TEST_F(BluezWindowTest, CancelGivesUpTheAttemptAndBlueZEndsDisconnected) {
    const QString device = addPrinter("AA:00:00:00:00:01", "Corvina 1", true);
    bluez.addMethod(device, kDevice, "Connect", test::slowConnect(2));
    open();
    ASSERT_TRUE(waitForRows(1));
    QQuickItem* row = rows().value(0);
    // The spy counts the platform's connection changes from here on, so the later wait sees what
    // BlueZ does after the cancel.
    QSignalSpy connectionChanged(platform.get(), &BluetoothPlatform::connectionChanged);

    click(findItem(row, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(row, "cancelButton")->isVisible(); }, 2000));
    click(findItem(row, "cancelButton"));
    // The row is back to Connect within a second, while the slow Connect may still be running in
    // BlueZ.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(row, "connectButton")->isVisible(); }, 1000));
    EXPECT_EQ(text(item("statusText")), "Connection to Corvina 1 cancelled");
    EXPECT_TRUE(item("scanButton")->isEnabled());

    // BlueZ finishes its page and then hears our Disconnect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connectionChanged.count() >= 2; }, 10000));
    EXPECT_FALSE(platform->isConnected("AA:00:00:00:00:01"));
    EXPECT_TRUE(findItem(row, "connectButton")->isVisible());
    EXPECT_FALSE(findItem(row, "rowError")->isVisible());
}

TEST_F(BluezWindowTest, EachBluezErrorReadsAsASentenceOnItsRowThroughTheRefresh) {
    struct Case {
        const char* name;
        const char* message;
        const char* sentence;
    } const cases[] = {
        {"org.bluez.Error.Failed", "br-connection-page-timeout",
         "The printer did not answer. Is it switched on and within reach?"},
        {"org.bluez.Error.Failed", "Host is down", "The printer is switched off or out of range."},
        // Paired, yet refused without a question: the printer lost the pairing.
        {"org.bluez.Error.AuthenticationFailed", "Authentication Failed",
         "The printer no longer knows this computer. Forget it, then scan and connect to pair "
         "again."},
        {"org.bluez.Error.AuthenticationCanceled", "Authentication Canceled",
         "Pairing was cancelled."},
        {"org.bluez.Error.ConnectionAttemptFailed", "Connection Attempt Failed",
         "The connection could not be made. Bring the printer closer and try again."},
        {"org.bluez.Error.InProgress", "In Progress", "The printer is already busy connecting."},
        {"org.bluez.Error.NotReady", "Resource Not Ready",
         "Bluetooth is not ready. Turn it on and try again."},
        {"org.bluez.Error.DoesNotExist", "Does Not Exist",
         "The system no longer knows this printer. Scan again."},
    };
    const int count = static_cast<int>(std::size(cases));
    for (int i = 0; i < count; ++i) {
        // Each case gets its own printer, at AA:00:00:00:00:10 to AA:00:00:00:00:17 with matching
        // names, whose Connect raises that case's D-Bus error name and message.
        const QString address = QStringLiteral("AA:00:00:00:00:%1").arg(i + 10);
        const QString device = addPrinter(address, QStringLiteral("Corvina %1").arg(i + 10), true);
        bluez.addMethod(device, kDevice, "Connect",
                        QStringLiteral("raise dbus.exceptions.DBusException('%1', name='%2')")
                            .arg(QLatin1String(cases[i].message), QLatin1String(cases[i].name)));
    }
    open();
    // The window is enlarged, and the rows are read after the resize and the wait, so every row
    // lies within the window when it is clicked.
    window->resize(600, 1000);
    ASSERT_TRUE(waitForRows(count));
    const QList<QQuickItem*> listed = rows();
    // All connects are clicked before any failure is awaited, so the attempts and their errors
    // overlap.
    for (QQuickItem* row : listed) {
        click(findItem(row, "connectButton"));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QQuickItem* row : listed) {
                if (!findItem(row, "rowError")->isVisible()) {
                    return false;
                }
            }
            return true;
        },
        5000));
    const QString lastStatus = text(item("statusText"));
    // Which row failed last is not fixed, so only the start of the status line is checked.
    EXPECT_TRUE(lastStatus.startsWith("Could not connect to Corvina")) << lastStatus.toStdString();

    // The window's own five-second refresh comes and goes.
    QTest::qWait(5500);
    EXPECT_EQ(text(item("statusText")), lastStatus) << "the refresh does not overwrite it";
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        // Rows are matched to cases by index, which relies on the list keeping the order in which
        // the printers were added.
        EXPECT_EQ(text(findItem(listed[i], "rowError")), QString::fromUtf8(cases[i].sentence));
        EXPECT_TRUE(findItem(listed[i], "rowError")->isVisible());
    }
}

TEST_F(BluezWindowTest, PairedPrintersAppearBeforeAnyScanAndSurviveIt) {
    // Four devices: a paired and connected printer, an unpaired printer, a paired device whose
    // name is not a model of the list, and later a fourth found by scanning; before the scan only
    // the first qualifies.
    addPrinter("AA:00:00:00:00:01", "Corvina 1", true);
    bluez.call("/org/bluez", "org.bluez.Mock", "ConnectDevice", {"hci0", "AA:00:00:00:00:01"});
    addPrinter("AA:00:00:00:00:02", "Corvina 2", false);
    addPrinter("AA:00:00:00:00:03", "Headset", true);
    open();
    ASSERT_TRUE(waitForRows(1)) << "paired printers of the model list only";
    QQuickItem* first = rows().value(0);
    EXPECT_EQ(text(findItem(first, "deviceName")), "Corvina 1");
    EXPECT_TRUE(findItem(first, "connectedBadge")->isVisible());
    EXPECT_TRUE(findItem(first, "disconnectButton")->isVisible());

    click(item("scanButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bluez.property("/org/bluez/hci0", kAdapter, "Discovering").toBool(); }, 5000));
    EXPECT_EQ(text(item("scanButtonText")), "Stop");
    // The name differs from the model only in case, and the test expects it to be listed.
    bluez.addDevice("hci0", "AA:00:00:00:00:04", "CORVINA 4");
    ASSERT_TRUE(waitForRows(2)) << "a name in other case is a printer of the list too\n"
                                << console.str();
    EXPECT_EQ(text(findItem(rows().value(0), "deviceName")), "Corvina 1") << "the scan kept it";

    click(item("scanButton"));
    // A second click on the scan button, now labelled Stop, must turn the adapter's discovery off.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !bluez.property("/org/bluez/hci0", kAdapter, "Discovering").toBool(); }, 5000))
        << "Stop ends discovery";
    EXPECT_FALSE(manager->isScanning());
    EXPECT_EQ(rows().size(), 2);
}

// BlueZ drops every reading when a scan ends and forgets unpaired devices a
// while later; the rows say what is true all the same.
TEST_F(BluezWindowTest, RowsTellReadingsAndPresenceAsBluezDoes) {
    // A short temporary timeout makes the mock drop the unpaired printer soon after the scan ends.
    bluez.setTemporaryTimeout(1);
    addPrinter("AA:00:00:00:00:01", "Corvina 1", true);
    bluez.call("/org/bluez", "org.bluez.Mock", "ConnectDevice", {"hci0", "AA:00:00:00:00:01"});
    open();
    ASSERT_TRUE(waitForRows(1));
    QQuickItem* connected = rows().value(0);
    EXPECT_EQ(text(findItem(connected, "signalText")), "No signal reading");
    // A connected device with no reading shows text only, never a number in place of the reading.
    EXPECT_FALSE(findItem(connected, "signalValue")->isVisible()) << "never -120 dBm";
    EXPECT_TRUE(findItem(connected, "disconnectButton")->isEnabled());

    click(item("scanButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bluez.property("/org/bluez/hci0", kAdapter, "Discovering").toBool(); }, 5000));
    bluez.addDevice("hci0", "AA:00:00:00:00:02", "Corvina 2");
    ASSERT_TRUE(waitForRows(2));
    QQuickItem* found = rows().value(1);
    // The expected value is the reading shown for a device the mock adds during the scan.
    EXPECT_EQ(text(findItem(found, "signalValue")), "(-79 dBm)");

    click(item("scanButton"));
    // Stopping the scan drops the reading, so the row switches to when the printer was last heard.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(findItem(found, "signalText")).startsWith("Last heard at "); }, 5000))
        << text(findItem(found, "signalText")).toStdString();
    EXPECT_FALSE(findItem(found, "signalValue")->isVisible());
    EXPECT_TRUE(findItem(found, "connectButton")->isEnabled()) << "no reading is no absence";
    EXPECT_EQ(text(findItem(connected, "signalText")), "No signal reading");

    // BlueZ's timeout for the unpaired printer runs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(found, "rowError")->isVisible(); }, 5000));
    EXPECT_EQ(rows().size(), 2) << "a scan never empties the list";
    EXPECT_EQ(text(findItem(found, "rowError")),
              "The system no longer knows this printer. Scan again.");
    EXPECT_FALSE(findItem(found, "connectButton")->isEnabled());
    EXPECT_TRUE(text(findItem(found, "signalText")).startsWith("Last heard at "));
}

TEST_F(BluezWindowTest, ADroppedLinkReachesTheRowAndTheStatusLine) {
    addPrinter("AA:00:00:00:00:01", "Corvina 1", true);
    open();
    ASSERT_TRUE(waitForRows(1));
    QQuickItem* row = rows().value(0);
    click(findItem(row, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(item("statusText")) == "Connected to Corvina 1"; }, 5000));

    // The printer is switched off.
    bluez.call("/org/bluez", "org.bluez.Mock", "DisconnectDevice", {"hci0", "AA:00:00:00:00:01"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return text(item("statusText")) == "The connection to Corvina 1 was lost"; }, 5000))
        << text(item("statusText")).toStdString();
    EXPECT_TRUE(findItem(row, "connectButton")->isVisible());
    EXPECT_FALSE(findItem(row, "connectedBadge")->isVisible());
}

TEST_F(BluezWindowTest, BlockedRadioIsNotAnAdapterSwitchedOff) {
    // The adapter is unpowered and reports the blocked power state, which must read differently
    // from an adapter merely switched off.
    bluez.updateProperties("/org/bluez/hci0", kAdapter, {{"Powered", false}});
    bluez.addProperty("/org/bluez/hci0", kAdapter, "PowerState", QStringLiteral("off-blocked"));
    // Bluetooth never becomes available here, so open() must not wait for it.
    open(false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(item("emptyStateTitle")) == "Bluetooth is blocked on this computer"; },
        5000))
        << text(item("emptyStateTitle")).toStdString();
    EXPECT_EQ(text(item("statusText")), "Bluetooth is blocked on this computer");
    EXPECT_EQ(text(item("emptyStateHint")),
              "Turn off airplane mode or unblock Bluetooth in the system settings.");
    EXPECT_TRUE(item("statusAction")->isVisible());
    EXPECT_EQ(text(item("statusAction")), "Open Bluetooth Settings");
    // The window's power control is refused as well, since it cannot unblock the radio either.
    EXPECT_FALSE(item("turnOnButton")->isVisible()) << "Turn On cannot unblock the radio";
    EXPECT_FALSE(item("adapterSwitch")->isEnabled());
}

TEST(BluezWindowDenied, PolicyRefusalIsNotBluetoothOff) {
    // The private bus refuses ObjectManager calls to org.bluez, so the platform cannot list
    // BlueZ's objects even though BlueZ is running.
    PrivateBus bus(
        QStringLiteral("<deny send_destination=\"org.bluez\" "
                       "send_interface=\"org.freedesktop.DBus.ObjectManager\"/>"));
    ASSERT_TRUE(bus.isRunning());
    MockBluez bluez(bus);
    ASSERT_TRUE(bluez.isReady());
    bluez.addAdapter("hci0", "test-host");
    // Without the fixture, translations are installed by hand; the platform and application live
    // in the inner block so they are gone before the translator is removed and deleted.
    QTranslator* english = installTranslations(*QCoreApplication::instance(), QLocale("en"));
    ASSERT_NE(english, nullptr);
    {
        // The platform gets only the bus connection and the application no settings file, unlike
        // the fixture.
        BluezPlatform platform(bus.connect());
        std::ostringstream console;
        ScoutelApplication app(platform, {QStringLiteral("Corvina")}, console);
        app.openWindow();
        ASSERT_NE(app.window(), nullptr);
        QQuickItem* root = app.window()->contentItem();
        const auto shown = [&](const char* name) { return text(findItem(root, name)); };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return shown("emptyStateTitle") == "Bluetooth access was denied"; }, 5000))
            << shown("emptyStateTitle").toStdString();
        EXPECT_EQ(shown("statusText"), "Bluetooth access was denied");
        EXPECT_EQ(shown("statusAction"), "Try Again");
        EXPECT_FALSE(findItem(root, "turnOnButton")->isVisible())
            << "Turn On would only answer that Bluetooth is not ready";
    }
    QCoreApplication::removeTranslator(english);
    delete english;
}

TEST_F(BluezWindowTest, PinRequestShowsTheDialogAndThePinReachesBlueZ) {
    const QString device = addPrinter("AA:00:00:00:00:01", "Corvina 1", false);
    open();
    // The pairing agent must be registered first, because agentPair is given the platform
    // connection's unique name, where the mock will call the agent with the expected PIN.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform->isAgentRegistered(); }, 5000));
    bluez.addMethod(device, kDevice, "Pair", test::agentPair(platformBus.baseService(), "4321"));

    click(item("scanButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isScanning(); }, 2000));
    // The pause gives discovery time to settle before the mock reports hearing the printer at -60
    // dBm.
    QTest::qWait(300);
    // The printer answers the discovery.
    bluez.hear(device, -60);
    ASSERT_TRUE(waitForRows(1));
    QQuickItem* row = rows().value(0);
    click(findItem(row, "connectButton"));

    QQuickItem* title = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            title = item("pairingTitle");
            return title && title->isVisible();
        },
        5000));
    EXPECT_EQ(text(title), "Pair with Corvina 1");
    EXPECT_EQ(text(findItem(row, "connectingText")), "Pairing…");
    QQuickItem* field = item("pinField");
    // Keys go to whatever has focus, so the PIN field must hold active focus before typing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 2000));
    for (const char digit : {'4', '3', '2', '1'}) {
        QTest::keyClick(window, digit);
    }
    // Return submits the PIN; the agent then answers BlueZ's request with it.
    QTest::keyClick(window, Qt::Key_Return);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(row, "disconnectButton")->isVisible(); }, 10000))
        << "paired, trusted, then connected";
    EXPECT_FALSE(title->isVisible());
    EXPECT_TRUE(bluez.property(device, kDevice, "Paired").toBool()) << "the PIN reached BlueZ";
    EXPECT_TRUE(bluez.property(device, kDevice, "Trusted").toBool());
}

TEST_F(BluezWindowTest, AMistypedPinSaysSoAndARefusalIsNoFailure) {
    const QString device = addPrinter("AA:00:00:00:00:01", "Corvina 1", false);
    // A long temporary timeout keeps the unpaired printer known through both pairing attempts.
    bluez.setTemporaryTimeout(600);
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform->isAgentRegistered(); }, 5000));
    bluez.addMethod(device, kDevice, "Pair", test::agentPair(platformBus.baseService(), "4321"));
    click(item("scanButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isScanning(); }, 2000));
    QTest::qWait(300);
    bluez.hear(device, -60);
    ASSERT_TRUE(waitForRows(1));
    QQuickItem* row = rows().value(0);

    // Waits for the PIN field to be shown and focused, types the keys one by one, then submits
    // with Return.
    const auto answerPin = [&](const char* keys) {
        QQuickItem* field = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                field = item("pinField");
                return field && field->isVisible() && field->hasActiveFocus();
            },
            5000));
        for (const char* key = keys; *key; ++key) {
            QTest::keyClick(window, *key);
        }
        QTest::keyClick(window, Qt::Key_Return);
    };
    click(findItem(row, "connectButton"));
    // "1234" differs from the "4321" the mocked Pair expects, so pairing fails with a wrong-PIN
    // error.
    answerPin("1234");
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(row, "rowError")->isVisible(); }, 10000));
    EXPECT_EQ(text(findItem(row, "rowError")),
              "The printer did not accept that PIN or passkey. Check it and try again.");

    click(findItem(row, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return item("pinField") && item("pinField")->hasActiveFocus(); }, 5000));
    // Escape declines the request, which must read as the user's choice, not as a failure.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return text(item("statusText")) == "You declined pairing with Corvina 1"; }, 10000))
        << text(item("statusText")).toStdString();
    EXPECT_FALSE(findItem(row, "rowError")->isVisible()) << "no red failure for the user's no";
    EXPECT_FALSE(bluez.property(device, kDevice, "Paired").toBool());
}

TEST_F(BluezWindowTest, TurnOnSwitchesTheAdapterOn) {
    bluez.updateProperties("/org/bluez/hci0", kAdapter, {{"Powered", false}});
    // The window is opened by hand: the instance name is not needed, and with the adapter off
    // there is nothing ready to wait for.
    platformBus = bus.connect();
    platform = std::make_unique<BluezPlatform>(platformBus, rfkill.path());
    app = std::make_unique<ScoutelApplication>(*platform, QStringList{QStringLiteral("Corvina")},
                                               console, settingsFile());
    app->openWindow();
    window = app->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("turnOnButton")->isVisible(); }, 5000));
    EXPECT_EQ(text(item("emptyStateTitle")), "Bluetooth is off");

    click(item("turnOnButton"));
    // Clicking Turn On must set the adapter's Powered property in the mock, after which the button
    // hides and the empty state invites a scan.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return bluez.property("/org/bluez/hci0", kAdapter, "Powered").toBool(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !item("turnOnButton")->isVisible(); }, 5000));
    EXPECT_EQ(text(item("emptyStateTitle")), "Start a scan to discover printers");
}

}  // namespace
}  // namespace scoutel
