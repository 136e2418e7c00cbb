/*
 * Tests the text helpers. formatText fills a placeholder, and localizedText shows the text for a
 * key under the language installTranslations picks. Each translation in use must have a text for
 * every key the views and the model use. errorText turns BlueZ and D-Bus failures into sentences.
 * TranslationsTest removes and deletes whatever translator a test installed in TearDown, so each
 * test starts with no translation. The parameterised fixtures inherit that by deriving from it.
 */
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include "error-texts.h"

namespace scoutel {
namespace {

struct FormatCase {
    const char* text;
    const char* argument;
    const char* expected;
};

class FormatTextTest : public ::testing::TestWithParam<FormatCase> {};

// Texts come as UTF-8 so the Chinese case keeps its full-width brackets.
TEST_P(FormatTextTest, FillsFirstPlaceholder) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(formatText(QString::fromUtf8(c.text), QString::fromUtf8(c.argument)),
              QString::fromUtf8(c.expected));
}

// A text with no placeholder, like the bare key, comes back unchanged whatever the argument.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, FormatTextTest,
    ::testing::Values(FormatCase{"(%1 dBm)", "-50", "(-50 dBm)"},
                      FormatCase{"Connected to %1", "Corvina 1", "Connected to Corvina 1"},
                      FormatCase{"连接失败（%1）", "-1", "连接失败（-1）"},
                      FormatCase{"connect_status_failed", "-1", "connect_status_failed"},
                      FormatCase{"%1 and %1", "%1", "%1 and %1"}));

class TranslationsTest : public ::testing::Test {
  protected:
    // Removing before deleting leaves the application no pointer to a deleted translator. The
    // pointer stays null when a test installed nothing.
    void TearDown() override {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    QTranslator* translator = nullptr;
};

TEST_F(TranslationsTest, KeyWithoutEntryShowsItself) {
    // With no translator installed a key shows as itself. Once English is installed, a key it has
    // no entry for still shows as itself.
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

// A locale without its own translation, such as fr_FR here, gets the English text.
TEST_P(LanguageTest, PicksLanguageElseEnglish) {
    translator = installTranslations(*QCoreApplication::instance(), QLocale(GetParam().locale));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(localizedText("scan_devices"), QString::fromUtf8(GetParam().scanDevices));
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageTest,
                         ::testing::Values(LanguageCase{"en_US", "Scan for Devices"},
                                           LanguageCase{"zh_CN", "扫描设备"},
                                           LanguageCase{"fr_FR", "Scan for Devices"}));

// Every key a view names with qsTranslate, read from the views the program
// loads. The model's keys are listed in the test below.
QStringList keysTheViewsName() {
    QStringList keys;
    const QDir views(QStringLiteral(":/qt/qml/Scoutel"));
    const QRegularExpression call(QStringLiteral("qsTranslate\\(\"Scoutel\",\\s*\"([^\"]+)\""));
    for (const QString& file : views.entryList({QStringLiteral("*.qml")})) {
        QFile view(views.filePath(file));
        if (!view.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << file.toStdString();
            continue;
        }
        const QString source = QString::fromUtf8(view.readAll());
        for (auto match = call.globalMatch(source); match.hasNext();) {
            keys.append(match.next().captured(1));
        }
    }
    return keys;
}

class CompleteTranslationsTest : public TranslationsTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(CompleteTranslationsTest, EveryKeyHasAText) {
    translator = installTranslations(*QCoreApplication::instance(), QLocale(GetParam()));
    ASSERT_NE(translator, nullptr);
    QStringList keys = keysTheViewsName();
    // Fewer than 30 keys means the resource folder or the pattern found nothing.
    ASSERT_GE(keys.size(), 30) << "the views' keys were not found";
    // The keys the model and the error sentences use, none of which appear in the views.
    for (const char* key : {"ready",
                            "bluetooth_status_on",
                            "bluetooth_service_missing",
                            "bluetooth_no_adapter",
                            "scan_refused_connecting",
                            "pairing_with",
                            "connecting_to",
                            "pair_status_failed",
                            "connect_canceled",
                            "disconnect_failed",
                            "forget_failed",
                            "device_forgotten",
                            "turn_on_failed",
                            "connect_status_failed",
                            "scan_start_failed",
                            "error_page_timeout",
                            "error_host_down",
                            "error_refused",
                            "error_not_supported",
                            "error_aborted",
                            "error_auth_canceled",
                            "error_auth_failed",
                            "error_auth_timeout",
                            "error_connection_attempt_failed",
                            "error_in_progress",
                            "error_not_ready",
                            "error_does_not_exist",
                            "error_not_permitted",
                            "error_not_connected",
                            "error_no_reply",
                            "error_service_missing",
                            "error_failed",
                            "error_unknown"}) {
        keys.append(QString::fromLatin1(key));
    }
    // A key listed twice is simply checked twice.
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        // The translator itself answers empty for a key it has no entry for; a
        // text may equal its key ("(%1 dBm)").
        const QString text = translator->translate(kTextContext, key.toUtf8().constData());
        EXPECT_FALSE(text.isEmpty()) << "no text";
    }
}

// Only the languages with translations of their own. Others fall back to English, which is checked
// here already.
INSTANTIATE_TEST_SUITE_P(Languages, CompleteTranslationsTest, ::testing::Values("en", "zh_CN"));

struct ErrorCase {
    const char* name;
    const char* message;
    const char* english;
};

class ErrorTextTest : public TranslationsTest, public ::testing::WithParamInterface<ErrorCase> {};

// errorText reads the D-Bus error name, and for some names its message, into one sentence in the
// installed language.
TEST_P(ErrorTextTest, BluezFailuresReadAsSentences) {
    translator = installTranslations(*QCoreApplication::instance(), QLocale("en"));
    ASSERT_NE(translator, nullptr);
    const ErrorCase& c = GetParam();
    EXPECT_EQ(errorText(CallResult{QString::fromLatin1(c.name), QString::fromLatin1(c.message)}),
              QString::fromUtf8(c.english));
}

// For org.bluez.Error.Failed the message picks the sentence, and two spellings of a page timeout
// give the same one. A message it does not know is put after "Bluetooth reported a failure:". An
// error name it does not know is put after "Something went wrong:".
INSTANTIATE_TEST_SUITE_P(
    Names, ErrorTextTest,
    ::testing::Values(
        ErrorCase{"org.bluez.Error.Failed", "br-connection-page-timeout",
                  "The printer did not answer. Is it switched on and within reach?"},
        ErrorCase{"org.bluez.Error.Failed", "Page Timeout",
                  "The printer did not answer. Is it switched on and within reach?"},
        ErrorCase{"org.bluez.Error.Failed", "Host is down",
                  "The printer is switched off or out of range."},
        ErrorCase{"org.bluez.Error.Failed", "Connection refused (111)",
                  "The printer refused the connection."},
        ErrorCase{"org.bluez.Error.Failed", "br-connection-profile-unavailable",
                  "The printer offers no service this computer can use."},
        ErrorCase{"org.bluez.Error.Failed", "Input/output error",
                  "Bluetooth reported a failure: Input/output error"},
        ErrorCase{"org.bluez.Error.AuthenticationFailed", "",
                  "Pairing failed: the PIN or passkey was not accepted."},
        ErrorCase{"org.bluez.Error.AuthenticationCanceled", "", "Pairing was cancelled."},
        ErrorCase{"org.bluez.Error.AuthenticationTimeout", "",
                  "Pairing took too long and was given up."},
        ErrorCase{"org.bluez.Error.ConnectionAttemptFailed", "",
                  "The connection could not be made. Bring the printer closer and try again."},
        ErrorCase{"org.bluez.Error.InProgress", "", "The printer is already busy connecting."},
        ErrorCase{"org.bluez.Error.NotReady", "",
                  "Bluetooth is not ready. Turn it on and try again."},
        ErrorCase{"org.bluez.Error.DoesNotExist", "",
                  "The system no longer knows this printer. Scan again."},
        ErrorCase{"org.freedesktop.DBus.Error.NoReply", "", "Bluetooth did not answer in time."},
        ErrorCase{"org.freedesktop.DBus.Error.ServiceUnknown", "",
                  "The Bluetooth service is not running."},
        ErrorCase{"org.example.Strange", "", "Something went wrong: org.example.Strange"}));

// The same failure read with the Chinese translation installed must give the Chinese sentence.
TEST_F(TranslationsTest, ErrorSentencesFollowTheLanguage) {
    translator = installTranslations(*QCoreApplication::instance(), QLocale("zh_CN"));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(errorText(CallResult{"org.bluez.Error.Failed", "Host is down"}),
              QString::fromUtf8("打印机已关机或不在范围内。"));
}

}  // namespace
}  // namespace scoutel
