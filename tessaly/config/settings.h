#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"

namespace tessaly {

/// The four weight reading tunables.
struct WeightTunables {
    /// TESSALY_WEIGHT_READ_ATTEMPTS: weight queries before giving up.
    int64_t weightReadAttempts = 3;
    /// TESSALY_WEIGHT_READ_RETRY_DELAY_MS: pause between those queries.
    int64_t weightReadRetryDelayMillis = 600;
    /// TESSALY_WEIGHT_FRESH_READ_COUNT: readings per weight, warm-ups included.
    int64_t weightFreshReadCount = 2;
    /// TESSALY_WEIGHT_FRESH_READ_DELAY_MS: pause between those readings.
    int64_t weightFreshReadDelayMillis = 500;

    bool operator==(const WeightTunables&) const = default;
};

/// The four tunables of clearing a printer's leftover status output.
struct ResidueTunables {
    /// TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS: wait after a print.
    int64_t postPrintResidualDrainDelayMillis = 1200;
    /// TESSALY_POST_PRINT_RESIDUAL_DRAIN_ATTEMPTS: clearing lines after a print.
    int64_t postPrintResidualDrainAttempts = 1;
    /// TESSALY_RESIDUAL_CLEAR_TIMEOUT_MS: reply time-out of one clearing line.
    int64_t residualClearTimeoutMillis = 800;
    /// TESSALY_POST_PRINT_RESIDUAL_DRAIN_RETRY_DELAY_MS: pause between two lines.
    int64_t postPrintResidualDrainRetryDelayMillis = 600;

    bool operator==(const ResidueTunables&) const = default;
};

/// Why the text of a number setting was not taken. The message names the
/// variable; the reason tells the reader what to fall back to.
class SettingError : public std::runtime_error {
  public:
    enum class Reason { empty, notANumber, outOfRange, belowLeast, aboveMost };
    SettingError(Reason reason, const std::string& message)
        : std::runtime_error(message), reason_(reason) {}
    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

/// The one reader of numbers in settings: `text`, the value of `variable`,
/// as an int64_t (an optional sign and ASCII digits) or a double (also a
/// fraction and an exponent; finite), nothing around it, within [least, most].
/// Throws SettingError naming the variable otherwise.
template <typename Number>
Number parseSettingNumber(std::string_view variable, std::string_view text, Number least,
                          Number most = std::numeric_limits<Number>::max());

/// A variable the service reads and its default as the README's
/// configuration table gives it.
struct SettingVariable {
    std::string name;
    std::string documentedDefault;
};

/// Every setting of the service, read once at start-up from one snapshot of
/// the environment and never changed afterwards; the components get their
/// part of it when they are built.
struct Settings {
    static constexpr uint16_t defaultPort = 20825;
    static constexpr const char* defaultHost = "127.0.0.1";
    static constexpr std::chrono::milliseconds defaultReadTimeout{std::chrono::seconds(60)};
    static constexpr std::size_t defaultMaxConnections = 256;
    static constexpr std::size_t defaultMaxStreams = 32;
    static constexpr std::chrono::milliseconds defaultStreamHeartbeat{std::chrono::seconds(15)};
    static constexpr std::chrono::seconds defaultJobRetention{24 * 60 * 60};
    static constexpr std::chrono::seconds minimumJobRetention{60};

    /// Address to listen on (TESSALY_HOST), verbatim.
    std::string host = defaultHost;
    /// TCP port (TESSALY_PORT); 0 asks for any free port.
    uint16_t port = defaultPort;
    /// Access token (TESSALY_TOKEN) as read; may be empty, which means none.
    std::optional<std::string> token;
    /// Whether a non-loopback host is allowed (TESSALY_ALLOW_REMOTE=1).
    bool allowRemote = false;
    /// Web pages that may call (TESSALY_ALLOWED_ORIGINS); unset: every one.
    std::optional<std::string> allowedOrigins;
    /// Host names besides the listen address and localhost (TESSALY_ALLOWED_HOSTS).
    std::optional<std::string> allowedHosts;

    /// Whether print requests may name a local file (TESSALY_ALLOW_FILE_PATHS=1).
    bool allowFilePaths = false;
    /// The folders such files may come from (TESSALY_FILE_PATH_ROOTS split at
    /// ':'), as written; none when unset.
    std::vector<std::string> filePathRoots;
    /// Age after which job files go (TESSALY_JOB_RETENTION_SECONDS).
    std::chrono::seconds jobRetention = defaultJobRetention;

    /// PKCS#12 file of the TLS identity (TESSALY_TLS_P12_PATH), tilde not yet expanded.
    std::string tlsP12Path;
    /// Its pass phrase (TESSALY_TLS_P12_PASSWORD) as read.
    std::optional<std::string> tlsP12Password;
    /// The file holding the pass phrase (TESSALY_TLS_P12_PASSWORD_FILE), tilde
    /// not yet expanded; the default one beside the default identity.
    std::string tlsP12PasswordFile;
    /// Whether the user placed or protected the identity themselves (the path
    /// or pass-phrase file set, or a pass phrase that is not empty).
    bool tlsIdentityConfigured = false;
    /// The trust helper (TESSALY_TRUST_HELPER) when set and not empty.
    std::optional<std::string> trustHelper;

    /// The file that receives standard output (TESSALY_STDOUT_LOG_PATH); by
    /// default in the user's own state folder, never in the shared /tmp.
    std::string stdoutLogPath;
    /// Where the service keeps what must outlive a restart (the event ids'
    /// high-water mark, the jobs it submitted): the user's state folder +
    /// "/tessaly"; empty keeps them in memory only.
    std::string stateFolder;
    /// Raw TESSALY_PRINT_PARAMS_MODE, interpreted by the parameter store.
    std::optional<std::string> printParamsModeValue;
    /// The print parameter cache file (TESSALY_PRINT_PARAMS_CACHE_PATH when
    /// not empty, taken as it stands).
    std::string printParamsCachePath;
    /// The printer driver's folder (TESSALY_DRIVER_DIR when not empty), no
    /// trailing slashes.
    std::string driverFolder;

    WeightTunables weight;
    ResidueTunables residue;

    /// A connection's time to bring its request (TESSALY_READ_TIMEOUT_SECONDS).
    std::chrono::milliseconds readTimeout = defaultReadTimeout;
    /// Connections held at once (TESSALY_MAX_CONNECTIONS).
    std::size_t maxConnections = defaultMaxConnections;
    /// Event streams held at once (TESSALY_MAX_STREAMS).
    std::size_t maxStreams = defaultMaxStreams;
    /// How often a quiet event stream hears from us (TESSALY_STREAM_HEARTBEAT_SECONDS).
    std::chrono::milliseconds streamHeartbeat = defaultStreamHeartbeat;

    /// The settings in `environment`, with the defaults for what is absent or
    /// not usable. A present but empty host, token, mode, log or identity path
    /// is kept as it is. Never fails.
    static Settings fromEnvironment(const Environment& environment);

    /// Every TESSALY_ variable fromEnvironment reads, with its documented default.
    static std::vector<SettingVariable> variables();

    /// The token as the server uses it: an empty token is no token.
    std::optional<std::string> effectiveToken() const;

    /// Throws ServiceError::badRequest when `host` is not loopback and remote
    /// access was not allowed.
    void requireLoopbackOrAllowed() const;

    bool operator==(const Settings&) const = default;
};

/// TESSALY_PORT's rule: a whole number within 0-65535; anything else gives 20825.
uint16_t parsePort(const std::optional<std::string>& text);

/// The driver folder when TESSALY_DRIVER_DIR is not set: the platform's own.
std::string defaultDriverFolder();

/// Only the exact texts "127.0.0.1" and "localhost" count as loopback.
bool isLoopbackHost(const std::string& host);

}  // namespace tessaly
