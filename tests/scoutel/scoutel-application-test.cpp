/*
 * Tests the application's one window and its single-instance behaviour. Most tests run on
 * WindowTest, whose app, window, manager, console, layOut, settle and item they use. One test
 * builds the application three times over the same settings file to see what a later run keeps.
 * The single-instance test starts a PrivateBus and registers this process on it. It then asks for
 * activation from a second thread, so that this thread's event loop stays free to answer.
 */
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/scoutel/private-bus.h"
#include "tests/scoutel/window-fixture.h"
#include "texts.h"

namespace scoutel {
namespace {

using test::WindowTest;

TEST_F(WindowTest, OpensOnceCentredOnItsScreen) {
    ASSERT_NE(window->screen(), nullptr);
    EXPECT_TRUE(window->isVisible());
    const QPoint offset =
        window->geometry().center() - window->screen()->availableGeometry().center();
    // Halving an odd difference between window and screen sizes rounds, so up to one pixel per
    // axis is allowed, two in all.
    EXPECT_LE(offset.manhattanLength(), 2) << "centred, not where the platform put it";

    // Calling openWindow a second time must reuse the existing window and manager, not build new
    // ones.
    app.openWindow();
    EXPECT_EQ(app.window(), window) << "a second call keeps the one window";
    EXPECT_EQ(app.bluetoothManager(), manager);
}

TEST_F(WindowTest, SmallestWindowStillShowsEveryControl) {
    // The minimum size is measured with the English texts. The translator is removed and deleted
    // at the end, so later tests in this binary see none.
    QTranslator* english = installTranslations(*QCoreApplication::instance(), QLocale("en"));
    ASSERT_NE(english, nullptr);
    app.engine().retranslate();
    window->resize(window->minimumSize());
    layOut();

    // The window's own rectangle in scene coordinates, from (0, 0), which each control must lie
    // wholly inside.
    const QRectF inside(QPointF(0, 0), QSizeF(window->size()));
    // Maps the control's own rectangle into the scene, so every offset from the layouts that nest
    // it counts.
    const auto sceneRect = [](QQuickItem* control) {
        return control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
    };
    for (const char* name :
         {"title", "showAllSwitch", "statusText", "emptyStateTitle", "scanButton"}) {
        QQuickItem* control = item(name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(inside.contains(sceneRect(control))) << name << " is cut at the smallest size";
    }
    EXPECT_FALSE(sceneRect(item("title")).intersects(sceneRect(item("showAllSwitch"))))
        << "the title runs into the switch";
    QCoreApplication::removeTranslator(english);
    delete english;
    app.engine().retranslate();
}

// No fixture here. Each run builds its own ScoutelApplication on one shared platform and one ini
// file in a temporary folder, so what the first run saves is read back by the next.
TEST(ScoutelApplicationSettings, ShowAllPrintersAndTheWindowSizeAreRemembered) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("scoutel.ini"));
    test::FakeBluetoothPlatform platform;
    std::ostringstream console;
    // Each block is one run of the tool, ended by closing its window.
    const auto run = [&](const std::function<void(ScoutelApplication&)>& use) {
        ScoutelApplication app(platform, {}, console, file);
        app.openWindow();
        ASSERT_NE(app.window(), nullptr);
        use(app);
    };
    run([](ScoutelApplication& app) {
        EXPECT_FALSE(app.bluetoothManager()->showAllPrinters()) << "off until chosen";
        EXPECT_EQ(app.window()->size(), QSize(600, 400)) << "the default size";
        app.bluetoothManager()->setShowAllPrinters(true);
        app.window()->resize(720, 520);
    });
    run([](ScoutelApplication& app) {
        EXPECT_TRUE(app.bluetoothManager()->showAllPrinters());
        EXPECT_EQ(app.window()->size(), QSize(720, 520));
        app.bluetoothManager()->setShowAllPrinters(false);
        // 100 by 100 is below the window's minimum size, so the third run expects the minimum back
        // rather than the stored value.
        app.window()->resize(100, 100);
    });
    run([](ScoutelApplication& app) {
        EXPECT_FALSE(app.bluetoothManager()->showAllPrinters());
        EXPECT_EQ(app.window()->size(), app.window()->minimumSize())
            << "never smaller than the window can show";
    });
}

TEST_F(WindowTest, ClosingTheWindowQuits) {
    // A zero-delay timer queues the close, so it runs only once exec below has started the event
    // loop.
    QTimer::singleShot(0, window, &QWindow::close);
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Without this, a close that never quits would hang the test. The watchdog ends the loop with
    // exit code 1 after 5 seconds.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    // exec returns 0 only when closing the window quits the application by itself.
    EXPECT_EQ(QGuiApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

TEST_F(WindowTest, RaiseRestoresMinimisedOrHiddenWindow) {
    window->showMinimized();
    // settle lets the platform apply the minimised state before it is checked.
    settle();
    ASSERT_TRUE(window->windowStates() & Qt::WindowMinimized);
    app.raiseWindow();
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);

    // raiseWindow must also show a window that is hidden, not only one that is minimised.
    window->hide();
    app.raiseWindow();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, SecondStartActivatesTheFirst) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    ASSERT_TRUE(app.registerInstance(bus.connect()));

    test::FakeBluetoothPlatform otherPlatform;
    ScoutelApplication second(otherPlatform, {}, console);
    // The second application has its own fake platform. It fails to register because the first
    // already holds the name on this bus.
    EXPECT_FALSE(second.registerInstance(bus.connect())) << "the name is taken";

    window->showMinimized();
    settle();
    ASSERT_TRUE(window->windowStates() & Qt::WindowMinimized);
    // The second start asks over the bus; this process must keep serving meanwhile.
    QDBusConnection caller = bus.connect();
    std::atomic<bool> done{false};
    std::atomic<bool> answered{false};
    // activateRunningInstance waits for the first instance's reply. On this thread it would block
    // the very loop that must answer it, so it runs on a thread of its own. The flags are atomic
    // because both threads touch them.
    std::thread asker([&] {
        answered = ScoutelApplication::activateRunningInstance(caller);
        done = true;
    });
    // qWaitFor keeps processing this thread's events, including the incoming activation call,
    // until the asker is done or 10 seconds pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    asker.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
}

}  // namespace
}  // namespace scoutel
