#include <QtQml/qqmlextensionplugin.h>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(ScoutelPlugin)

// One application object for all tests of a binary, as the tool has.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The tool remembers the user's choices; the tests' choices stay in a
    // folder of their own, never in the user's settings.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
