/*
 * Turns one snapshot of environment variables into a Settings record, and lists each variable with
 * its documented default. Every number goes through parseSettingNumber, which throws a
 * SettingError carrying a reason; the helpers catch it and pick a fallback: tunables clamp a value
 * below their least and otherwise keep the default, while connection limits, job retention and the
 * port keep their defaults. No SettingError leaves fromEnvironment. The tunable rules feed both
 * fromEnvironment and variables(), so changing a default or least in a rule shows in both.
 */
#include "config/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <type_traits>

#include "core/paths.h"
#include "core/service-error.h"

namespace tessaly {

namespace {

constexpr std::string_view kDefaultDriverFolder = "/usr/share/ppd/mirelo";

/// A whole-number tunable: a missing, empty or unreadable value gives the
/// default, one below the least gives the least.
struct TunableRule {
    const char* variable;
    int64_t defaultValue;
    // least is also the clamp value: text below it becomes least, not the default.
    int64_t least;
};

// The defaults are the records' own.
constexpr WeightTunables kWeight{};
constexpr ResidueTunables kResidue{};
constexpr TunableRule kWeightReadAttempts{"TESSALY_WEIGHT_READ_ATTEMPTS",
                                          kWeight.weightReadAttempts, 1};
constexpr TunableRule kWeightReadRetryDelay{"TESSALY_WEIGHT_READ_RETRY_DELAY_MS",
                                            kWeight.weightReadRetryDelayMillis, 0};
constexpr TunableRule kWeightFreshReadCount{"TESSALY_WEIGHT_FRESH_READ_COUNT",
                                            kWeight.weightFreshReadCount, 1};
constexpr TunableRule kWeightFreshReadDelay{"TESSALY_WEIGHT_FRESH_READ_DELAY_MS",
                                            kWeight.weightFreshReadDelayMillis, 0};
constexpr TunableRule kDrainDelay{"TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS",
                                  kResidue.postPrintResidualDrainDelayMillis, 0};
constexpr TunableRule kDrainAttempts{"TESSALY_POST_PRINT_RESIDUAL_DRAIN_ATTEMPTS",
                                     kResidue.postPrintResidualDrainAttempts, 1};
constexpr TunableRule kDrainRetryDelay{"TESSALY_POST_PRINT_RESIDUAL_DRAIN_RETRY_DELAY_MS",
                                       kResidue.postPrintResidualDrainRetryDelayMillis, 0};
constexpr TunableRule kClearTimeout{"TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS",
                                    kResidue.residualClearTimeoutMillis, 1};

// The order here is the order variables() appends the tunables; fromEnvironment names each rule
// itself and does not loop over this array.
constexpr TunableRule kTunables[] = {
    kWeightReadAttempts, kWeightReadRetryDelay, kWeightFreshReadCount, kWeightFreshReadDelay,
    kDrainDelay,         kDrainAttempts,        kDrainRetryDelay,      kClearTimeout};

/// A connection setting: a positive number within [least, most]; anything
/// else keeps the default. Counts take the whole part.
struct LimitRule {
    const char* variable;
    // Both bounds are inclusive, so a least of 0 lets "0" through the parse; limit() then drops
    // it.
    double least;
    double most;
};

// Fractions of a second are allowed (tests use them); a week at most.
constexpr LimitRule kReadTimeout{"TESSALY_READ_TIMEOUT_SECONDS", 0, 604800};
// Counts may carry a fraction; "2.9" passes and becomes 2 where it is stored.
constexpr LimitRule kMaxConnections{"TESSALY_MAX_CONNECTIONS", 1, 1e6};
constexpr LimitRule kMaxStreams{"TESSALY_MAX_STREAMS", 1, 1e5};
constexpr LimitRule kStreamHeartbeat{"TESSALY_STREAM_HEARTBEAT_SECONDS", 0, 3600};

const char* const kJobRetention = "TESSALY_JOB_RETENTION_SECONDS";

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Example with TESSALY_WEIGHT_READ_ATTEMPTS (default 3, least 1): unset gives 3, "0" or "-4" gives
// 1, and "abc", "" or a value too big for int64_t gives 3.
int64_t tunable(const Environment& environment, const TunableRule& rule) {
    const auto text = environmentValue(environment, rule.variable);
    if (!text) {
        return rule.defaultValue;
    }
    try {
        return parseSettingNumber<int64_t>(rule.variable, *text, rule.least);
    } catch (const SettingError& error) {
        return error.reason() == SettingError::Reason::belowLeast ? rule.least : rule.defaultValue;
    }
}

// Unset, unreadable, out-of-bounds and zero values all return nothing, which callers read as
// keeping the default.
std::optional<double> limit(const Environment& environment, const LimitRule& rule) {
    const auto text = environmentValue(environment, rule.variable);
    if (!text) {
        return std::nullopt;
    }
    try {
        const double number =
            parseSettingNumber<double>(rule.variable, *text, rule.least, rule.most);
        // No time and no connection at all is no limit anyone means.
        return number > 0 ? std::optional<double>(number) : std::nullopt;
    } catch (const SettingError&) {
        return std::nullopt;
    }
}

std::chrono::milliseconds fromSeconds(std::optional<double> seconds,
                                      std::chrono::milliseconds otherwise) {
    if (!seconds) {
        return otherwise;
    }
    // Seconds are rounded to the nearest millisecond with a floor of 1: 0.25 gives 250 ms, and
    // 0.0004 gives 0.4, which rounds to 0 and becomes 1 ms.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(*seconds * 1000)));
}

/// At least a minute; a negative or unreadable value keeps the default.
std::chrono::seconds readJobRetention(const Environment& environment) {
    const auto text = environmentValue(environment, kJobRetention);
    if (!text) {
        return Settings::defaultJobRetention;
    }
    try {
        // The parse's least is 0, so a negative value is a belowLeast error and falls to the
        // default, not the minimum; 0 to 59 parse and are raised to 60, e.g. "30" gives 60 s.
        return std::max(std::chrono::seconds(parseSettingNumber<int64_t>(kJobRetention, *text, 0)),
                        Settings::minimumJobRetention);
    } catch (const SettingError&) {
        return Settings::defaultJobRetention;
    }
}

// Example: "" gives no parts, "/a::/b" gives "/a", "", "/b", and ":/a" starts with an empty part,
// but a trailing colon as in "/a:" adds none because the rest is then empty and the loop ends.
std::vector<std::string> splitAtColons(std::string_view rest) {
    std::vector<std::string> parts;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        parts.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return parts;
}

/// The shortest text that reads back as `number`.
template <typename Number>
std::string numberText(Number number) {
    char buffer[32];
    // Without a format argument to_chars writes the shortest text that parses back to the same
    // value, e.g. 60.0 as "60" and 0.5 as "0.5".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

}  // namespace

template <typename Number>
Number parseSettingNumber(std::string_view variable, std::string_view text, Number least,
                          Number most) {
    const std::string name(variable);
    // Empty text is rejected first, so text has at least one character when front() is read below.
    if (text.empty()) {
        throw SettingError(SettingError::Reason::empty, name + " is empty");
    }
    const std::string kind =
        std::is_integral_v<Number> ? "is not a whole number: " : "is not a number: ";
    // from_chars takes a leading minus but not a plus; a plus takes no second sign.
    std::string_view digits = text;
    // Example: "+5" reads as 5, "+-5" and "++5" are rejected here, and "+" alone leaves nothing
    // for from_chars, which then reports invalid input.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            throw SettingError(SettingError::Reason::notANumber, name + " " + kind + quoted(text));
        }
    }
    Number value{};
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow is reported before the other checks, e.g. "99999999999999999999" as an int64_t is
    // outOfRange, which tunable() turns into its default.
    if (status == std::errc::result_out_of_range) {
        throw SettingError(SettingError::Reason::outOfRange,
                           name + " is out of range: " + quoted(text));
    }
    bool finite = true;
    if constexpr (std::is_floating_point_v<Number>) {
        // from_chars for double accepts "inf" and "nan"; this test makes them notANumber.
        finite = std::isfinite(value);
    }
    // The whole text must be consumed: "12abc", or "1.5" read as an int64_t, stops early and is
    // notANumber.
    if (status != std::errc() || end != digits.data() + digits.size() || !finite) {
        throw SettingError(SettingError::Reason::notANumber, name + " " + kind + quoted(text));
    }
    // NaN cannot reach these comparisons, since the finite test already refused it.
    if (value < least) {
        throw SettingError(SettingError::Reason::belowLeast,
                           name + " is below " + numberText(least) + ": " + quoted(text));
    }
    if (value > most) {
        throw SettingError(SettingError::Reason::aboveMost,
                           name + " is above " + numberText(most) + ": " + quoted(text));
    }
    return value;
}

// The template is defined only in this file, so these two explicit instantiations are the Number
// types other files can link against.
template int64_t parseSettingNumber<int64_t>(std::string_view, std::string_view, int64_t, int64_t);
template double parseSettingNumber<double>(std::string_view, std::string_view, double, double);

uint16_t parsePort(const std::optional<std::string>& text) {
    if (!text) {
        return Settings::defaultPort;
    }
    try {
        // The 0 to 65535 bounds make the cast lossless; "0" is kept and asks for any free port,
        // while "-1", "65536" or "80x" give 20825.
        return static_cast<uint16_t>(parseSettingNumber<int64_t>("TESSALY_PORT", *text, 0, 65535));
    } catch (const SettingError&) {
        return Settings::defaultPort;
    }
}

std::string defaultDriverFolder() {
    return std::string(kDefaultDriverFolder);
}

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost";
}

Settings Settings::fromEnvironment(const Environment& environment) {
    // value keeps a set but empty variable as "", while nonEmpty treats it as unset; the helper
    // used for each field decides whether an empty variable overrides its default.
    auto value = [&](const char* name) { return environmentValue(environment, name); };
    auto nonEmpty = [&](const char* name) -> std::optional<std::string> {
        auto text = value(name);
        return text && !text->empty() ? text : std::nullopt;
    };
    Settings settings;
    settings.host = value("TESSALY_HOST").value_or(defaultHost);
    settings.port = parsePort(value("TESSALY_PORT"));
    settings.token = value("TESSALY_TOKEN");
    settings.allowRemote = value("TESSALY_ALLOW_REMOTE") == "1";
    settings.allowedOrigins = value("TESSALY_ALLOWED_ORIGINS");
    settings.allowedHosts = value("TESSALY_ALLOWED_HOSTS");

    settings.allowFilePaths = value("TESSALY_ALLOW_FILE_PATHS") == "1";
    settings.filePathRoots = splitAtColons(value("TESSALY_FILE_PATH_ROOTS").value_or(""));
    settings.jobRetention = readJobRetention(environment);

    const auto p12Path = value("TESSALY_TLS_P12_PATH");
    const auto passwordFile = value("TESSALY_TLS_P12_PASSWORD_FILE");
    settings.tlsP12Path = p12Path.value_or(defaultTLSIdentityPath());
    settings.tlsP12Password = value("TESSALY_TLS_P12_PASSWORD");
    settings.tlsP12PasswordFile = passwordFile.value_or(defaultTLSPassphrasePath());
    // A set path or pass-phrase file counts even when empty; the pass phrase itself counts only
    // when it has text.
    settings.tlsIdentityConfigured =
        p12Path || passwordFile || nonEmpty("TESSALY_TLS_P12_PASSWORD");
    settings.trustHelper = nonEmpty("TESSALY_TRUST_HELPER");

    settings.stdoutLogPath =
        value("TESSALY_STDOUT_LOG_PATH").value_or(stateDirectory() + "/tessaly/tessaly.out.log");
    settings.stateFolder = stateDirectory() + "/tessaly";
    settings.printParamsModeValue = value("TESSALY_PRINT_PARAMS_MODE");
    settings.printParamsCachePath =
        nonEmpty("TESSALY_PRINT_PARAMS_CACHE_PATH")
            .value_or((std::filesystem::path(applicationSupportDirectory()) / "Mirelo" / "Tessaly" /
                       "print-params.json")
                          .string());
    settings.driverFolder =
        withoutTrailingSlash(nonEmpty("TESSALY_DRIVER_DIR").value_or(defaultDriverFolder()));

    settings.weight = {
        tunable(environment, kWeightReadAttempts), tunable(environment, kWeightReadRetryDelay),
        tunable(environment, kWeightFreshReadCount), tunable(environment, kWeightFreshReadDelay)};
    // The arguments follow ResidueTunables' member order, where the clear time-out comes before
    // the retry delay, unlike in kTunables.
    settings.residue = {tunable(environment, kDrainDelay), tunable(environment, kDrainAttempts),
                        tunable(environment, kClearTimeout),
                        tunable(environment, kDrainRetryDelay)};

    settings.readTimeout = fromSeconds(limit(environment, kReadTimeout), defaultReadTimeout);
    if (auto count = limit(environment, kMaxConnections)) {
        // The cast drops the fraction; the least of 1 keeps the result at 1 or more.
        settings.maxConnections = static_cast<std::size_t>(*count);
    }
    if (auto count = limit(environment, kMaxStreams)) {
        settings.maxStreams = static_cast<std::size_t>(*count);
    }
    settings.streamHeartbeat =
        fromSeconds(limit(environment, kStreamHeartbeat), defaultStreamHeartbeat);
    return settings;
}

std::vector<SettingVariable> Settings::variables() {
    const auto code = [](const std::string& text) { return "`" + text + "`"; };
    const auto seconds = [&](std::chrono::milliseconds duration) {
        // Durations are shown in seconds: 60000 ms prints "60", 15000 ms "15".
        return code(numberText(std::chrono::duration<double>(duration).count()));
    };
    std::vector<SettingVariable> variables{
        {"TESSALY_HOST", code(defaultHost)},
        {"TESSALY_PORT", code(std::to_string(defaultPort))},
        {"TESSALY_ALLOW_REMOTE", "off"},
        {"TESSALY_TOKEN", "none"},
        {"TESSALY_ALLOWED_ORIGINS", "every origin (`*`)"},
        {"TESSALY_ALLOWED_HOSTS", "none"},
        {"TESSALY_ALLOW_FILE_PATHS", "off"},
        {"TESSALY_FILE_PATH_ROOTS", "none"},
        {"TESSALY_TLS_P12_PATH", code("$XDG_DATA_HOME/Mirelo/Tessaly/tls/localhost.p12")},
        {"TESSALY_TLS_P12_PASSWORD", "none"},
        {"TESSALY_TLS_P12_PASSWORD_FILE",
         code("localhost.p12.pass") + " beside the default identity"},
        {"TESSALY_TRUST_HELPER",
         code("libexec/tessaly/tessaly-trust") + " beside the program's folder"},
        {"TESSALY_STDOUT_LOG_PATH", code("$XDG_STATE_HOME/tessaly/tessaly.out.log")},
        {"TESSALY_PRINT_PARAMS_MODE", code("memory")},
        {"TESSALY_PRINT_PARAMS_CACHE_PATH",
         code("$XDG_DATA_HOME/Mirelo/Tessaly/print-params.json")},
        {"TESSALY_READ_TIMEOUT_SECONDS", seconds(defaultReadTimeout) + " (fractions allowed)"},
        {"TESSALY_MAX_CONNECTIONS", code(std::to_string(defaultMaxConnections))},
        {"TESSALY_MAX_STREAMS", code(std::to_string(defaultMaxStreams))},
        {"TESSALY_STREAM_HEARTBEAT_SECONDS",
         seconds(defaultStreamHeartbeat) + " (fractions allowed)"},
        {kJobRetention, code(std::to_string(defaultJobRetention.count())) + " (at least " +
                            std::to_string(minimumJobRetention.count()) + ")"},
        {"TESSALY_DRIVER_DIR", code(std::string(kDefaultDriverFolder))},
    };
    // The tunables end the list in kTunables order, each shown like "`3` (at least 1)".
    for (const TunableRule& rule : kTunables) {
        variables.push_back({rule.variable, code(std::to_string(rule.defaultValue)) +
                                                " (at least " + std::to_string(rule.least) + ")"});
    }
    return variables;
}

std::optional<std::string> Settings::effectiveToken() const {
    if (token && !token->empty()) {
        return token;
    }
    return std::nullopt;
}

void Settings::requireLoopbackOrAllowed() const {
    // The host is tested as written, so TESSALY_HOST=::1 also needs TESSALY_ALLOW_REMOTE=1.
    if (!isLoopbackHost(host) && !allowRemote) {
        throw ServiceError::badRequest(
            "refusing to listen on " + host +
            "; set TESSALY_ALLOW_REMOTE=1 if remote access is intentional");
    }
}

}  // namespace tessaly
