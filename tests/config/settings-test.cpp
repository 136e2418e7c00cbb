/*
 * Checks the settings module with GoogleTest. It covers the port and number parsers case by case,
 * and Settings::fromEnvironment for its defaults, every variable, empty values, switches, bounds
 * and derived paths. The map passed to fromEnvironment supplies the TESSALY_ variables, while
 * test::ScopedEnvironment pins HOME and the XDG folders in the process so the default paths come
 * out fixed. The table-driven tests loop over a case array and attach each case's text to any
 * failure. The last three tests tie Settings::variables() to its surroundings: every listed
 * variable must change the record, every quoted TESSALY_ name in the sources must be listed, and
 * the README table must match the list.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/service-error.h"
#include "tests/support/scoped-environment.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Reason = SettingError::Reason;

// One parsePort input and the port expected from it; nullopt stands for an unset variable.
struct PortCase {
    std::optional<std::string> text;
    // 20825 is the port that every rejected or absent text falls back to.
    uint16_t port;
};

TEST(SettingsTest, PortRule) {
    // A single leading sign and leading zeros are accepted, so "-0" and "-000" give port 0.
    // Whitespace, hex, a second sign, 65536 and numbers too long for any integer all give the
    // fallback.
    const PortCase cases[] = {
        {std::nullopt, 20825},
        {"8080", 8080},
        {"+8080", 8080},
        {"00080", 80},
        {"65535", 65535},
        {"0", 0},
        {"-0", 0},
        {"-000", 0},
        {"65536", 20825},
        {"80a", 20825},
        {" 8080", 20825},
        {"8080 ", 20825},
        {"", 20825},
        {"-1", 20825},
        {"+", 20825},
        {"-", 20825},
        {"+-1", 20825},
        {"0x50", 20825},
        {"99999999999999999999", 20825},
    };
    for (const auto& c : cases) {
        // The streamed text names the failing case, with "(absent)" standing for nullopt.
        EXPECT_EQ(parsePort(c.text), c.port) << c.text.value_or("(absent)");
    }
}

/// What the number reader makes of a text: the value, or the reason and the
/// message of its refusal.
template <typename Number>
struct NumberCase {
    // The raw setting text handed to the parser.
    const char* text;
    // least and most are inclusive bounds. "0" fails a least of 1, while a most equal to the int64
    // maximum still accepts that maximum itself.
    Number least;
    Number most;
    // Each case sets exactly one of value and reason, and message stays empty when value is set.
    std::optional<Number> value;
    std::optional<Reason> reason;
    std::string message;
};

template <typename Number>
void expectNumbers(const std::vector<NumberCase<Number>>& cases) {
    for (const auto& c : cases) {
        // SCOPED_TRACE tags every failure in this iteration with the case text.
        SCOPED_TRACE(c.text);
        try {
            // "TESSALY_X" is just the variable name that the error messages quote.
            const Number value = parseSettingNumber<Number>("TESSALY_X", c.text, c.least, c.most);
            EXPECT_EQ(std::optional<Number>(value), c.value);
            // Reached only when parsing succeeds, so a case that expects a refusal fails here.
            EXPECT_EQ(c.reason, std::nullopt);
        } catch (const SettingError& error) {
            // Reached only when the parser throws, so a case that expects a value fails here.
            EXPECT_EQ(c.value, std::nullopt);
            EXPECT_EQ(std::optional<Reason>(error.reason()), c.reason);
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(SettingsTest, WholeNumbersAndWhyTheyAreRefused) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    // outOfRange is for text beyond int64 itself; aboveMost is for a value that fits but exceeds
    // the case's most. So "101" against 100 is aboveMost, and twenty nines is outOfRange.
    expectNumbers<int64_t>({
        {"42", 1, most, 42, std::nullopt, ""},
        {"+7", 1, most, 7, std::nullopt, ""},
        {"007", 1, most, 7, std::nullopt, ""},
        {"-3", -5, most, -3, std::nullopt, ""},
        {"9223372036854775807", 1, most, most, std::nullopt, ""},
        {"", 1, most, std::nullopt, Reason::empty, "TESSALY_X is empty"},
        {"five", 1, most, std::nullopt, Reason::notANumber,
         "TESSALY_X is not a whole number: \"five\""},
        {" 5", 1, most, std::nullopt, Reason::notANumber,
         "TESSALY_X is not a whole number: \" 5\""},
        {"5 ", 1, most, std::nullopt, Reason::notANumber,
         "TESSALY_X is not a whole number: \"5 \""},
        {"1.5", 1, most, std::nullopt, Reason::notANumber,
         "TESSALY_X is not a whole number: \"1.5\""},
        {"+-1", -5, most, std::nullopt, Reason::notANumber,
         "TESSALY_X is not a whole number: \"+-1\""},
        {"-", 1, most, std::nullopt, Reason::notANumber, "TESSALY_X is not a whole number: \"-\""},
        {"0x10", 1, most, std::nullopt, Reason::notANumber,
         "TESSALY_X is not a whole number: \"0x10\""},
        {"0", 1, most, std::nullopt, Reason::belowLeast, "TESSALY_X is below 1: \"0\""},
        {"-4", 1, most, std::nullopt, Reason::belowLeast, "TESSALY_X is below 1: \"-4\""},
        {"101", 1, 100, std::nullopt, Reason::aboveMost, "TESSALY_X is above 100: \"101\""},
        {"99999999999999999999", 1, most, std::nullopt, Reason::outOfRange,
         "TESSALY_X is out of range: \"99999999999999999999\""},
    });
}

TEST(SettingsTest, NumbersWithFractionsAndWhyTheyAreRefused) {
    // The fraction reader accepts exponents such as "1e3" and refuses "inf" and "nan" as not a
    // number. It reports "1e999", too large for a double, as out of range. Its messages say "not a
    // number" rather than "not a whole number".
    expectNumbers<double>({
        {"0.5", 0, 3600, 0.5, std::nullopt, ""},
        {"+2.25", 0, 3600, 2.25, std::nullopt, ""},
        {"1e3", 0, 3600, 1000, std::nullopt, ""},
        {"", 0, 3600, std::nullopt, Reason::empty, "TESSALY_X is empty"},
        {"soon", 0, 3600, std::nullopt, Reason::notANumber, "TESSALY_X is not a number: \"soon\""},
        {"inf", 0, 3600, std::nullopt, Reason::notANumber, "TESSALY_X is not a number: \"inf\""},
        {"nan", 0, 3600, std::nullopt, Reason::notANumber, "TESSALY_X is not a number: \"nan\""},
        {"-0.5", 0, 3600, std::nullopt, Reason::belowLeast, "TESSALY_X is below 0: \"-0.5\""},
        {"3600.5", 0, 3600, std::nullopt, Reason::aboveMost, "TESSALY_X is above 3600: \"3600.5\""},
        {"1e999", 0, 3600, std::nullopt, Reason::outOfRange,
         "TESSALY_X is out of range: \"1e999\""},
    });
}

TEST(SettingsTest, DefaultsWithAnEmptyEnvironment) {
    // Only the process variables that the default paths come from are set here; the TESSALY_ map
    // below stays empty.
    test::ScopedEnvironment scoped;
    scoped.set("HOME", "/home/someone");
    scoped.set("XDG_DATA_HOME", std::nullopt);
    scoped.set("XDG_STATE_HOME", std::nullopt);

    // An empty map means every setting takes its default.
    auto settings = Settings::fromEnvironment({});
    EXPECT_EQ(settings.host, "127.0.0.1");
    EXPECT_EQ(settings.port, 20825);
    EXPECT_EQ(settings.token, std::nullopt);
    EXPECT_EQ(settings.effectiveToken(), std::nullopt);
    EXPECT_FALSE(settings.allowRemote);
    EXPECT_EQ(settings.allowedOrigins, std::nullopt);
    EXPECT_EQ(settings.allowedHosts, std::nullopt);
    EXPECT_FALSE(settings.allowFilePaths);
    EXPECT_TRUE(settings.filePathRoots.empty());
    EXPECT_EQ(settings.jobRetention, 24h);
    // With both XDG folders unset, the data paths fall under HOME's .local/share and the log under
    // HOME's .local/state.
    EXPECT_EQ(settings.tlsP12Path, "/home/someone/.local/share/Mirelo/Tessaly/tls/localhost.p12");
    EXPECT_EQ(settings.tlsP12Password, std::nullopt);
    EXPECT_EQ(settings.tlsP12PasswordFile,
              "/home/someone/.local/share/Mirelo/Tessaly/tls/localhost.p12.pass");
    EXPECT_FALSE(settings.tlsIdentityConfigured);
    EXPECT_EQ(settings.trustHelper, std::nullopt);
    EXPECT_EQ(settings.stdoutLogPath, "/home/someone/.local/state/tessaly/tessaly.out.log");
    EXPECT_EQ(settings.printParamsModeValue, std::nullopt);
    EXPECT_EQ(settings.printParamsCachePath,
              "/home/someone/.local/share/Mirelo/Tessaly/print-params.json");
    EXPECT_EQ(settings.driverFolder, defaultDriverFolder());
    // The weight fields in order are read attempts, retry delay, fresh read count and fresh read
    // delay, matching the per-variable defaults in TunablesFollowTheIntegerRule.
    EXPECT_EQ(settings.weight, WeightTunables({3, 600, 2, 500}));
    // The residue fields in order are drain delay, drain attempts, clear timeout and drain retry
    // delay.
    EXPECT_EQ(settings.residue, ResidueTunables({1200, 1, 800, 600}));
    EXPECT_EQ(settings.readTimeout, 60s);
    EXPECT_EQ(settings.maxConnections, 256u);
    EXPECT_EQ(settings.maxStreams, 32u);
    EXPECT_EQ(settings.streamHeartbeat, 15s);
}

TEST(SettingsTest, ReadsEveryVariable) {
    // Each value differs from its default, so every field shows it was read. No process variables
    // are pinned because every path is given here.
    auto settings = Settings::fromEnvironment({
        {"TESSALY_HOST", "localhost"},
        {"TESSALY_PORT", "+8443"},
        {"TESSALY_TOKEN", "s3cret"},
        {"TESSALY_ALLOW_REMOTE", "1"},
        {"TESSALY_ALLOWED_ORIGINS", "https://shop.example"},
        {"TESSALY_ALLOWED_HOSTS", "printer.test"},
        {"TESSALY_ALLOW_FILE_PATHS", "1"},
        {"TESSALY_FILE_PATH_ROOTS", "/srv/a::/srv/b"},
        {"TESSALY_JOB_RETENTION_SECONDS", "3600"},
        {"TESSALY_TLS_P12_PATH", "~/id.p12"},
        {"TESSALY_TLS_P12_PASSWORD", "pw"},
        {"TESSALY_TLS_P12_PASSWORD_FILE", "~/id.pass"},
        {"TESSALY_TRUST_HELPER", "/opt/trust"},
        {"TESSALY_STDOUT_LOG_PATH", "/var/log/t.log"},
        {"TESSALY_PRINT_PARAMS_MODE", "memory"},
        {"TESSALY_PRINT_PARAMS_CACHE_PATH", "~/rel/p.json"},
        {"TESSALY_DRIVER_DIR", "/opt/driver//"},
        {"TESSALY_WEIGHT_READ_ATTEMPTS", "5"},
        {"TESSALY_WEIGHT_READ_RETRY_DELAY_MS", "6"},
        {"TESSALY_WEIGHT_FRESH_READ_COUNT", "7"},
        {"TESSALY_WEIGHT_FRESH_READ_DELAY_MS", "8"},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS", "9"},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_ATTEMPTS", "10"},
        {"TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS", "11"},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_RETRY_DELAY_MS", "12"},
        {"TESSALY_READ_TIMEOUT_SECONDS", "0.25"},
        {"TESSALY_MAX_CONNECTIONS", "64"},
        {"TESSALY_MAX_STREAMS", "4"},
        {"TESSALY_STREAM_HEARTBEAT_SECONDS", "2"},
    });
    EXPECT_EQ(settings.host, "localhost");
    // The leading plus sign is accepted here as in parsePort.
    EXPECT_EQ(settings.port, 8443);
    EXPECT_EQ(settings.effectiveToken(), "s3cret");
    EXPECT_TRUE(settings.allowRemote);
    EXPECT_EQ(settings.allowedOrigins, "https://shop.example");
    EXPECT_EQ(settings.allowedHosts, "printer.test");
    EXPECT_TRUE(settings.allowFilePaths);
    // The roots are split at every colon, so the doubled colon leaves an empty middle entry.
    EXPECT_EQ(settings.filePathRoots, (std::vector<std::string>{"/srv/a", "", "/srv/b"}));
    // 3600 seconds is exactly one hour, well above the one-minute floor.
    EXPECT_EQ(settings.jobRetention, 1h);
    // A leading tilde is kept as text, not expanded to HOME.
    EXPECT_EQ(settings.tlsP12Path, "~/id.p12");
    EXPECT_EQ(settings.tlsP12Password, "pw");
    EXPECT_EQ(settings.tlsP12PasswordFile, "~/id.pass");
    // Setting any of the TLS identity variables marks the identity as configured.
    EXPECT_TRUE(settings.tlsIdentityConfigured);
    EXPECT_EQ(settings.trustHelper, "/opt/trust");
    EXPECT_EQ(settings.stdoutLogPath, "/var/log/t.log");
    EXPECT_EQ(settings.printParamsModeValue, "memory");
    EXPECT_EQ(settings.printParamsCachePath, "~/rel/p.json");  // taken as it stands
    // Trailing slashes are stripped from the driver folder.
    EXPECT_EQ(settings.driverFolder, "/opt/driver");
    EXPECT_EQ(settings.weight, WeightTunables({5, 6, 7, 8}));
    EXPECT_EQ(settings.residue, ResidueTunables({9, 10, 11, 12}));
    // Fractional seconds are kept, so 0.25 becomes 250 ms.
    EXPECT_EQ(settings.readTimeout, 250ms);
    EXPECT_EQ(settings.maxConnections, 64u);
    EXPECT_EQ(settings.maxStreams, 4u);
    EXPECT_EQ(settings.streamHeartbeat, 2s);
}

TEST(SettingsTest, EmptyValues) {
    test::ScopedEnvironment scoped;
    scoped.set("HOME", "/home/u");
    scoped.set("XDG_DATA_HOME", std::nullopt);
    // Each variable is set to the empty string. This separates settings that keep an empty value
    // from those that treat it as unset.
    auto settings = Settings::fromEnvironment({{"TESSALY_TOKEN", ""},
                                               {"TESSALY_PRINT_PARAMS_MODE", ""},
                                               {"TESSALY_STDOUT_LOG_PATH", ""},
                                               {"TESSALY_TLS_P12_PATH", ""},
                                               {"TESSALY_HOST", ""},
                                               {"TESSALY_FILE_PATH_ROOTS", ""},
                                               {"TESSALY_TRUST_HELPER", ""},
                                               {"TESSALY_PRINT_PARAMS_CACHE_PATH", ""},
                                               {"TESSALY_DRIVER_DIR", ""}});
    // Kept as they are.
    EXPECT_EQ(settings.token, "");
    EXPECT_EQ(settings.effectiveToken(), std::nullopt);  // an empty token is no token
    EXPECT_EQ(settings.printParamsModeValue, "");
    EXPECT_EQ(settings.stdoutLogPath, "");
    EXPECT_EQ(settings.tlsP12Path, "");
    EXPECT_EQ(settings.host, "");
    // Meaning none, or the default.
    EXPECT_TRUE(settings.filePathRoots.empty());
    EXPECT_EQ(settings.trustHelper, std::nullopt);
    // An empty cache path falls back to the default under HOME, because XDG_DATA_HOME is unset.
    EXPECT_EQ(settings.printParamsCachePath,
              "/home/u/.local/share/Mirelo/Tessaly/print-params.json");
    EXPECT_EQ(settings.driverFolder, defaultDriverFolder());
}

TEST(SettingsTest, SwitchesAreOnOnlyForExactlyOne) {
    // Only the exact text "1" turns a switch on. Other spellings of true, a leading zero, a
    // trailing space and an empty value all leave it off.
    for (const char* value : {"true", "yes", "01", "1 ", "", "TRUE"}) {
        auto settings = Settings::fromEnvironment(
            {{"TESSALY_ALLOW_FILE_PATHS", value}, {"TESSALY_ALLOW_REMOTE", value}});
        EXPECT_FALSE(settings.allowFilePaths) << value;
        EXPECT_FALSE(settings.allowRemote) << value;
    }
}

// A missing, empty or non-integer tunable gives its default, one below its
// lower bound the lower bound; there is no upper bound.
TEST(SettingsTest, TunablesFollowTheIntegerRule) {
    // A tunable variable, its text (or nullopt for unset), and the value its field must then hold.
    struct Case {
        const char* variable;
        std::optional<std::string> value;
        int64_t expected;
    };
    // Read attempts, fresh read count and clear timeout have a floor of 1, while the delays have a
    // floor of 0. So "-4" attempts gives 1 and a "-3" delay gives 0, while fractions and overflow
    // keep the default.
    const Case cases[] = {
        {"TESSALY_WEIGHT_READ_ATTEMPTS", std::nullopt, 3},
        {"TESSALY_WEIGHT_READ_ATTEMPTS", " 5", 3},
        {"TESSALY_WEIGHT_READ_ATTEMPTS", "five", 3},
        {"TESSALY_WEIGHT_READ_ATTEMPTS", "", 3},
        {"TESSALY_WEIGHT_READ_ATTEMPTS", "-4", 1},
        {"TESSALY_WEIGHT_READ_ATTEMPTS", "+7", 7},
        {"TESSALY_WEIGHT_READ_ATTEMPTS", "99999999999999999999", 3},
        {"TESSALY_WEIGHT_READ_RETRY_DELAY_MS", std::nullopt, 600},
        {"TESSALY_WEIGHT_READ_RETRY_DELAY_MS", "-3", 0},
        {"TESSALY_WEIGHT_FRESH_READ_COUNT", std::nullopt, 2},
        {"TESSALY_WEIGHT_FRESH_READ_COUNT", "0", 1},
        {"TESSALY_WEIGHT_FRESH_READ_DELAY_MS", std::nullopt, 500},
        {"TESSALY_WEIGHT_FRESH_READ_DELAY_MS", "-1", 0},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS", std::nullopt, 1200},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS", "-5", 0},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_ATTEMPTS", std::nullopt, 1},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_ATTEMPTS", "4", 4},
        {"TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS", std::nullopt, 800},
        {"TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS", "0", 1},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_RETRY_DELAY_MS", std::nullopt, 600},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_RETRY_DELAY_MS", "1.5", 600},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_RETRY_DELAY_MS", "9223372036854775807",
         std::numeric_limits<int64_t>::max()},
    };
    // Captureless lambdas convert to plain function pointers, so one map can lead each variable to
    // the field it feeds.
    const std::map<std::string, int64_t (*)(const Settings&)> fields{
        {"TESSALY_WEIGHT_READ_ATTEMPTS",
         [](const Settings& s) { return s.weight.weightReadAttempts; }},
        {"TESSALY_WEIGHT_READ_RETRY_DELAY_MS",
         [](const Settings& s) { return s.weight.weightReadRetryDelayMillis; }},
        {"TESSALY_WEIGHT_FRESH_READ_COUNT",
         [](const Settings& s) { return s.weight.weightFreshReadCount; }},
        {"TESSALY_WEIGHT_FRESH_READ_DELAY_MS",
         [](const Settings& s) { return s.weight.weightFreshReadDelayMillis; }},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS",
         [](const Settings& s) { return s.residue.postPrintResidualDrainDelayMillis; }},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_ATTEMPTS",
         [](const Settings& s) { return s.residue.postPrintResidualDrainAttempts; }},
        {"TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS",
         [](const Settings& s) { return s.residue.residualClearTimeoutMillis; }},
        {"TESSALY_POST_PRINT_RESIDUAL_DRAIN_RETRY_DELAY_MS",
         [](const Settings& s) { return s.residue.postPrintResidualDrainRetryDelayMillis; }},
    };
    for (const auto& c : cases) {
        // A fresh environment for each case; the variable is left out entirely when the value is
        // nullopt.
        Environment environment;
        if (c.value) {
            environment[c.variable] = *c.value;
        }
        // at() throws for a name missing from fields, so a misspelt variable in a case cannot pass
        // silently.
        EXPECT_EQ(fields.at(c.variable)(Settings::fromEnvironment(environment)), c.expected)
            << c.variable << "=" << c.value.value_or("(unset)");
    }
}

TEST(SettingsTest, JobRetentionIsAtLeastAMinute) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::seconds expected;
    };
    // Values under 60 seconds are raised to one minute. A negative, empty or suffixed value keeps
    // the 24-hour default instead of being raised.
    const Case cases[] = {
        {std::nullopt, 24h}, {"3600", 1h}, {"5", 60s},  {"0", 60s},
        {"", 24h},           {"-1", 24h},  {"1h", 24h},
    };
    for (const auto& c : cases) {
        Environment environment;
        if (c.value) {
            environment["TESSALY_JOB_RETENTION_SECONDS"] = *c.value;
        }
        EXPECT_EQ(Settings::fromEnvironment(environment).jobRetention, c.expected)
            << c.value.value_or("(unset)");
    }
}

// Positive numbers within each setting's most; anything else keeps the default.
TEST(SettingsTest, ConnectionLimits) {
    struct Case {
        const char* variable;
        const char* value;
        std::chrono::milliseconds readTimeout;
        std::size_t maxConnections;
        std::size_t maxStreams;
        std::chrono::milliseconds heartbeat;
    };
    // Each row sets one variable, so the other three columns hold their defaults of 60 s, 256, 32
    // and 15 s. A read timeout of 0.0001 s still gives 1 ms, 604800 s is the largest accepted, and
    // zero or negative keeps 60 s.
    const Case cases[] = {
        {"TESSALY_READ_TIMEOUT_SECONDS", "0.5", 500ms, 256, 32, 15s},
        {"TESSALY_READ_TIMEOUT_SECONDS", "0.0001", 1ms, 256, 32, 15s},
        {"TESSALY_READ_TIMEOUT_SECONDS", "604800", 604800s, 256, 32, 15s},
        {"TESSALY_READ_TIMEOUT_SECONDS", "604801", 60s, 256, 32, 15s},
        {"TESSALY_READ_TIMEOUT_SECONDS", "0", 60s, 256, 32, 15s},
        {"TESSALY_READ_TIMEOUT_SECONDS", "-2", 60s, 256, 32, 15s},
        {"TESSALY_READ_TIMEOUT_SECONDS", "soon", 60s, 256, 32, 15s},
        {"TESSALY_MAX_CONNECTIONS", "1e3", 60s, 1000, 32, 15s},
        {"TESSALY_MAX_CONNECTIONS", "2.9", 60s, 2, 32, 15s},
        {"TESSALY_MAX_CONNECTIONS", "0.5", 60s, 256, 32, 15s},
        {"TESSALY_MAX_CONNECTIONS", "1000001", 60s, 256, 32, 15s},
        {"TESSALY_MAX_STREAMS", "100000", 60s, 256, 100000, 15s},
        {"TESSALY_MAX_STREAMS", "100001", 60s, 256, 32, 15s},
        {"TESSALY_STREAM_HEARTBEAT_SECONDS", "0.5", 60s, 256, 32, 500ms},
        {"TESSALY_STREAM_HEARTBEAT_SECONDS", "3601", 60s, 256, 32, 15s},
        {"TESSALY_STREAM_HEARTBEAT_SECONDS", "", 60s, 256, 32, 15s},
    };
    for (const auto& c : cases) {
        // The connection count drops its fraction, so 2.9 gives 2 while 0.5 keeps the default.
        // 1000001 connections, 100001 streams and a 3601-second heartbeat each keep their default.
        const Settings settings = Settings::fromEnvironment({{c.variable, c.value}});
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        EXPECT_EQ(settings.readTimeout, c.readTimeout);
        EXPECT_EQ(settings.maxConnections, c.maxConnections);
        EXPECT_EQ(settings.maxStreams, c.maxStreams);
        EXPECT_EQ(settings.streamHeartbeat, c.heartbeat);
    }
}

TEST(SettingsTest, DefaultFilesFollowTheDataFolder) {
    struct Case {
        std::optional<std::string> dataHome;
        std::string cache;
    };
    // An absolute XDG_DATA_HOME replaces HOME's .local/share, while a relative one is ignored as
    // if unset.
    const Case cases[] = {
        {"/data", "/data/Mirelo/Tessaly/print-params.json"},
        {"data", "/home/u/.local/share/Mirelo/Tessaly/print-params.json"},  // relative: ignored
        {std::nullopt, "/home/u/.local/share/Mirelo/Tessaly/print-params.json"},
    };
    for (const auto& c : cases) {
        test::ScopedEnvironment scoped;
        scoped.set("HOME", "/home/u");
        scoped.set("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(Settings::fromEnvironment({}).printParamsCachePath, c.cache)
            << c.dataHome.value_or("(unset)");
    }
}

// The user's own identity settings stop the first start from making one.
TEST(SettingsTest, IdentityIsConfiguredByAnyOfItsSettings) {
    struct Case {
        Environment environment;
        bool configured;
    };
    // An identity path or password file counts even when empty, a password only when non-empty,
    // and the trust helper never counts.
    const Case cases[] = {
        {{}, false},
        {{{"TESSALY_TLS_P12_PATH", ""}}, true},
        {{{"TESSALY_TLS_P12_PASSWORD_FILE", ""}}, true},
        {{{"TESSALY_TLS_P12_PASSWORD", "pw"}}, true},
        {{{"TESSALY_TLS_P12_PASSWORD", ""}}, false},
        {{{"TESSALY_TRUST_HELPER", "/opt/trust"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Settings::fromEnvironment(c.environment).tlsIdentityConfigured, c.configured)
            << (c.environment.empty() ? "(none)" : c.environment.begin()->first);
    }
}

// allowRemote is the TESSALY_ALLOW_REMOTE text, or nullopt to leave it unset. refused says whether
// requireLoopbackOrAllowed must throw.
struct HostCase {
    const char* host;
    std::optional<std::string> allowRemote;
    bool refused;
};

TEST(SettingsTest, LoopbackRule) {
    const HostCase cases[] = {
        {"127.0.0.1", std::nullopt, false},
        {"localhost", std::nullopt, false},
        {"::1", std::nullopt, true},
        {"LOCALHOST", std::nullopt, true},
        {"127.0.0.2", std::nullopt, true},
        {"0.0.0.0", std::nullopt, true},
        {"0.0.0.0", "true", true},
        {"0.0.0.0", "1", false},
        {"::1", "1", false},
    };
    for (const auto& c : cases) {
        Environment environment{{"TESSALY_HOST", c.host}};
        if (c.allowRemote) {
            environment["TESSALY_ALLOW_REMOTE"] = *c.allowRemote;
        }
        auto settings = Settings::fromEnvironment(environment);
        if (!c.refused) {
            EXPECT_NO_THROW(settings.requireLoopbackOrAllowed()) << c.host;
            continue;
        }
        try {
            settings.requireLoopbackOrAllowed();
            // Reached only if the call above returned without throwing.
            ADD_FAILURE() << c.host << " was not refused";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
            // The message repeats the host as given, so the expected text is built from the case.
            EXPECT_EQ(error.description(),
                      std::string("refusing to listen on ") + c.host +
                          "; set TESSALY_ALLOW_REMOTE=1 if remote access is intentional");
        }
    }
}

// Every listed variable changes the record: the list names what is read.
TEST(SettingsTest, EveryListedVariableIsRead) {
    const Settings defaults = Settings::fromEnvironment({});
    // Each variable is set alone in an otherwise empty map, so any difference from the defaults
    // comes from that variable.
    for (const SettingVariable& variable : Settings::variables()) {
        bool read = false;
        // Two probes are needed because a variable whose default equals one probe leaves the
        // record unchanged for it. For example, drain attempts defaults to 1, so only "7" shows it
        // is read.
        for (const char* probe : {"1", "7"}) {
            read = read || !(Settings::fromEnvironment({{variable.name, probe}}) == defaults);
        }
        EXPECT_TRUE(read) << variable.name;
    }
}

std::string readText(const std::string& path) {
    // Reads the whole file into one string.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, std::string> listedVariables() {
    std::map<std::string, std::string> listed;
    for (const SettingVariable& variable : Settings::variables()) {
        // emplace keeps the first entry for a repeated name and returns false, which fails this
        // check.
        EXPECT_TRUE(listed.emplace(variable.name, variable.documentedDefault).second)
            << variable.name << " is listed twice";
    }
    return listed;
}

// No part of the service reads a TESSALY_ variable the settings do not list.
TEST(SettingsTest, EveryVariableTheSourceNamesIsListed) {
    const auto listed = listedVariables();
    // Only names written as a complete quoted literal are found; a name built from pieces would
    // not be.
    const std::regex quotedName("\"(TESSALY_[A-Z0-9_]+)\"");
    std::set<std::string> named;
    // The walk covers every file under the tessaly folder of TESSALY_SOURCE_DIR, but only .cpp and
    // .h files are searched.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::string(TESSALY_SOURCE_DIR) + "/tessaly")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".h") {
            continue;
        }
        const std::string text = readText(entry.path().string());
        for (std::sregex_iterator match(text.begin(), text.end(), quotedName), end; match != end;
             ++match) {
            named.insert((*match)[1].str());
        }
    }
    // Guards against a wrong folder, since with no names found the loop below would pass without
    // checking anything.
    EXPECT_FALSE(named.empty());
    // Variables that are listed but never read are caught by EveryListedVariableIsRead instead.
    for (const auto& name : named) {
        EXPECT_TRUE(listed.count(name)) << name << " is read but not a setting";
    }
}

// The README's configuration table and the settings agree: the same
// variables, each with the default the settings use.
TEST(SettingsTest, ReadmeConfigurationTableMatches) {
    const std::string readme = readText(std::string(TESSALY_SOURCE_DIR) + "/README.md");
    // The section runs from this heading to the next second-level heading.
    const std::size_t section = readme.find("\n## Configuration\n");
    ASSERT_NE(section, std::string::npos);
    // With no later heading, sectionEnd is npos and substr then takes the rest of the file.
    const std::size_t sectionEnd = readme.find("\n## ", section + 1);
    std::istringstream lines(readme.substr(section, sectionEnd - section));
    std::map<std::string, std::string> documented;
    // A row must begin with the backquoted name in its first cell; the second cell is captured as
    // the documented default.
    const std::regex row(R"(^\| `(TESSALY_[A-Z0-9_]+)` \| ([^|]*) \|)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) {
            EXPECT_TRUE(documented.emplace(match[1].str(), match[2].str()).second)
                << match[1].str() << " has two rows";
        }
    }
    const auto listed = listedVariables();
    for (const auto& [name, defaultText] : listed) {
        auto found = documented.find(name);
        if (found == documented.end()) {
            ADD_FAILURE() << name << " is missing from the README's configuration table";
            continue;
        }
        // The README cell need only begin with the listed default, so more text may follow it.
        EXPECT_EQ(found->second.substr(0, defaultText.size()), defaultText)
            << name << ": the README gives " << found->second;
    }
    // The reverse check catches README rows for variables the settings do not list.
    for (const auto& [name, defaultText] : documented) {
        EXPECT_TRUE(listed.count(name)) << name << " is in the README but not a setting";
    }
}

}  // namespace
}  // namespace tessaly
