// The tessaly program: the command line picks what to do; serving (the
// default) reads the settings from the environment, builds the long-lived
// objects in a fixed order, starts listening and then hands the main thread
// to the main run loop for the rest of the process's life. Nothing built here
// is ever torn down.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "cli/command-line.h"
#include "cli/first-identity.h"
#include "config/origins-store.h"
#include "config/settings.h"
#include "config/tls-identity-loader.h"
#include "core/environment.h"
#include "core/event-log.h"
#include "core/queues.h"
#include "core/service-error.h"
#include "http/connection-limits.h"
#include "http/http-server.h"
#include "http/origin-policy.h"
#include "http/router.h"
#include "own-account-check.h"
#include "platform/notifications/desktop-question.h"
#include "service.h"

namespace {

constexpr std::size_t logHistorySize = 300;

int serve() {
    using namespace tessaly;

    // A vanished reader of standard output (a log pipe) must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Printing-service calls hop onto this loop; it runs once start-up is done.
    MainLoop mainLoop;

    try {
        // Configuration: every setting, read once.
        const Settings settings = Settings::fromEnvironment(processEnvironment());
        static EventLog logger(logHistorySize, settings.stdoutLogPath);
        settings.requireLoopbackOrAllowed();

        // File store, print service, parameter cache and store, printer
        // directory, weight and the endpoints.
        static Service service(logger, mainLoop, Service::systemPrintParts(), settings);

        // TLS identity: the first start makes one for the user.
        cli::createIdentityIfMissing(settings, logger);
        const auto password = TLSIdentityLoader::password(settings);
        TLSIdentity identity = TLSIdentityLoader::loadIdentity(settings.tlsP12Path, password);
        for (const auto& path : TLSIdentityLoader::filesReadableByOthers(settings)) {
            logger.warning("tls", "identity file readable by other accounts; chmod 600 it",
                           {{"path", path}});
        }

        // The remembered answers about pages count only from the user's own file.
        if (const auto reason = OriginsStore().untrustedReason()) {
            logger.warning("http", "origins file not trusted; its answers are ignored",
                           {{"path", OriginsStore().path()}, {"reason", *reason}});
        }

        // Routes.
        static Router router(logger, settings.effectiveToken());
        static OriginPolicy originPolicy(settings.allowedOrigins, settings.host,
                                         settings.allowedHosts);
        router.setOriginPolicy(&originPolicy);
        if (originPolicy.asks()) {
            static OriginsStore originsStore;
            static std::unique_ptr<DesktopQuestion> question = makeNotificationQuestion();
            auto ask = [](const std::string& origin) {
                if (!question) {
                    return OriginAnswer::noAnswer;
                }
                const auto answer =
                    question->ask("A web page wants to use your printers",
                                  origin +
                                      " asks to print and to read and change your printers' "
                                      "settings through Tessaly.",
                                  "Allow", "Deny", std::chrono::seconds(60));
                return !answer   ? OriginAnswer::noAnswer
                       : *answer ? OriginAnswer::allow
                                 : OriginAnswer::deny;
            };
            originPolicy.useAsking(
                ask, [](const std::string& origin) { return originsStore.lookup(origin); },
                [](const std::string& origin, bool allowed) {
                    originsStore.remember(origin, allowed);
                });
            if (!question) {
                // Answers given with `tessaly origins allow|deny` still count.
                logger.warning("http",
                               "no session bus to ask with: unknown origins are refused; "
                               "allow one with `tessaly origins allow ORIGIN`",
                               {{"origins", originsStore.path()}});
            }
        }
        service.addRoutes(router);

        // Listener.
        static HTTPServer server(settings.host, settings.port, std::move(identity), router, logger,
                                 ConnectionLimits::fromSettings(settings));
        // Only the user's own programs: another account is refused before TLS.
        server.setPeerCheck(ownAccountOnly(settings.allowRemote));
        server.start();
    } catch (const std::exception& error) {
        std::string line = "tessaly failed to start: " + errorDescription(error) + "\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    }

    mainLoop.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tessaly::cli::run(argc, argv, serve);
}
