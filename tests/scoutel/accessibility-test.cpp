// What a screen reader gets: the window's accessibility tree, read through
// Qt's accessibility interfaces as an assistive technology bridge reads it.

#include <QAccessible>
#include <QLocale>
#include <QTranslator>

#include "tests/scoutel/window-fixture.h"
#include "texts.h"

namespace scoutel {
namespace {

// One node of the accessibility tree.
struct Node {
    // Compared exactly against the expected role and printed in hex by dump.
    QAccessible::Role role;
    QString name;
    QString description;
    // Read from the node's state when the tree is collected. visibleNode skips nodes with this
    // set, so a hidden control never satisfies a lookup.
    bool invisible;
    QObject* object;
};

// Walks the tree depth-first in pre-order. Each node is appended before its children, so the
// window comes first and each subtree follows its parent. A null or invalid interface is skipped
// together with everything below it.
void collect(QAccessibleInterface* node, QList<Node>& out) {
    if (!node || !node->isValid()) {
        return;
    }
    out.append({node->role(), node->text(QAccessible::Name), node->text(QAccessible::Description),
                bool(node->state().invisible), node->object()});
    // childCount is read again on each pass, so the walk follows the tree as it stands while it is
    // read.
    for (int i = 0; i < node->childCount(); ++i) {
        collect(node->child(i), out);
    }
}

// The window in English with accessibility switched on before it is built, as
// when a screen reader runs.
class AccessibilityTest : public test::WindowTest {
  protected:
    // Order matters here. The English translator is installed before WindowTest::SetUp builds the
    // window, so its texts are English. Accessibility is switched on after the window exists, and
    // settle() then lets the resulting work run before any test reads the tree.
    void SetUp() override {
        english = installTranslations(*QCoreApplication::instance(), QLocale("en"));
        // A null translator means the English texts did not load. A fatal assertion returns from
        // SetUp, so gtest skips the test body.
        ASSERT_NE(english, nullptr);
        WindowTest::SetUp();
        // What a screen reader starting does: the controls take on their roles.
        QAccessible::setActive(true);
        settle();
    }

    // Undoes SetUp in reverse order: accessibility off, then the translator removed from the
    // application before it is deleted.
    void TearDown() override {
        QAccessible::setActive(false);
        QCoreApplication::removeTranslator(english);
        delete english;
    }

    // Takes a fresh snapshot on every call, so each lookup sees the tree as it is now.
    QList<Node> tree() const {
        QList<Node> nodes;
        collect(QAccessible::queryAccessibleInterface(window), nodes);
        return nodes;
    }

    // The visible node of that role and name, if the tree has one.
    std::optional<Node> visibleNode(QAccessible::Role role, const QString& name) const {
        // The first match in pre-order wins. If the same role and name appear twice, the earlier
        // node is returned.
        for (const Node& node : tree()) {
            if (node.role == role && node.name == name && !node.invisible) {
                return node;
            }
        }
        return std::nullopt;
    }

    // Writes one line per node: the role in hex, the quoted name, the description in parentheses,
    // and " hidden" for invisible nodes. It appears only in failure messages.
    static QString dump(const QList<Node>& nodes) {
        QString out;
        for (const Node& node : nodes) {
            // The multi-argument arg fills %2, %3 and %4 in one pass, so a '%' inside a name is
            // not expanded again.
            out += QStringLiteral("%1 \"%2\" (%3)%4\n")
                       .arg(int(node.role), 0, 16)
                       .arg(node.name, node.description,
                            node.invisible ? QStringLiteral(" hidden") : QString());
        }
        return out;
    }

    // Owned by the fixture from SetUp to TearDown, and null until SetUp runs.
    QTranslator* english = nullptr;
};

// An expected node, given as a role and a UTF-8 name and looked up through visibleNode.
struct ControlCase {
    QAccessible::Role role;
    const char* name;
};

// Builds one scene that shows most controls at once. A failed connect puts up the status text and
// the alert, and a paired second printer gives its row a description.
TEST_F(AccessibilityTest, EveryPartHasANameAndARole) {
    ready();
    // Corvina 2 is marked paired so its row reads "Paired". Corvina 1's connect is set to fail,
    // which produces the failure status and the alert.
    platform.paired.insert(QStringLiteral("AA:00:00:00:00:02"));
    platform.connectResult.insert(QStringLiteral("AA:00:00:00:00:01"),
                                  CallResult{"org.bluez.Error.Failed", "Host is down"});
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    report("Corvina 2", "AA:00:00:00:00:02", -45);
    manager->stopScanning();
    manager->connectDevice(0);
    // Waits until the platform has seen the connect attempt. The test then settles and waits
    // briefly so the failure reaches the window before the tree is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.connectAttempts.isEmpty(); }, 2000));
    settle();
    QTest::qWait(50);

    const ControlCase controls[] = {
        {QAccessible::Window, "Bluetooth Printers"},
        {QAccessible::StaticText, "Bluetooth Printers"},
        {QAccessible::CheckBox, "Show all printers"},
        {QAccessible::StatusBar, "Could not connect to Corvina 1"},
        {QAccessible::List, "Printers"},
        {QAccessible::ListItem, "Corvina 1"},
        {QAccessible::ListItem, "Corvina 2"},
        {QAccessible::AlertMessage, "The printer is switched off or out of range."},
        {QAccessible::Button, "Try Again"},
        {QAccessible::Button, "Connect"},
        {QAccessible::Button, "Forget"},
        {QAccessible::Button, "Clear List"},
        {QAccessible::Button, "Scan for Devices"},
    };
    // Each missing control fails on its own, and the message prints the whole tree so the failure
    // shows what was there instead.
    for (const ControlCase& control : controls) {
        EXPECT_TRUE(visibleNode(control.role, QString::fromUtf8(control.name)))
            << std::hex << int(control.role) << " \"" << control.name << "\" missing from\n"
            << dump(tree()).toStdString();
    }
    // Corvina 2 was reported at -45 and is paired; its description puts both into words.
    const std::optional<Node> paired = visibleNode(QAccessible::ListItem, "Corvina 2");
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->description, "Strong. Paired") << "what the row shows, in words";

    // No control a person can reach is left without a name.
    for (const Node& node : tree()) {
        // Only visible buttons, check boxes and list items are checked, because hidden ones cannot
        // be reached.
        if (!node.invisible &&
            (node.role == QAccessible::Button || node.role == QAccessible::CheckBox ||
             node.role == QAccessible::ListItem)) {
            EXPECT_FALSE(node.name.isEmpty()) << "an unnamed control:\n"
                                              << dump(tree()).toStdString();
        }
    }
}

// Adapter off with permission allowed. The short wait gives the window time to offer the button.
TEST_F(AccessibilityTest, AdapterOffOffersANamedWayOn) {
    apply(false, Bluetooth::AdapterState::PoweredOff, Bluetooth::Permission::Allowed);
    QTest::qWait(50);
    EXPECT_TRUE(visibleNode(QAccessible::Button, "Turn On Bluetooth"))
        << dump(tree()).toStdString();
    EXPECT_TRUE(visibleNode(QAccessible::StatusBar, "Bluetooth is off"));
}

// A PIN request for Corvina 1 should open a dialog whose field is labelled and focused.
TEST_F(AccessibilityTest, PinDialogIsANamedDialogWithALabelledField) {
    ready();
    emit platform.pairingRequested(PairingRequest{Bluetooth::PairingKind::PinCode,
                                                  "AA:00:00:00:00:01", "Corvina 1", QString()});
    QQuickItem* field = nullptr;
    // Polls for up to 2 s. The field must both exist and hold active focus before the test goes
    // on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            field = find(window->contentItem(), QStringLiteral("pinField"));
            return field && field->hasActiveFocus();
        },
        2000));
    QAccessibleInterface* fieldNode = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(fieldNode, nullptr);
    EXPECT_EQ(fieldNode->role(), QAccessible::EditableText);
    EXPECT_EQ(fieldNode->text(QAccessible::Name),
              "Enter the PIN of the printer (often 0000 or 1234, or printed on it).");

    bool dialogFound = false;
    // Climbs from the field to the nearest Dialog ancestor. The loop ends at the root, whose
    // parent is null.
    for (QAccessibleInterface* node = fieldNode->parent(); node; node = node->parent()) {
        if (node->role() == QAccessible::Dialog) {
            EXPECT_EQ(node->text(QAccessible::Name), "Pair with Corvina 1");
            dialogFound = true;
            break;
        }
    }
    EXPECT_TRUE(dialogFound) << "the field sits in a named dialog";
    EXPECT_TRUE(visibleNode(QAccessible::Button, "Pair"));
    EXPECT_TRUE(visibleNode(QAccessible::Button, "Cancel"));
}

// Qt tells assistive technologies of a changed name or description, and of an
// alert that appears; the test platform has no bridge to watch the events
// go, so it reads what they carry.
TEST_F(AccessibilityTest, StateChangesReachTheStatusBarAndTheRow) {
    ready();
    // Only the second printer's connect is set to fail; the first connects normally.
    platform.connectResult.insert(QStringLiteral("AA:00:00:00:00:02"),
                                  CallResult{"org.bluez.Error.Failed", "Host is down"});
    manager->startScanning();
    report("Corvina 1", "AA:00:00:00:00:01", -60);
    report("Corvina 2", "AA:00:00:00:00:02", -60);
    manager->stopScanning();
    settle();

    manager->connectDevice(0);
    // Waits until the platform records the first printer as connected, then settles so the window
    // has caught up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.isConnected("AA:00:00:00:00:01"); }, 2000));
    settle();
    EXPECT_TRUE(visibleNode(QAccessible::StatusBar, "Connected to Corvina 1"));
    const std::optional<Node> row = visibleNode(QAccessible::ListItem, "Corvina 1");
    ASSERT_TRUE(row);
    // Only the ending of the description is fixed here; the part before it describes the signal.
    EXPECT_TRUE(row->description.endsWith("Connected")) << row->description.toStdString();
    EXPECT_TRUE(visibleNode(QAccessible::Button, "Disconnect"));

    manager->connectDevice(1);
    // Settled twice so the failed answer and the window's reaction to it have both run before the
    // tree is read.
    settle();
    settle();
    EXPECT_TRUE(visibleNode(QAccessible::StatusBar, "Could not connect to Corvina 2"));
    EXPECT_TRUE(
        visibleNode(QAccessible::AlertMessage, "The printer is switched off or out of range."))
        << dump(tree()).toStdString();
}

}  // namespace
}  // namespace scoutel
