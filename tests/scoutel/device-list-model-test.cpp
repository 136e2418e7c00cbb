/*
 * Checks DeviceListModel, a list model whose rows are DiscoveredDevice records, together with the
 * free signalClass and signalClassKey helpers. Each test builds the model over a
 * FakeBluetoothPlatform and a caller-owned hash from address to signal reading. It then appends
 * rows and reads them back through roles. The connection role is expected to follow the platform
 * live, so the first test spins the event loop until the fake's queued connection answer arrives
 * and the model reports the changed row.
 */
#include "device-list-model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include "tests/scoutel/fake-bluetooth-platform.h"

namespace scoutel {
namespace {

// One table row: a reading and the key that signalClassKey(signalClass(reading)) must yield for
// it.
struct SignalCase {
    int rssi;
    const char* key;
};

class SignalClassTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalClassTest, ClassesByBand) {
    EXPECT_STREQ(signalClassKey(signalClass(GetParam().rssi)), GetParam().key) << GetParam().rssi;
}

// The values sit on each side of every band edge, so the table pins strong from 0 down to -50,
// medium from -51 to -70, weak from -71 to -90 and none below that; a positive reading such as 1
// also counts as none.
INSTANTIATE_TEST_SUITE_P(
    Bands, SignalClassTest,
    ::testing::Values(SignalCase{1, "signal_none"}, SignalCase{0, "signal_strong"},
                      SignalCase{-50, "signal_strong"}, SignalCase{-51, "signal_medium"},
                      SignalCase{-70, "signal_medium"}, SignalCase{-71, "signal_weak"},
                      SignalCase{-90, "signal_weak"}, SignalCase{-91, "signal_none"},
                      SignalCase{-120, "signal_none"}));

// Builds a row with only name and address set; every other field keeps its default.
DiscoveredDevice listed(const QString& name, const QString& address) {
    DiscoveredDevice device;
    device.name = name;
    device.address = address;
    return device;
}

TEST(DeviceListModel, RowsReadRecordedSignalAndLiveConnection) {
    test::FakeBluetoothPlatform platform;
    // The second key matches no appended row, so readings must be looked up by exact address and
    // must not show up in other rows.
    QHash<QString, int> rssi{{"AA:00:00:00:00:01", -51}, {"unknown_address", -40}};
    DeviceListModel model(platform, rssi);
    model.append(listed(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01")));
    // A row with neither name nor address, to check how empty fields come back.
    model.append(listed(QString(), QString()));

    const QModelIndex first = model.index(0);
    const QModelIndex second = model.index(1);
    EXPECT_EQ(model.data(first, DeviceListModel::NameRole).toString(), "Corvina 1");
    EXPECT_EQ(model.data(first, DeviceListModel::RSSIRole).toInt(), -51);
    EXPECT_EQ(model.data(first, DeviceListModel::SignalClassRole).toString(), "signal_medium");
    EXPECT_FALSE(model.data(first, DeviceListModel::ConnectedRole).toBool());

    // An empty name yields an invalid value, while the empty address below still comes back as an
    // empty string.
    EXPECT_FALSE(model.data(second, DeviceListModel::NameRole).isValid()) << "no name";
    EXPECT_EQ(model.data(second, DeviceListModel::AddressRole).toString(), "");
    EXPECT_FALSE(model.data(second, DeviceListModel::RSSIRole).isValid())
        << "a device without address has no reading of its own";
    EXPECT_EQ(model.data(second, DeviceListModel::SignalClassRole).toString(), kNoReadingKey);
    EXPECT_EQ(model.data(second, DeviceListModel::BarsRole).toInt(), 0);

    // The spy is made before the call so that it catches the dataChanged emitted after the queued
    // connection answer.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The fake answers on a later event-loop turn; wait spins the loop so that this answer, its
    // connectionChanged signal and the model's reaction can all run.
    platform.openConnection(QStringLiteral("AA:00:00:00:00:01"), [](const CallResult&) {});
    ASSERT_TRUE(changed.wait(1000));
    ASSERT_EQ(changed.count(), 1);
    // The first argument of dataChanged is the top-left index, and row 0 is the device that was
    // connected.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_TRUE(model.data(first, DeviceListModel::ConnectedRole).toBool());
}

TEST(DeviceListModel, NoReadingIsNoNumber) {
    test::FakeBluetoothPlatform platform;
    // Left empty so the row starts with no reading; the model is expected to see later inserts
    // into this same hash.
    QHash<QString, int> rssi;
    DeviceListModel model(platform, rssi);
    DiscoveredDevice device =
        listed(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"));
    device.lastHeard = QDateTime(QDate(2026, 1, 2), QTime(10, 30));
    model.append(device);
    const QModelIndex first = model.index(0);
    EXPECT_FALSE(model.data(first, DeviceListModel::RSSIRole).isValid()) << "not -120 or 0";
    EXPECT_EQ(model.data(first, DeviceListModel::SignalClassRole).toString(), kNoReadingKey);
    EXPECT_EQ(model.data(first, DeviceListModel::BarsRole).toInt(), 0);
    EXPECT_TRUE(model.data(first, DeviceListModel::PresentRole).toBool());
    EXPECT_EQ(model.data(first, DeviceListModel::LastHeardRole).toDateTime(), device.lastHeard);

    // Inserted after the row was appended, so the reading is looked up when data is asked for, not
    // when the row is added.
    rssi.insert(QStringLiteral("AA:00:00:00:00:01"), -95);
    EXPECT_EQ(model.data(first, DeviceListModel::RSSIRole).toInt(), -95);
    EXPECT_EQ(model.data(first, DeviceListModel::SignalClassRole).toString(), "signal_none")
        << "a reading too weak to use is still a reading";
}

TEST(DeviceListModel, RowsShowStateFailureAndPresence) {
    test::FakeBluetoothPlatform platform;
    QHash<QString, int> rssi{{"AA:00:00:00:00:01", -45}};
    DeviceListModel model(platform, rssi);
    DiscoveredDevice device =
        listed(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01"));
    model.append(device);
    const QModelIndex first = model.index(0);
    // A reading of -45 falls in the strong band and gives four bars.
    EXPECT_EQ(model.data(first, DeviceListModel::BarsRole).toInt(), 4);
    EXPECT_EQ(model.data(first, DeviceListModel::StateRole).toInt(),
              static_cast<int>(Bluetooth::RowState::Idle));

    // Only the local copy changes here; the model sees it once update replaces row 0.
    device.present = false;
    device.state = Bluetooth::RowState::Failed;
    device.errorText = QStringLiteral("It did not answer.");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.update(0, device);
    EXPECT_EQ(changed.count(), 1);
    // The -45 reading is still in the hash, yet a row marked not present shows no bars.
    EXPECT_EQ(model.data(first, DeviceListModel::BarsRole).toInt(), 0) << "no longer known";
    EXPECT_FALSE(model.data(first, DeviceListModel::PresentRole).toBool());
    EXPECT_EQ(model.data(first, DeviceListModel::StateRole).toInt(),
              static_cast<int>(Bluetooth::RowState::Failed));
    EXPECT_EQ(model.data(first, DeviceListModel::ErrorRole).toString(), "It did not answer.");

    model.remove(0);
    EXPECT_EQ(model.count(), 0);
}

TEST(DeviceListModel, MissingAddressesMatchEachOther) {
    test::FakeBluetoothPlatform platform;
    QHash<QString, int> rssi;
    DeviceListModel model(platform, rssi);
    model.append(listed(QStringLiteral("Corvina 1"), QStringLiteral("AA:00:00:00:00:01")));
    EXPECT_TRUE(model.containsAddress(QStringLiteral("AA:00:00:00:00:01")));
    // An empty address is not found while no row has an empty address.
    EXPECT_FALSE(model.containsAddress(QString()));
    model.append(listed(QStringLiteral("Corvina 2"), QString()));
    // Once a row has an empty address, an empty query matches it, so missing addresses count as
    // equal to each other.
    EXPECT_TRUE(model.containsAddress(QString()));
    EXPECT_FALSE(model.containsAddress(QStringLiteral("AA:00:00:00:00:02")));
}

}  // namespace
}  // namespace scoutel
