#include "cli/first-identity.h"

#include <filesystem>
#include <string>

#include "cli/trust-helper.h"
#include "core/service-error.h"
#include "core/paths.h"
#include "text/text.h"

namespace tessaly::cli {

namespace {

constexpr const char* kArea = "tls";

bool isSet(const Environment& environment, const char* name) {
    auto value = environmentValue(environment, name);
    return value && !value->empty();
}

}  // namespace

void createIdentityIfMissing(const Environment& environment, EventLog& logger) {
    // An identity placed or protected by the user's own settings is theirs to
    // make: a file missing there is a mistake to report, not to paper over.
    if (environmentValue(environment, "TESSALY_TLS_P12_PATH") ||
        environmentValue(environment, "TESSALY_TLS_P12_PASSWORD_FILE") ||
        isSet(environment, "TESSALY_TLS_P12_PASSWORD")) {
        return;
    }
    const std::string p12Path = defaultTLSIdentityPath();
    std::error_code error;
    if (std::filesystem::exists(p12Path, error) || error) {
        return;
    }
    try {
        ToolOutput output = runTrustHelper(environment, {});
        if (output.exitStatus != 0) {
            logger.error(kArea, "could not create a TLS identity",
                         {{"path", p12Path},
                          {"exitStatus", std::to_string(output.exitStatus)},
                          {"error", trimmed(output.standardError)}});
            return;
        }
        logger.info(kArea,
                    "created a TLS identity for this user; run `tessaly trust install` once so "
                    "that browsers trust it",
                    {{"path", p12Path}});
    } catch (const std::exception& failure) {
        logger.error(kArea, "could not create a TLS identity",
                     {{"path", p12Path}, {"error", errorDescription(failure)}});
    }
}

}  // namespace tessaly::cli
