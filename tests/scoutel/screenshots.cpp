// Screenshots of the window's main states in English and Chinese, on BlueZ's
// mock, for a person to look at (scripts/scoutel-screenshots.sh runs it). Not
// a test: it asserts nothing and only says where it put the pictures.

#include <QtQml/qqmlextensionplugin.h>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "bluetooth-manager.h"
#include "platform/bluez/bluez-platform.h"
#include "scoutel-application.h"
#include "tests/scoutel/private-bus.h"
#include "tests/scoutel/quick-items.h"
#include "texts.h"

// Links the QML module built into this binary, so the application can load its views.
Q_IMPORT_QML_PLUGIN(ScoutelPlugin)

namespace {

using namespace scoutel;
using scoutel::test::findItem;

// The BlueZ device interface, named in each property update and method replacement below.
const QString kDevice = QStringLiteral("org.bluez.Device1");

// One window on a fresh mock; `stage` puts it in the state to show.
struct Scene {
    // Becomes part of the file name: scoutel-<name>-<language>.png.
    const char* name;
    // With adapter false, no hci0 is added at all. With powered false, hci0 is added and then has
    // Powered set to false.
    bool adapter = true;
    bool powered = true;
    // Runs on the mock before the application connects, so the application finds that state when
    // it starts.
    std::function<void(test::MockBluez&)> before;
    // Runs after the window is exposed and has had 800 ms to read the mock.
    std::function<void(test::MockBluez&, BluetoothManager&, QQuickWindow&, QDBusConnection&)> stage;
};

// Waits while events are processed. The scenes use fixed waits, since they only need a picture,
// not a checked condition.
void settle(int ms) {
    QTest::qWait(ms);
}

// Clicks the centre of the first item with that object name, searched depth first under `within`
// or else the whole window. If nothing is found it says so and returns, and the picture is still
// taken.
void click(QQuickWindow& window, const QString& name, QQuickItem* within = nullptr) {
    QQuickItem* target = findItem(within ? within : window.contentItem(), name);
    if (!target) {
        std::cerr << "no " << name.toStdString() << std::endl;
        return;
    }
    QTest::mouseClick(
        &window, Qt::LeftButton, {},
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
}

// forceLayout makes the list's delegates first. The row returned is the first deviceRow in the
// item tree, depth first.
QQuickItem* firstRow(QQuickWindow& window) {
    QQuickItem* list = findItem(window.contentItem(), QStringLiteral("deviceList"));
    QMetaObject::invokeMethod(list, "forceLayout");
    return findItem(list, QStringLiteral("deviceRow"));
}

// Each call builds a fresh bus, mock, platform, application and settings file, so nothing carries
// over between scenes or languages. It returns false when the mock does not start, the window is
// never exposed or the PNG cannot be written.
bool shoot(const Scene& scene, const QString& language, const QDir& out) {
    test::PrivateBus bus;
    test::MockBluez bluez(bus);
    if (!bus.isRunning() || !bluez.isReady()) {
        std::cerr << "the BlueZ mock did not start" << std::endl;
        return false;
    }
    if (scene.adapter) {
        bluez.addAdapter("hci0", "desk");
        if (!scene.powered) {
            // updateProperties also sends PropertiesChanged, like a real adapter that is switched
            // off.
            bluez.updateProperties("/org/bluez/hci0", "org.bluez.Adapter1", {{"Powered", false}});
        }
    }
    if (scene.before) {
        scene.before(bluez);
    }
    // The connection is made only after the mock is set up, so the platform's first look already
    // sees the adapter and the `before` state.
    QDBusConnection connection = bus.connect();
    BluezPlatform platform(connection);
    std::ostringstream console;
    // A fresh window every time, whatever the user chose in their own.
    QTemporaryDir settings;
    ScoutelApplication app(platform, {QStringLiteral("Corvina")}, console,
                           settings.filePath(QStringLiteral("scoutel.ini")));
    app.openWindow();
    QQuickWindow* window = app.window();
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        return false;
    }
    settle(800);
    if (scene.stage) {
        scene.stage(bluez, *app.bluetoothManager(), *window, connection);
    }
    // Gives the views time to show what the stage did before the frame is grabbed.
    settle(400);
    const QString path =
        out.filePath(QStringLiteral("scoutel-%1-%2.png").arg(QLatin1String(scene.name), language));
    if (!window->grabWindow().save(path)) {
        std::cerr << "cannot write " << path.toStdString() << std::endl;
        return false;
    }
    std::cout << path.toStdString() << std::endl;
    return true;
}

// Scanning starts first because the mock reports readings only while it discovers. RSSI is sent as
// qint16 because BlueZ types it as a 16-bit integer. The first device's path is written by hand
// from the adapter and the address, with colons turned into underscores. The stronger -48 reading
// then goes to the first device, the weaker -74 to the second.
void scanTwo(test::MockBluez& bluez, BluetoothManager& manager) {
    manager.startScanning();
    settle(400);
    bluez.addDevice("hci0", "5C:F2:86:10:22:01", "Corvina 420B");
    const QString second = bluez.addDevice("hci0", "5C:F2:86:10:22:02", "Corvina 310");
    bluez.updateProperties(second, kDevice, {{"RSSI", QVariant::fromValue<qint16>(-74)}});
    const QString first = QStringLiteral("/org/bluez/hci0/dev_5C_F2_86_10_22_01");
    bluez.updateProperties(first, kDevice, {{"RSSI", QVariant::fromValue<qint16>(-48)}});
    settle(300);
}

}  // namespace

// Shoots every scene in English and then in Chinese. A failed shot does not stop the run but makes
// the exit code 1.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("where the PNGs go"));
    parser.process(app);
    // Without a folder argument the pictures go to the current directory. mkpath below creates the
    // folder when it is missing.
    const QString folder = parser.positionalArguments().value(0, QStringLiteral("."));
    QDir out(folder);
    out.mkpath(QStringLiteral("."));

    const QString pairedDevice = QStringLiteral("/org/bluez/hci0/dev_5C_F2_86_10_22_09");
    // Used as `before`, so this device is already paired when the application starts.
    const auto addPaired = [](test::MockBluez& bluez) {
        bluez.addDevice("hci0", "5C:F2:86:10:22:09", "Corvina 210");
        bluez.call("/org/bluez", "org.bluez.Mock", "PairDevice", {"hci0", "5C:F2:86:10:22:09", 0});
    };

    const QList<Scene> scenes = {
        {"empty", true, true, nullptr, nullptr},
        {"scanning", true, true, nullptr,
         [](test::MockBluez&, BluetoothManager& manager, QQuickWindow&, QDBusConnection&) {
             manager.startScanning();
         }},
        {"list", true, true, nullptr,
         [](test::MockBluez& bluez, BluetoothManager& manager, QQuickWindow&, QDBusConnection&) {
             scanTwo(bluez, manager);
             manager.stopScanning();
         }},
        {"connecting", true, true, nullptr,
         [](test::MockBluez& bluez, BluetoothManager& manager, QQuickWindow& window,
            QDBusConnection&) {
             scanTwo(bluez, manager);
             manager.stopScanning();
             // The device is paired first, so Connect is the step shown. slowConnect(3) keeps it
             // connecting for 3 s, longer than the 400 ms shoot waits before the grab.
             bluez.call("/org/bluez", "org.bluez.Mock", "PairDevice",
                        {"hci0", "5C:F2:86:10:22:01", 0});
             bluez.addMethod("/org/bluez/hci0/dev_5C_F2_86_10_22_01", kDevice, "Connect",
                             test::slowConnect(3));
             settle(300);
             click(window, QStringLiteral("connectButton"), firstRow(window));
         }},
        {"paired", true, true, addPaired,
         [](test::MockBluez& bluez, BluetoothManager& manager, QQuickWindow& window,
            QDBusConnection&) {
             scanTwo(bluez, manager);
             manager.stopScanning();
             click(window, QStringLiteral("connectButton"), firstRow(window));
             settle(800);
         }},
        {"pin-dialog", true, true, nullptr,
         [](test::MockBluez& bluez, BluetoothManager& manager, QQuickWindow& window,
            QDBusConnection& connection) {
             scanTwo(bluez, manager);
             manager.stopScanning();
             // agentPair asks the agent registered by the application's own unique bus name. Only
             // three of the four PIN digits are typed, so the picture shows the dialog half filled
             // and the pairing still waiting.
             bluez.addMethod("/org/bluez/hci0/dev_5C_F2_86_10_22_01", kDevice, "Pair",
                             test::agentPair(connection.baseService(), "0000"));
             settle(300);
             click(window, QStringLiteral("connectButton"), firstRow(window));
             settle(800);
             for (const char digit : {'0', '0', '0'}) {
                 QTest::keyClick(&window, digit);
             }
         }},
        {"failed", true, true, addPaired,
         [pairedDevice](test::MockBluez& bluez, BluetoothManager&, QQuickWindow& window,
                        QDBusConnection&) {
             // The raised message is one that errorText turns into its page-timeout sentence.
             bluez.addMethod(pairedDevice, kDevice, "Connect",
                             "raise dbus.exceptions.DBusException('br-connection-page-timeout', "
                             "name='org.bluez.Error.Failed')");
             click(window, QStringLiteral("connectButton"), firstRow(window));
             settle(500);
         }},
        {"forget-confirm", true, true, addPaired,
         [](test::MockBluez&, BluetoothManager&, QQuickWindow& window, QDBusConnection&) {
             click(window, QStringLiteral("forgetButton"), firstRow(window));
         }},
        {"expired", true, true, nullptr,
         [](test::MockBluez& bluez, BluetoothManager& manager, QQuickWindow&, QDBusConnection&) {
             // With a 1 s timeout, the 1800 ms wait after discovery stops lets the mock drop the
             // two unpaired devices before the grab.
             bluez.setTemporaryTimeout(1);
             scanTwo(bluez, manager);
             manager.stopScanning();
             settle(1800);
         }},
        {"adapter-off", true, false, nullptr, nullptr},
        {"radio-blocked", true, false,
         [](test::MockBluez& bluez) {
             // Added without PropertiesChanged, before the application starts, on an adapter that
             // is also not powered.
             bluez.addProperty("/org/bluez/hci0", "org.bluez.Adapter1", "PowerState",
                               QStringLiteral("off-blocked"));
         },
         nullptr},
        {"no-adapter", false, true, nullptr, nullptr},
    };

    int failures = 0;
    for (const char* language : {"en", "zh_CN"}) {
        // The translator can be null when none is found. Each one is removed and deleted after its
        // language, so the next language does not stack on it.
        auto* translator = installTranslations(app, QLocale(QLatin1String(language)));
        for (const Scene& scene : scenes) {
            failures += shoot(scene, QLatin1String(language), out) ? 0 : 1;
        }
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    return failures == 0 ? 0 : 1;
}
