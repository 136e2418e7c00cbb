/*
 * Reads a smaller start-up configuration from the environment: host, port, token, file-path
 * permission, parameter mode, log path, remote access, allowed origins and hosts, and the TLS
 * identity path. The port is parsed by hand, and any unusable text gives
 * StartupConfig::defaultPort. The other fields take the variable as written and fall back only
 * when it is unset.
 */
#include "config/startup-config.h"

#include "core/service-error.h"
#include "core/paths.h"

namespace tessaly {

uint16_t parsePort(const std::optional<std::string>& text) {
    if (!text) {
        return StartupConfig::defaultPort;
    }
    const std::string& value = *text;
    std::size_t start = 0;
    bool negative = false;
    // One leading sign is accepted; a sign alone gives the default at the next check.
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        negative = value[0] == '-';
        start = 1;
    }
    if (start == value.size()) {
        return StartupConfig::defaultPort;
    }
    uint32_t number = 0;
    for (std::size_t i = start; i < value.size(); ++i) {
        char c = value[i];
        if (c < '0' || c > '9') {
            return StartupConfig::defaultPort;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so number stays at most 655359 and cannot wrap: "65536" gives
        // the default, "00080" gives 80.
        if (number > 65535) {
            return StartupConfig::defaultPort;
        }
    }
    // "-0" is accepted as 0; any other negative value gives the default.
    if (negative && number != 0) {
        return StartupConfig::defaultPort;
    }
    return static_cast<uint16_t>(number);
}

bool isLoopbackHost(const std::string& host) {
    // Exact text comparison only; "::1" does not count.
    return host == "127.0.0.1" || host == "localhost";
}

StartupConfig StartupConfig::fromEnvironment(const Environment& environment) {
    auto value = [&](const char* name) { return environmentValue(environment, name); };
    StartupConfig config;
    config.host = value("TESSALY_HOST").value_or(defaultHost);
    config.port = parsePort(value("TESSALY_PORT"));
    config.token = value("TESSALY_TOKEN");
    config.allowFilePaths = value("TESSALY_ALLOW_FILE_PATHS") == "1";
    config.printParamsModeValue = value("TESSALY_PRINT_PARAMS_MODE");
    config.stdoutLogPath =
        value("TESSALY_STDOUT_LOG_PATH").value_or(stateDirectory() + "/tessaly/tessaly.out.log");
    config.allowRemote = value("TESSALY_ALLOW_REMOTE") == "1";
    config.allowedOrigins = value("TESSALY_ALLOWED_ORIGINS");
    config.allowedHosts = value("TESSALY_ALLOWED_HOSTS");
    config.tlsP12Path = value("TESSALY_TLS_P12_PATH").value_or(defaultTLSIdentityPath());
    return config;
}

std::optional<std::string> StartupConfig::effectiveToken() const {
    // An empty token counts as no token.
    if (token && !token->empty()) {
        return token;
    }
    return std::nullopt;
}

void StartupConfig::requireLoopbackOrAllowed() const {
    // A host that is not loopback needs TESSALY_ALLOW_REMOTE=1, checked against the host text
    // exactly as read.
    if (!isLoopbackHost(host) && !allowRemote) {
        throw ServiceError::badRequest(
            "refusing to listen on " + host +
            "; set TESSALY_ALLOW_REMOTE=1 if remote access is intentional");
    }
}

}  // namespace tessaly
