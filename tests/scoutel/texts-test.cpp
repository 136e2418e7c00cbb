#include "texts.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

namespace scoutel {
namespace {

struct FormatCase {
    const char* text;
    const char* argument;
    const char* expected;
};

class FormatTextTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextTest, FillsFirstPlaceholder) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(formatText(QString::fromUtf8(c.text), QString::fromUtf8(c.argument)),
              QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Placeholders, FormatTextTest,
    ::testing::Values(FormatCase{"(%lld dBm)", "-50", "(-50 dBm)"},
                      FormatCase{"Connected to %1", "Corvina 1", "Connected to Corvina 1"},
                      FormatCase{"连接失败（%1）", "-1", "连接失败（-1）"},
                      FormatCase{"Connected to %@", "X", "Connected to X"},
                      FormatCase{"connect_status_failed", "-1", "connect_status_failed"},
                      FormatCase{"%1 and %1", "%1", "%1 and %1"}));

class TranslationsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    QTranslator* translator = nullptr;
};

TEST_F(TranslationsTest, KeyWithoutEntryShowsItself) {
    EXPECT_EQ(localizedText("scan_devices"), "scan_devices");
    translator = installTranslations(*QCoreApplication::instance(), QLocale("en_GB"));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(localizedText("no_such_key"), "no_such_key");
}

struct LanguageCase {
    const char* locale;
    const char* scanDevices;
};

class LanguageTest : public TranslationsTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, PicksLanguageElseEnglish) {
    translator = installTranslations(*QCoreApplication::instance(), QLocale(GetParam().locale));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(localizedText("scan_devices"), QString::fromUtf8(GetParam().scanDevices));
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageTest,
                         ::testing::Values(LanguageCase{"en_US", "Scan for Devices"},
                                           LanguageCase{"zh_CN", "扫描设备"},
                                           LanguageCase{"fr_FR", "Scan for Devices"}));

}  // namespace
}  // namespace scoutel
