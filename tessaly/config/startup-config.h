#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/environment.h"

namespace tessaly {

/// Every setting the service reads at start-up, taken from one snapshot of
/// the environment and never changed afterwards.
struct StartupConfig {
    static constexpr uint16_t defaultPort = 20825;
    static constexpr const char* defaultHost = "127.0.0.1";

    /// Address to listen on (TESSALY_HOST), verbatim.
    std::string host = defaultHost;
    /// TCP port (TESSALY_PORT); 0 asks for any free port.
    uint16_t port = defaultPort;
    /// Access token (TESSALY_TOKEN) as read; may be empty, which means none.
    std::optional<std::string> token;
    /// Whether print requests may name a local file (TESSALY_ALLOW_FILE_PATHS=1).
    bool allowFilePaths = false;
    /// Raw TESSALY_PRINT_PARAMS_MODE, interpreted by the parameter store.
    std::optional<std::string> printParamsModeValue;
    /// The file that receives standard output (TESSALY_STDOUT_LOG_PATH); by
    /// default in the user's own state folder, never in the shared /tmp.
    std::string stdoutLogPath;
    /// Whether a non-loopback host is allowed (TESSALY_ALLOW_REMOTE=1).
    bool allowRemote = false;
    /// Web pages that may call (TESSALY_ALLOWED_ORIGINS); unset: every one.
    std::optional<std::string> allowedOrigins;
    /// Host names besides the listen address and localhost (TESSALY_ALLOWED_HOSTS).
    std::optional<std::string> allowedHosts;
    /// PKCS#12 file of the TLS identity (TESSALY_TLS_P12_PATH), tilde not yet expanded.
    std::string tlsP12Path;

    /// The settings in `environment`, with the defaults for what is absent.
    /// A present but empty path is kept as it is. Never fails.
    static StartupConfig fromEnvironment(const Environment& environment);

    /// The token as the server uses it: an empty token is no token.
    std::optional<std::string> effectiveToken() const;

    /// Throws ServiceError::badRequest when `host` is not loopback and remote
    /// access was not allowed.
    void requireLoopbackOrAllowed() const;
};

/// TESSALY_PORT's rule: an optional sign and ASCII digits, within 0-65535
/// (a minus sign only with all-zero digits); anything else gives 20825.
uint16_t parsePort(const std::optional<std::string>& text);

/// Only the exact texts "127.0.0.1" and "localhost" count as loopback.
bool isLoopbackHost(const std::string& host);

}  // namespace tessaly
