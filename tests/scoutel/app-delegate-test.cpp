/*
 * Checks the application window and its delegate on the WindowTest fixture: the first size, title
 * and minimum size, quitting on close, bringing back a minimised or hidden window, and
 * single-instance activation over a private D-Bus. The last test makes its activating call on a
 * second thread, because this process must keep running its event loop to answer the call.
 */
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <thread>

#include "tests/scoutel/private-bus.h"
#include "tests/scoutel/window-fixture.h"

namespace scoutel {
namespace {

using test::WindowTest;

TEST_F(WindowTest, WindowIsUntitledAt600By400) {
    EXPECT_EQ(window->size(), QSize(600, 400));
    EXPECT_EQ(window->title(), "");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->minimumSize(), QSize(500, 400));
}

TEST_F(WindowTest, ClosingTheWindowQuits) {
    // Queued with zero delay, so the close happens inside exec() below. The watchdog exits the
    // loop with 1 after 5 s, so a window that fails to quit ends the test instead of hanging it.
    QTimer::singleShot(0, window, &QWindow::close);
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    EXPECT_EQ(QGuiApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

TEST_F(WindowTest, ReopenRestoresMinimisedOrHiddenWindow) {
    window->showMinimized();
    settle();
    ASSERT_TRUE(window->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);

    window->hide();
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, SecondStartActivatesTheFirst) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    ASSERT_TRUE(delegate.registerInstance(bus.connect()));

    test::FakeBluetoothPlatform otherPlatform;
    AppDelegate second(otherPlatform, {}, console);
    // A second delegate on another fake platform must fail to take the bus name that the first one
    // registered.
    EXPECT_FALSE(second.registerInstance(bus.connect())) << "the name is taken";

    window->showMinimized();
    settle();
    ASSERT_TRUE(window->windowStates() & Qt::WindowMinimized);
    // The second start asks over the bus; this process must keep serving meanwhile.
    QDBusConnection caller = bus.connect();
    std::atomic<bool> done{false};
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        answered = AppDelegate::activateRunningInstance(caller);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    asker.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
}

}  // namespace
}  // namespace scoutel
