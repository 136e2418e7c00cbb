#pragma once

#include <QCoreApplication>
#include <QIcon>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include <sstream>

#include "bluetooth-manager.h"
#include "scoutel-application.h"
#include "tests/scoutel/fake-bluetooth-platform.h"
#include "tests/scoutel/quick-items.h"

namespace scoutel::test {

// The colours the views use, by the names a designer gives them.
inline const QColor kGreen("#1f7a3a");
inline const QColor kBlue("#0062cc");
inline const QColor kOrange("#a35200");
inline const QColor kRed("#c4312a");
inline const QColor kGrey("#636366");
inline const QColor kSecondaryText("#6e6e73");

// The tool's window on a fake platform, shown offscreen. No translations are
// installed, so every text reads as its key. No icon theme is found, so
// symbols show their text glyphs.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QIcon::setThemeSearchPaths({noThemes.path()});
        QIcon::setThemeName(QStringLiteral("none"));
        app.openWindow();
        window = app.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        manager = app.bluetoothManager();
        // The view reads the permission when it appears and the manager again
        // a moment after its start; let both happen so neither lands mid-test.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QString::fromStdString(console.str()).contains("permission: Allowed"); },
            5000));
        QTest::qWait(BluetoothManager::kFirstRefreshDelayMs + 100);
        settle();
    }

    static void settle() {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
        }
    }

    // Sets the adapter and permission and lets the manager hear of it.
    void apply(bool powered, Bluetooth::AdapterState state, Bluetooth::Permission permission) {
        platform.powered = powered;
        platform.state = state;
        platform.access = permission;
        emit platform.stateChanged();
        settle();
    }

    void ready() {
        apply(true, Bluetooth::AdapterState::PoweredOn, Bluetooth::Permission::Allowed);
    }

    void report(const QString& name, const QString& address, std::optional<int> rssi) {
        platform.report(name, address, rssi);
        settle();
    }

    static QQuickItem* find(QQuickItem* root, const QString& name) { return findItem(root, name); }

    QQuickItem* item(const char* name) const {
        QQuickItem* found = find(window->contentItem(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The device rows, top to bottom.
    QList<QQuickItem*> rows() const { return listedRows(item("deviceList")); }

    // A whole scan that hears one printer at -60 dBm; its row (null when none shows).
    QQuickItem* scanFinding(const QString& name, const QString& address) {
        manager->startScanning();
        report(name, address, -60);
        manager->stopScanning();
        return rows().value(0);
    }

    static QString text(QQuickItem* item) { return item->property("text").toString(); }
    static QColor color(QQuickItem* item) { return item->property("color").value<QColor>(); }

    // Lays the window out as its next frame would (a grab polishes every item
    // first), so that positions and sizes are read after what changed.
    void layOut() {
        settle();
        window->grabWindow();
    }

    void click(QQuickItem* target, QPointF at = {}) {
        // Let the window lay out what changed before aiming at it.
        layOut();
        const QPointF local = at.isNull() ? QPointF(target->width() / 2, target->height() / 2) : at;
        QTest::mouseClick(window, Qt::LeftButton, {}, target->mapToScene(local).toPoint());
        settle();
    }

    QTemporaryDir noThemes;
    // The user's choices of this test alone.
    QTemporaryDir settingsDir;
    const QString settingsFile = settingsDir.filePath(QStringLiteral("scoutel.ini"));
    FakeBluetoothPlatform platform;
    std::ostringstream console;
    ScoutelApplication app{platform, {QStringLiteral("Corvina")}, console, settingsFile};
    QQuickWindow* window = nullptr;
    BluetoothManager* manager = nullptr;
};

}  // namespace scoutel::test
