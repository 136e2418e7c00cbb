/*
 * Drives the main window through a fake Bluetooth platform and checks both what the window shows
 * and what it sends back. Most tests use the WindowTest fixture. They set adapter power, state and
 * permission, or report found devices. They let the window settle, then look up QML items by
 * object name and compare text, colour, visibility, focus or scene position. They also read what
 * the fake platform recorded: power requests, connect attempts, cancellations, removals and
 * pairing answers. Texts are compared against translation keys, which show unchanged where no
 * entry exists. The last test builds its own application with English translations and saves a
 * screenshot to the artifacts directory.
 */
#include <QAccessible>
#include <QImage>
#include <QSet>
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
using test::kSecondaryText;
using test::WindowTest;

// One row of the adapter-state table: the three inputs handed to apply, followed by the expected
// look of the permission button, scan button, status dot, empty view and adapter switch. The
// aggregate initialisers below depend on this field order, so a field added or moved here must be
// added or moved in every case.
struct AdapterCase {
    const char* label;
    bool powered;
    Bluetooth::AdapterState state;
    Bluetooth::Permission permission;
    bool permissionButton;
    QColor scanColour;
    bool scanEnabled;
    QColor statusDot;
    const char* emptyTitle;
    const char* emptyHint;
    const char* emptySymbol;
    QColor emptySymbolColour;
    bool turnOnButton;
    const char* statusAction;  // the action beside the status line; empty when none
    bool switchEnabled;
    bool switchOn;
};

// Parameterised form of the window fixture; GoogleTest runs each AdapterCase as its own test
// instance.
class AdapterStateView : public WindowTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterStateView, EachStateHasItsWordsAndItsWayOn) {
    const AdapterCase& c = GetParam();
    // Sets the fake adapter to the case's power, state and permission before anything is read;
    // every check below depends on this state.
    apply(c.powered, c.state, c.permission);

    EXPECT_EQ(item("permissionButton")->isVisible(), c.permissionButton) << c.label;
    // The permission button's text and colour are the same in every case, so they are checked here
    // rather than kept in the table.
    EXPECT_EQ(text(item("permissionButtonText")), "grant_permission");
    EXPECT_EQ(color(item("permissionButtonText")), kOrange);
    EXPECT_EQ(text(item("scanButtonText")), "scan_devices") << "a key without entry shows itself";
    EXPECT_EQ(color(item("scanButtonBackground")), c.scanColour) << c.label;
    EXPECT_EQ(item("scanButton")->isEnabled(), c.scanEnabled) << c.label;
    EXPECT_EQ(color(item("statusDot")), c.statusDot) << c.label;
    // Nothing in this test starts a scan, so the indicator must stay hidden in every state.
    EXPECT_FALSE(item("scanningIndicator")->isVisible());

    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_EQ(text(item("emptyStateTitle")), c.emptyTitle) << c.label;
    QQuickItem* hint = item("emptyStateHint");
    // A hidden hint compares as an empty string, so a case with an empty emptyHint passes when the
    // hint item is hidden.
    EXPECT_EQ(hint->isVisible() ? text(hint) : QString(), c.emptyHint) << c.label;
    QQuickItem* action = item("statusAction");
    // Same rule as the hint: a hidden status action reads as empty, matching the cases whose
    // statusAction is "".
    EXPECT_EQ(action->isVisible() ? text(action) : QString(), c.statusAction) << c.label;
    QQuickItem* adapterSwitch = item("adapterSwitch");
    EXPECT_TRUE(adapterSwitch->isVisible()) << "the adapter switch is there in every state";
    EXPECT_EQ(adapterSwitch->isEnabled(), c.switchEnabled) << c.label;
    EXPECT_EQ(adapterSwitch->property("checked").toBool(), c.switchOn) << c.label;
    EXPECT_EQ(item("turnOnButton")->isVisible(), c.turnOnButton) << c.label;
    QQuickItem* symbol = item("emptyStateSymbol");
    EXPECT_EQ(symbol->property("symbolName").toString(), c.emptySymbol) << c.label;
    EXPECT_EQ(color(symbol), c.emptySymbolColour) << c.label;
    EXPECT_TRUE(symbol->property("hasIcon").toBool()) << "drawn from the shipped SVG";
    // The empty-view symbol is drawn at half opacity in every state; only its name and colour
    // vary.
    EXPECT_DOUBLE_EQ(symbol->opacity(), 0.5);
}

// Seven cases. Every unpowered case expects a grey, disabled scan button and a red dot. "off" is
// the only case with the turn-on button and an enabled switch. The two powered cases show the same
// empty-view words and differ only in the permission button, whether scan is enabled, and the dot
// colour (red when permission is denied, green when allowed).
INSTANTIATE_TEST_SUITE_P(
    States, AdapterStateView,
    ::testing::Values(
        AdapterCase{"on, permission missing", true, Bluetooth::AdapterState::PoweredOn,
                    Bluetooth::Permission::Denied, true, kBlue, false, kRed,
                    "start_scan_to_discover", "make_device_discoverable",
                    "antenna.radiowaves.left.and.right", kGrey, false, "", true, true},
        AdapterCase{"off", false, Bluetooth::AdapterState::PoweredOff,
                    Bluetooth::Permission::Allowed, false, kGrey, false, kRed,
                    "bluetooth_status_off", "", "bluetooth", kRed, true, "", true, false},
        AdapterCase{"radio blocked", false, Bluetooth::AdapterState::PoweredOff,
                    Bluetooth::Permission::Blocked, false, kGrey, false, kRed,
                    "bluetooth_permission_restricted", "bluetooth_blocked_hint", "bluetooth", kRed,
                    false, "open_settings", false, false},
        AdapterCase{"refused by the bus policy", false, Bluetooth::AdapterState::AccessDenied,
                    Bluetooth::Permission::Denied, false, kGrey, false, kRed,
                    "bluetooth_permission_denied", "bluetooth_denied_hint", "bluetooth", kRed,
                    false, "try_again", false, false},
        AdapterCase{"no adapter", false, Bluetooth::AdapterState::NoAdapter,
                    Bluetooth::Permission::Allowed, false, kGrey, false, kRed,
                    "bluetooth_no_adapter", "bluetooth_no_adapter_hint", "bluetooth", kRed, false,
                    "", false, false},
        AdapterCase{"service not running", false, Bluetooth::AdapterState::ServiceMissing,
                    Bluetooth::Permission::Unknown, false, kGrey, false, kRed,
                    "bluetooth_service_missing", "bluetooth_service_hint", "bluetooth", kRed, false,
                    "", false, false},
        AdapterCase{"on and allowed", true, Bluetooth::AdapterState::PoweredOn,
                    Bluetooth::Permission::Allowed, false, kBlue, true, kGreen,
                    "start_scan_to_discover", "make_device_discoverable",
                    "antenna.radiowaves.left.and.right", kGrey, false, "", true, true}));

TEST_F(WindowTest, AdapterSwitchTurnsBluetoothOffAndOnWithPrintersListed) {
    ready();
    // A scan with one listed device is running before the switch is touched, so the test can see
    // the scan end while the row survives.
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    QQuickItem* adapterSwitch = item("adapterSwitch");
    ASSERT_TRUE(adapterSwitch->property("checked").toBool());

    click(adapterSwitch);
    // Waits up to two seconds for the manager to report the adapter unavailable before looking at
    // what was requested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isBluetoothAvailable(); }, 2000));
    // The fake records each power request in order; at this point exactly one request, to power
    // off, is expected.
    EXPECT_EQ(platform.powerRequests, QList<bool>{false});
    EXPECT_FALSE(manager->isScanning()) << "the scan ends first";
    EXPECT_EQ(rows().size(), 1) << "the list stays";
    EXPECT_FALSE(adapterSwitch->property("checked").toBool());
    EXPECT_TRUE(adapterSwitch->isVisible() && adapterSwitch->isEnabled())
        << "the way back on is there although the empty view is not";

    click(adapterSwitch);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isBluetoothAvailable(); }, 2000));
    // The second click appends a request to power on, giving the off-then-on sequence.
    EXPECT_EQ(platform.powerRequests, (QList<bool>{false, true}));
    EXPECT_TRUE(adapterSwitch->property("checked").toBool());
}

TEST_F(WindowTest, TurnOnButtonPowersTheAdapter) {
    apply(false, Bluetooth::AdapterState::PoweredOff, Bluetooth::Permission::Allowed);
    click(item("turnOnButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->isBluetoothAvailable(); }, 2000));
    EXPECT_EQ(platform.powerRequests, QList<bool>{true});
    // Once the adapter is on, the turn-on button must disappear along with the off state that
    // showed it.
    EXPECT_FALSE(item("turnOnButton")->isVisible());
}

TEST_F(WindowTest, AppearingReadsAdapterAndPermission) {
    // No ready or apply call comes first: this test only checks the state the window read when it
    // appeared.
    EXPECT_TRUE(manager->isBluetoothAvailable());
    EXPECT_TRUE(manager->isAuthorized());
    EXPECT_EQ(text(item("statusText")), "bluetooth_status_on");
}

TEST_F(WindowTest, ScanButtonBecomesAWorkingStopAndRowClickConnects) {
    ready();
    click(item("scanButton"));
    ASSERT_TRUE(manager->isScanning());
    EXPECT_EQ(text(item("scanButtonText")), "stop");
    EXPECT_EQ(color(item("scanButtonBackground")), kOrange);
    EXPECT_TRUE(item("scanButton")->isEnabled());
    EXPECT_TRUE(item("scanningIndicator")->isVisible());
    EXPECT_EQ(text(item("scanningText")), "scanning");
    EXPECT_EQ(color(item("scanningText")), kBlue);
    // While scanning, the empty-view title and the status line both show the same scanning key.
    EXPECT_EQ(text(item("emptyStateTitle")), "scanning_for_devices");
    EXPECT_EQ(text(item("statusText")), "scanning_for_devices");

    report("Corvina 1", "AA:00:00:00:00:01", -60);
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 1);
    // A single listed row is enough to hide the empty view.
    EXPECT_FALSE(item("emptyState")->isVisible());

    click(item("scanButton"));
    EXPECT_FALSE(manager->isScanning()) << "Stop ends the scan";
    EXPECT_EQ(text(item("scanButtonText")), "scan_devices");
    EXPECT_EQ(rows().size(), 1) << "and keeps what it found";

    // A second scan is started so the row click below can be seen to end it.
    click(item("scanButton"));
    ASSERT_TRUE(manager->isScanning());
    QQuickItem* connect = find(listed[0], "connectButton");
    EXPECT_TRUE(connect->isVisible() && connect->isEnabled());
    // Clicks the row itself, 40 pixels in from its left edge and halfway down, so the test covers
    // a row click rather than the connect button.
    click(listed[0], QPointF(40, listed[0]->height() / 2));
    EXPECT_FALSE(manager->isScanning()) << "connecting ends the scan first";
    EXPECT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 2000));
    // Lets the window process the connection before the status line and badge are read.
    settle();
    // Exactly one connect attempt, made to the clicked row's address.
    EXPECT_EQ(platform.connectAttempts, QStringList{"AA:00:00:00:00:01"});
    EXPECT_EQ(text(item("statusText")), "connect_status_connected");
    EXPECT_TRUE(find(listed[0], "connectedBadge")->isVisible());
}

// A scan that ends with nothing found replaces the start-a-scan title with no_devices_found,
// matching the status line, while the hint keeps asking for a discoverable device.
TEST_F(WindowTest, AScanThatFoundNothingSaysSoOnce) {
    ready();
    EXPECT_EQ(text(item("emptyStateTitle")), "start_scan_to_discover");
    manager->startScanning();
    settle();
    manager->stopScanning();
    settle();
    EXPECT_EQ(text(item("statusText")), "no_devices_found");
    EXPECT_EQ(text(item("emptyStateTitle")), "no_devices_found")
        << "not \"start a scan\" beside it";
    EXPECT_EQ(text(item("emptyStateHint")), "make_device_discoverable");
}

TEST_F(WindowTest, TheListHoldsStillWhenAScanStartsAndStops) {
    ready();
    QQuickItem* list = item("deviceList");
    // Lays the window out before measuring, so the reference position is final and not the
    // position before layout.
    layOut();
    // The list's top edge in scene coordinates. It is compared exactly after scanning starts and
    // again after an unpowered, blocked state brings up the status action beside the status line.
    const qreal top = list->mapToScene(QPointF(0, 0)).y();
    manager->startScanning();
    layOut();
    EXPECT_EQ(list->mapToScene(QPointF(0, 0)).y(), top) << "scanning";
    manager->stopScanning();
    apply(false, Bluetooth::AdapterState::PoweredOff, Bluetooth::Permission::Blocked);
    layOut();
    EXPECT_EQ(list->mapToScene(QPointF(0, 0)).y(), top) << "with an action beside the status";
}

TEST_F(WindowTest, ConnectingRowOffersCancelAndScanWaits) {
    ready();
    // With holdConnects set, the attempt below stays in progress until cancelled, as the checks on
    // the connecting text show.
    platform.holdConnects = true;
    QQuickItem* row = scanFinding("Corvina 1", "AA:00:00:00:00:01");
    ASSERT_NE(row, nullptr);

    click(find(row, "connectButton"));
    // Waits until the fake has recorded the attempt, then settles so the row shows its connecting
    // state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.connectAttempts.isEmpty(); }, 2000));
    settle();
    EXPECT_TRUE(find(row, "connectingText")->isVisible());
    EXPECT_EQ(text(find(row, "connectingText")), "connecting");
    EXPECT_FALSE(find(row, "connectButton")->isVisible());
    EXPECT_EQ(color(find(row, "deviceDot")), kOrange);
    EXPECT_FALSE(item("scanButton")->isEnabled()) << "no scan while connecting";
    EXPECT_EQ(text(item("scanButtonText")), "scan_refused_connecting") << "and it says why";
    // A click on the disabled scan button must not start a scan.
    click(item("scanButton"));
    EXPECT_FALSE(manager->isScanning());

    // Cancelling is recorded by address. It restores the normal scan label, the row's connect
    // button and an enabled scan button.
    click(find(row, "cancelButton"));
    EXPECT_EQ(platform.cancelled, QStringList{"AA:00:00:00:00:01"});
    EXPECT_EQ(text(item("scanButtonText")), "scan_devices");
    EXPECT_FALSE(find(row, "connectingText")->isVisible());
    EXPECT_TRUE(find(row, "connectButton")->isVisible());
    EXPECT_TRUE(item("scanButton")->isEnabled());
}

TEST_F(WindowTest, FailedRowShowsTheSentenceAndATryAgainButton) {
    ready();
    // Marks the device as paired before it is found, which is what brings up the paired badge and
    // the forget button.
    platform.paired.insert("AA:00:00:00:00:01");
    // The fake answers a connect to this address with a BlueZ failure whose message is "Host is
    // down"; the row is expected to show the error_host_down key for it.
    platform.connectResult.insert("AA:00:00:00:00:01",
                                  CallResult{"org.bluez.Error.Failed", "Host is down"});
    QQuickItem* row = scanFinding("Corvina 1", "AA:00:00:00:00:01");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(find(row, "rowError")->isVisible());
    EXPECT_TRUE(find(row, "pairedBadge")->isVisible());
    EXPECT_TRUE(find(row, "forgetButton")->isVisible());

    click(find(row, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(row, "rowError")->isVisible(); }, 2000));
    EXPECT_EQ(text(find(row, "rowError")), "error_host_down") << "keys show as themselves here";
    EXPECT_EQ(color(find(row, "deviceDot")), kRed);
    EXPECT_EQ(find(row, "connectButton")->property("text").toString(), "try_again");
    // A failed row turns only its own dot red; the adapter's status dot stays green.
    EXPECT_EQ(color(item("statusDot")), kGreen) << "the adapter is fine; the row failed";
}

TEST_F(WindowTest, KeyboardMovesAVisibleRingAndEnterConnects) {
    ready();
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    report("Corvina 2", "AA:00:00:00:00:02", -60);
    manager->stopScanning();
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 2);

    // Each Tab moves focus somewhere the eye can see.
    QImage before = window->grabWindow();
    // Collects the distinct items that held active focus, so repeated stops on one item count
    // once.
    QSet<QQuickItem*> visited;
    for (int press = 0; press < 5; ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        settle();
        // The extra 50 ms gives the window time to redraw before the next grab is compared with
        // the last one.
        QTest::qWait(50);
        const QImage after = window->grabWindow();
        // Each grab is compared with the previous one, not with the first, so every single Tab
        // press must change the picture.
        EXPECT_NE(after, before) << "Tab " << press << " left no visible trace";
        visited.insert(window->activeFocusItem());
        before = after;
    }
    // Five Tab presses must reach at least four different focus items.
    EXPECT_GE(visited.size(), 4) << "Tab visits the switch, the list, the rows' buttons and Scan";

    QQuickItem* scan = item("scanButton");
    // Qt::TabFocusReason makes this count as keyboard focus, the kind that is expected to show a
    // ring.
    scan->forceActiveFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(item("scanButtonFocusRing")->isVisible()) << "the focused button shows a ring";

    // Giving the list keyboard focus puts the ring on its first row and nowhere else.
    item("deviceList")->forceActiveFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(find(listed[0], "focusRing")->isVisible());
    EXPECT_FALSE(find(listed[1], "focusRing")->isVisible());
    // Down moves the ring from the first row to the second.
    QTest::keyClick(window, Qt::Key_Down);
    settle();
    EXPECT_FALSE(find(listed[0], "focusRing")->isVisible());
    EXPECT_TRUE(find(listed[1], "focusRing")->isVisible());
    // Return acts on the row with the ring, so the attempt goes to the second device's address.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !platform.connectAttempts.isEmpty(); }, 2000));
    EXPECT_EQ(platform.connectAttempts, QStringList{"AA:00:00:00:00:02"});
}

// The focus rings that show, anywhere in the window and its dialog.
int visibleRings(QQuickItem* root) {
    int count = 0;
    // Walks childItems depth first, including the children of each ring. The root itself is never
    // counted, and a ring under a hidden ancestor reads as not visible, so it adds nothing.
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String("focusRing") && child->isVisible()) {
            ++count;
        }
        count += visibleRings(child);
    }
    return count;
}

TEST_F(WindowTest, KeyboardReachesEveryRowActionFromTheList) {
    ready();
    // The second device is paired so that Delete has something to forget.
    platform.paired.insert("AA:00:00:00:00:02");
    // holdConnects leaves the first row's attempt in progress so that Escape has something to
    // cancel.
    platform.holdConnects = true;
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    report("Corvina 2", "AA:00:00:00:00:02", -60);
    manager->stopScanning();
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 2);
    QQuickItem* list = item("deviceList");

    // Tab goes from the switches to the list and on, past no row's buttons.
    item("showAllSwitch")->forceActiveFocus(Qt::TabFocusReason);
    // From the show-all switch, one Tab lands on the list and the next goes straight to the clear
    // button, so no row button is a tab stop of its own.
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(list->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(item("clearButton")->hasActiveFocus());

    // Return connects the row with the ring, Escape gives the attempt up.
    list->forceActiveFocus(Qt::TabFocusReason);
    // With the list focused and the ring on the first row, Return starts a connect to the first
    // device.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.connectAttempts.isEmpty(); }, 2000));
    settle();
    EXPECT_TRUE(find(listed[0], "cancelButton")->isVisible());
    // Escape gives up the pending attempt; the cancellation is recorded for the first device's
    // address.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(platform.cancelled, QStringList{"AA:00:00:00:00:01"});

    // Delete asks to forget the paired printer: Escape keeps it, Return forgets.
    QTest::keyClick(window, Qt::Key_Down);
    // Down moves the ring to the paired second row, and Delete opens that row's forget question
    // rather than removing anything.
    QTest::keyClick(window, Qt::Key_Delete);
    EXPECT_TRUE(find(listed[1], "forgetQuestion")->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(find(listed[1], "forgetQuestion")->isVisible());
    EXPECT_TRUE(platform.removed.isEmpty());
    // A second Delete reopens the question and Return confirms it; removal is recorded by address.
    QTest::keyClick(window, Qt::Key_Delete);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !platform.removed.isEmpty(); }, 2000));
    EXPECT_EQ(platform.removed, QStringList{"AA:00:00:00:00:02"});
}

TEST_F(WindowTest, FocusComesBackToTheRowAfterAnActionOrTheDialog) {
    ready();
    QQuickItem* row = scanFinding("Corvina 1", "AA:00:00:00:00:01");
    ASSERT_NE(row, nullptr);
    QQuickItem* list = item("deviceList");

    // Focus is moved away to the scan button before Connect is clicked, so the check below shows
    // it was brought back to the list rather than left where it was.
    item("scanButton")->forceActiveFocus(Qt::TabFocusReason);
    click(find(row, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 2000));
    settle();
    EXPECT_TRUE(list->hasActiveFocus()) << "after Connect";
    EXPECT_TRUE(find(row, "focusRing")->isVisible());
    // Only the connected row's ring may show; any other visible ring anywhere under the content
    // item fails this check.
    EXPECT_EQ(visibleRings(window->contentItem()), 1) << "one focus ring at a time";

    // A passkey to confirm: the ring shows which button Return presses.
    item("scanButton")->forceActiveFocus(Qt::TabFocusReason);
    // Emits the platform's pairingRequested signal directly with a confirmation request that
    // carries a code, which opens the pairing dialog.
    emit platform.pairingRequested(PairingRequest{Bluetooth::PairingKind::Confirmation,
                                                  "AA:00:00:00:00:01", "Corvina 1", "123456"});
    QQuickItem* accept = nullptr;
    // Polls because the accept button can only be found once the dialog has opened; find returns
    // null until then.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            accept = find(window->contentItem(), QStringLiteral("pairingAccept"));
            return accept && accept->hasActiveFocus();
        },
        2000));
    EXPECT_TRUE(find(accept, "focusRing")->isVisible());
    EXPECT_EQ(visibleRings(window->contentItem()), 1);
    QTest::keyClick(window, Qt::Key_Return);
    // Confirming a passkey is recorded as the answer "yes".
    EXPECT_EQ(platform.pairingAnswers, QStringList{"yes"});
    // Focus returns to the list once the dialog closes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->hasActiveFocus(); }, 2000))
        << "after the dialog";
}

TEST_F(WindowTest, PairingRequestOpensADialogThatSendsThePin) {
    ready();
    emit platform.pairingRequested(PairingRequest{Bluetooth::PairingKind::PinCode,
                                                  "AA:00:00:00:00:01", "Corvina 1", QString()});
    settle();
    QQuickItem* title = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            title = find(window->contentItem(), QStringLiteral("pairingTitle"));
            return title && title->isVisible();
        },
        2000));
    EXPECT_EQ(text(title), "pairing_title") << "keys show as themselves here";
    // The manager exposes the device name of the pending request, taken from the request's name
    // field.
    EXPECT_EQ(manager->pairingDevice(), "Corvina 1");
    QQuickItem* field = find(window->contentItem(), QStringLiteral("pinField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 2000));
    // Types four digits while the PIN field has focus; each keyClick goes to the window and
    // reaches the focused field.
    for (const char digit : {'4', '3', '2', '1'}) {
        QTest::keyClick(window, digit);
    }
    QTest::keyClick(window, Qt::Key_Return);
    settle();
    // The PIN is sent as the typed string, in the order typed.
    EXPECT_EQ(platform.pairingAnswers, QStringList{"4321"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !title->isVisible(); }, 2000));

    // A confirmation request shows its code verbatim, and Cancel counts as one rejection instead
    // of an answer.
    emit platform.pairingRequested(PairingRequest{Bluetooth::PairingKind::Confirmation,
                                                  "AA:00:00:00:00:01", "Corvina 1", "123456"});
    settle();
    QQuickItem* code = find(window->contentItem(), QStringLiteral("pairingCode"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return code->isVisible(); }, 2000));
    EXPECT_EQ(text(code), "123456");
    click(find(window->contentItem(), QStringLiteral("pairingCancel")));
    EXPECT_EQ(platform.pairingRejections, 1);
}

TEST_F(WindowTest, RowsShowSignalClassValueAndAddress) {
    ready();
    manager->startScanning();
    report("Corvina 50", "AA:00:00:00:00:50", -50);
    report("Corvina 51", "AA:00:00:00:00:51", -51);
    report("Corvina 90", "AA:00:00:00:00:90", -90);
    // The fourth report has no address; it still makes a row, the last in the table below.
    report("Corvina none", QString(), -60);
    manager->stopScanning();
    settle();

    // Reads off the signal bands the window uses: -50 dBm is strong with four bars in green, -51
    // dBm already drops to medium with three bars in blue, and -90 dBm is weak with one bar in
    // orange.
    struct RowCase {
        const char* signal;
        QColor colour;
        const char* value;  // empty: no number shown
        const char* address;
        int bars;
    } const expected[] = {
        {"signal_strong", kGreen, "(-50 dBm)", "AA:00:00:00:00:50", 4},
        {"signal_medium", kBlue, "(-51 dBm)", "AA:00:00:00:00:51", 3},
        {"signal_weak", kOrange, "(-90 dBm)", "AA:00:00:00:00:90", 1},
        // A device without an address has no reading of its own: when it was
        // heard, never a made-up number.
        {"last_heard", kSecondaryText, "", "", 0},
    };
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 4);
    // Assumes rows are listed in the order the devices were reported, matching the order of the
    // expected table.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text(find(listed[i], "signalText")), expected[i].signal) << i;
        EXPECT_EQ(color(find(listed[i], "signalText")), expected[i].colour) << i;
        QQuickItem* value = find(listed[i], "signalValue");
        EXPECT_EQ(value->isVisible() ? text(value) : QString(), expected[i].value) << i;
        EXPECT_EQ(text(find(listed[i], "addressText")), expected[i].address) << i;
        QQuickItem* connect = find(listed[i], "connectButton");
        EXPECT_TRUE(connect->isVisible() && connect->isEnabled()) << i;
        EXPECT_EQ(find(listed[i], "signalBars")->property("bars").toInt(), expected[i].bars) << i;
        // None of these devices is connected, so each row has a blue dot and no connected badge.
        EXPECT_EQ(color(find(listed[i], "deviceDot")), kBlue) << i;
        EXPECT_FALSE(find(listed[i], "connectedBadge")->isVisible()) << i;
    }
}

TEST_F(WindowTest, RowWithoutReadingStaysUsableAndAForgottenOneCannotConnect) {
    ready();
    QQuickItem* row = scanFinding("Corvina 1", "AA:00:00:00:00:01");
    ASSERT_NE(row, nullptr);

    // BlueZ drops the reading when the scan ends.
    FoundDevice unheard;
    // Only the name and address are filled in. Emitting this as a change replaces the row's
    // reading, which leaves last_heard and no number.
    unheard.name = QStringLiteral("Corvina 1");
    unheard.address = QStringLiteral("AA:00:00:00:00:01");
    emit platform.deviceChanged(unheard);
    settle();
    EXPECT_EQ(text(find(row, "signalText")), "last_heard");
    EXPECT_FALSE(find(row, "signalValue")->isVisible()) << "no number without a reading";
    EXPECT_FALSE(find(row, "rowError")->isVisible());
    QQuickItem* connect = find(row, "connectButton");
    EXPECT_TRUE(connect->isVisible() && connect->isEnabled()) << "not greyed for lack of a reading";

    // Then BlueZ forgets the unpaired printer.
    emit platform.deviceRemoved(unheard.address);
    // The removal keeps the row but marks it with error_does_not_exist and greys its connect
    // button.
    settle();
    ASSERT_EQ(rows().size(), 1) << "what a scan heard stays listed";
    EXPECT_TRUE(find(row, "rowError")->isVisible());
    EXPECT_EQ(text(find(row, "rowError")), "error_does_not_exist");
    EXPECT_FALSE(connect->isEnabled());
    click(connect);
    click(row, QPointF(40, row->height() / 2));
    // The fake records both connect and pair attempts, so an empty list for both shows that
    // neither click reached the platform.
    EXPECT_TRUE(platform.connectAttempts.isEmpty() && platform.pairAttempts.isEmpty())
        << "neither the greyed button nor the row acts";

    // The clear button drops the row that removal kept.
    click(item("clearButton"));
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(WindowTest, ForgetAsksFirstAndSitsApartFromTheConnectionButtons) {
    ready();
    platform.paired.insert("AA:00:00:00:00:01");
    QQuickItem* row = scanFinding("Corvina 1", "AA:00:00:00:00:01");
    ASSERT_NE(row, nullptr);
    QQuickItem* forget = find(row, "forgetButton");
    QQuickItem* connect = find(row, "connectButton");
    layOut();
    // Connect's left edge minus Forget's right edge, in scene x. For example, Forget spanning 100
    // to 180 with Connect starting at 200 gives a gap of 20, which passes the 16-pixel minimum.
    const qreal gap = connect->mapToScene(QPointF(0, 0)).x() -
                      forget->mapToScene(QPointF(forget->width(), 0)).x();
    EXPECT_GE(gap, 16) << "Forget sits apart";

    // The first click only opens the question and hides the connect button in its place.
    click(forget);
    EXPECT_TRUE(platform.removed.isEmpty()) << "one click forgets nothing";
    EXPECT_TRUE(find(row, "forgetQuestion")->isVisible());
    EXPECT_FALSE(find(row, "connectButton")->isVisible());

    // Keep closes the question without removing anything and brings the forget button back.
    click(find(row, "keepButton"));
    EXPECT_TRUE(platform.removed.isEmpty());
    EXPECT_FALSE(find(row, "forgetQuestion")->isVisible());
    EXPECT_TRUE(find(row, "forgetButton")->isVisible());

    click(find(row, "forgetButton"));
    // Confirming removes the device; the test waits for the row to leave the list before checking
    // the recorded address.
    click(find(row, "forgetConfirmButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows().isEmpty(); }, 2000));
    EXPECT_EQ(platform.removed, QStringList{"AA:00:00:00:00:01"});
}

TEST_F(WindowTest, RowButtonsLineUpWhateverTheyAndTheSignalSay) {
    ready();
    // The second device's connect fails, so its row offers try_again while the first shows
    // Disconnect and the third shows Connect.
    platform.connectResult.insert("AA:00:00:00:00:02",
                                  CallResult{"org.bluez.Error.Failed", "Host is down"});
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    report("Corvina 2", "AA:00:00:00:00:02", -60);
    report("Corvina 3", "AA:00:00:00:00:03", -80);
    manager->stopScanning();
    manager->connectDevice(0);
    manager->connectDevice(1);
    // Waits only for the first connection; the failing second attempt is checked through its
    // button label below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 2000));
    settle();
    layOut();
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 3);
    // Disconnect, Try Again, Connect.
    const QQuickItem* buttons[] = {find(listed[0], "disconnectButton"),
                                   find(listed[1], "connectButton"),
                                   find(listed[2], "connectButton")};
    // Returns a button's left and right scene x as a pair, so equal pairs mean the same column and
    // the same width.
    const auto edges = [](const QQuickItem* button) {
        const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        return std::pair{box.left(), box.right()};
    };
    ASSERT_EQ(find(listed[1], "connectButton")->property("text").toString(), "try_again");
    for (const QQuickItem* button : buttons) {
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(edges(button), edges(buttons[0]))
            << button->property("text").toString().toStdString();
    }

    // BlueZ drops the third row's reading: its text changes, its button stays.
    const auto before = edges(buttons[2]);
    FoundDevice unheard;
    unheard.name = QStringLiteral("Corvina 3");
    unheard.address = QStringLiteral("AA:00:00:00:00:03");
    emit platform.deviceChanged(unheard);
    settle();
    layOut();
    // Dropping the reading changes the third row's signal text but must not move or resize its
    // button.
    EXPECT_EQ(edges(buttons[2]), before);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 2000));
    settle();

    EXPECT_EQ(color(find(row, "deviceDot")), kGreen);
    EXPECT_EQ(color(find(row, "deviceName")), kGreen);
    EXPECT_TRUE(find(row, "connectedBadge")->isVisible());
    EXPECT_FALSE(find(row, "connectButton")->isVisible());
    QQuickItem* disconnect = find(row, "disconnectButton");
    EXPECT_TRUE(disconnect->isVisible());

    // A click on the body of a connected row must not start a second attempt.
    click(row, QPointF(40, row->height() / 2));
    EXPECT_EQ(platform.connectAttempts.size(), 1) << "a click on a connected row does nothing";

    click(disconnect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.isConnected("AA:00:00:00:00:01"); }, 2000));
    settle();
    // Disconnect is recorded in closedConnections by address, and the status line reports the
    // disconnection.
    EXPECT_EQ(platform.closedConnections, QStringList{"AA:00:00:00:00:01"});
    EXPECT_EQ(text(item("statusText")), "connect_status_disconnected");
    EXPECT_TRUE(find(row, "connectButton")->isVisible());
    // The name loses its connected green once the device is disconnected.
    EXPECT_NE(color(find(row, "deviceName")), kGreen);
}

TEST_F(WindowTest, RowClickDoesNothingWithAdapterOff) {
    ready();
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    // The adapter is turned off while a row is listed, so the row stays but its connect button and
    // row click must do nothing.
    apply(false, Bluetooth::AdapterState::PoweredOff, Bluetooth::Permission::Allowed);
    QQuickItem* row = rows().value(0);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(find(row, "connectButton")->isEnabled());
    click(row, QPointF(40, row->height() / 2));
    EXPECT_TRUE(platform.connectAttempts.isEmpty());
}

TEST_F(WindowTest, ALongNameGivesWayAndAnEmptyOneIsUnknown) {
    ready();
    window->resize(900, 400);
    // The name is "Corvina " followed by 192 repetitions of W, long enough to overflow a
    // 900-pixel-wide window.
    const QString longName = QStringLiteral("Corvina ") + QString(192, QLatin1Char('W'));
    manager->startScanning();
    report(longName, "AA:00:00:00:00:01", -60);
    report(QStringLiteral("Corvina 2"), "AA:00:00:00:00:02", -60);
    manager->stopScanning();
    // Paired after the scan, so the first row shows Forget next to Disconnect once it connects.
    platform.paired.insert("AA:00:00:00:00:01");
    manager->connectDevice(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 2000));
    settle();
    layOut();
    const QList<QQuickItem*> listed = rows();
    ASSERT_EQ(listed.size(), 2);

    // The window's own rectangle in scene coordinates; every control checked below must lie wholly
    // inside it.
    const QRectF inside(QPointF(0, 0), QSizeF(window->size()));
    const auto sceneRect = [](QQuickItem* control) {
        return control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
    };
    QQuickItem* name = find(listed[0], "deviceName");
    EXPECT_TRUE(name->property("truncated").toBool()) << "elided";
    // Only the drawing is elided: the text property still holds the full name, and so does the
    // row's accessible name.
    EXPECT_EQ(text(name), longName) << "the whole name stays for the tooltip";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(listed[0])->text(QAccessible::Name), longName);
    for (const char* control : {"disconnectButton", "forgetButton"}) {
        EXPECT_TRUE(inside.contains(sceneRect(find(listed[0], control)))) << control;
    }
    EXPECT_TRUE(inside.contains(sceneRect(item("statusText")))) << "the status line too";

    // A printer that reports an empty name.
    FoundDevice empty;
    // A name field set to an empty string; the row must show the device_unknown key instead.
    empty.name = QLatin1String("");
    empty.address = QStringLiteral("AA:00:00:00:00:02");
    emit platform.deviceChanged(empty);
    settle();
    layOut();
    EXPECT_EQ(text(find(listed[1], "deviceName")), "device_unknown");
    EXPECT_FALSE(find(listed[1], "deviceName")->property("truncated").toBool())
        << "a name that fits is not elided";
}

TEST_F(WindowTest, UnnamedDeviceShowsUnknown) {
    ready();
    // The window's manager lists only names with its prefixes; an unnamed device
    // passes when the "resolving_name" text does.
    ScoutelApplication unnamed(platform, {QStringLiteral("resolving")}, console);
    unnamed.openWindow();
    ASSERT_NE(unnamed.window(), nullptr);
    unnamed.bluetoothManager()->startScanning();
    report(QString(), "AA:00:00:00:00:07", -60);
    QList<QQuickItem*> found;
    QQuickItem* list = find(unnamed.window()->contentItem(), QStringLiteral("deviceList"));
    // Calls the list's forceLayout so that delegates exist before rows are collected from it.
    QMetaObject::invokeMethod(list, "forceLayout");
    test::collectRows(list, found);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(text(find(found[0], "deviceName")), "device_unknown");
}

TEST_F(WindowTest, AdapterIsReadAgainEveryFiveSeconds) {
    ready();
    platform.powered = false;
    // The fields are changed without emitting stateChanged, so only a periodic re-read can notice
    // the change.
    platform.state = Bluetooth::AdapterState::PoweredOff;  // no event: only the timer sees it
    // After one second the manager still reports the adapter on, showing that the change is not
    // picked up at once.
    QTest::qWait(1000);
    EXPECT_TRUE(manager->isBluetoothAvailable());
    // Allows six seconds, one more than the period the test names, for the re-read to see the
    // adapter off.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager->isBluetoothAvailable(); }, 6000));
    EXPECT_EQ(text(item("statusText")), "bluetooth_status_off");
    EXPECT_EQ(text(item("emptyStateTitle")), "bluetooth_status_off");
}

TEST(WindowScreenshot, TwoDevicesOneConnected) {
    // Installs the English translator, so unlike the other tests this window shows translated text
    // rather than keys.
    QTranslator* english = installTranslations(*QCoreApplication::instance(), QLocale("en"));
    ASSERT_NE(english, nullptr);
    test::FakeBluetoothPlatform platform;
    std::ostringstream console;
    {
        // Scoped so the application and its window are destroyed before the translator is removed
        // and deleted.
        ScoutelApplication app(platform, {QStringLiteral("Corvina")}, console);
        app.openWindow();
        QQuickWindow* window = app.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        BluetoothManager* manager = app.bluetoothManager();
        // Emits stateChanged so the window reads the fake's adapter state before scanning.
        emit platform.stateChanged();
        manager->startScanning();
        platform.report("Corvina 420B", "5C:F2:86:10:22:01", -48);
        platform.report("Corvina 310", "5C:F2:86:10:22:02", -74);
        // A short wait lets both reports reach the list before the scan stops.
        QTest::qWait(50);
        manager->stopScanning();
        manager->connectDevice(0);
        // Half a second for the first device's connection to show in the row before the grab.
        QTest::qWait(500);

        const QImage shot = window->grabWindow();
        // The grab is in device pixels, so the 600 by 400 window size is scaled by the device
        // pixel ratio; for example, a ratio of 2 expects 1200 by 800.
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
