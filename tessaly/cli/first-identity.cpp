#include "cli/first-identity.h"

#include <filesystem>
#include <string>

#include "cli/trust-helper.h"
#include "core/paths.h"
#include "core/service-error.h"
#include "text/text.h"

namespace tessaly::cli {

namespace {

constexpr const char* kArea = "tls";

}  // namespace

void createIdentityIfMissing(const Settings& settings, EventLog& logger) {
    // An identity placed or protected by the user's own settings is theirs to
    // make: a file missing there is a mistake to report, not to paper over.
    if (settings.tlsIdentityConfigured) {
        return;
    }
    const std::string p12Path = defaultTLSIdentityPath();
    std::error_code error;
    if (std::filesystem::exists(p12Path, error) || error) {
        return;
    }
    try {
        ToolOutput output = runTrustHelper(settings, {});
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
