/*
 * Checks how PermissionSettings finds a system settings program on PATH and opens it. The fixture
 * points PATH at an empty temporary folder and restores it after each test, so only scripts placed
 * there by install can be found. Each script records its arguments in a file beside itself. The
 * test polls that file because the program runs on its own after open returns.
 */
#include "permission-settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

namespace scoutel {
namespace {

// Runs with PATH set to a folder of the test's own programs.
class PermissionSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedPath = qgetenv("PATH");
        // Only the temporary folder is searched, so programs installed on the machine cannot
        // change the outcome.
        qputenv("PATH", bin.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    // A settings program that writes its arguments to a file named after it.
    QString install(const QString& name) {
        const QString path = bin.filePath(name);
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // $0 is the script's own path, so the arguments go one per line into a file named after
        // the script with .ran appended.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.ran\"\n");
        script.close();
        // Owner execute permission is needed for the file to be found and run as a program.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QTemporaryDir bin;
    QByteArray savedPath;
};

TEST_F(PermissionSettingsTest, NothingInstalledDoesNothing) {
    EXPECT_FALSE(PermissionSettings::settingsCommand().has_value());
    EXPECT_FALSE(PermissionSettings().open());
}

TEST_F(PermissionSettingsTest, OpensTheFirstInstalledSettingsProgram) {
    const QString blueman = install("blueman-manager");
    ASSERT_TRUE(PermissionSettings::settingsCommand().has_value());
    EXPECT_EQ(PermissionSettings::settingsCommand()->program, blueman);

    // Installed after the first program yet chosen over it, so the choice follows a fixed
    // preference order, not the order of installation.
    const QString gnome = install("gnome-control-center");
    const auto command = PermissionSettings::settingsCommand();
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, gnome);
    EXPECT_EQ(command->arguments, QStringList{"bluetooth"});

    EXPECT_TRUE(PermissionSettings().open());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(gnome + ".ran"); }, 5000));
    QFile ran(gnome + ".ran");
    // The file can appear before printf has written to it, so the wait also requires a non-empty
    // file.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ran.open(QIODevice::ReadOnly) && ran.size() > 0; }, 5000));
    EXPECT_EQ(ran.readAll(), "bluetooth\n");
}

}  // namespace
}  // namespace scoutel
