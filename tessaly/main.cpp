// The tessaly program: the command line picks what to do; serving (the
// default) reads the settings from the environment, builds the long-lived
// objects in a fixed order, starts listening and then hands the main thread
// to the main run loop for the rest of the process's life. Nothing built here
// is ever torn down: a stop signal gives back the scheduler's event
// subscriptions and ends the process.

#include <pthread.h>
#include <signal.h>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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
    // SIGTERM and SIGINT end the service after it has given back what it
    // holds with the scheduler (its event subscriptions): one thread takes
    // them, blocked in every thread made from here on.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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
        static OriginsStore originsStore;
        // Raw printer commands from a page need `tessaly origins allow ORIGIN --raw`,
        // whatever the list says.
        originPolicy.useRawPermission(
            [](const std::string& origin) { return originsStore.rawCommandsAllowed(origin); });
        if (originPolicy.asks()) {
            static std::unique_ptr<DesktopQuestion> question = makeNotificationQuestion();
            auto ask = [](const std::string& origin, Access access) {
                if (!question) {
                    return OriginAnswer::noAnswer;
                }
                const OriginQuestion text = OriginPolicy::question(origin, access);
                const auto answer =
                    question->ask(text.title, text.body, "Allow", "Deny", std::chrono::seconds(60));
                return !answer   ? OriginAnswer::noAnswer
                       : *answer ? OriginAnswer::allow
                                 : OriginAnswer::deny;
            };
            originPolicy.useAsking(
                ask, [](const std::string& origin) { return originsStore.lookup(origin); },
                [](const std::string& origin, bool allowed, bool rawCommands) {
                    originsStore.remember(origin, allowed, rawCommands);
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
        // A request that waited for the user's answer is then answered where any other is.
        router.setLaterWork(
            [](std::function<void()> work) { server.handlers().post(std::move(work)); });
        // Only the user's own programs: another account is refused before TLS.
        server.setPeerCheck(ownAccountOnly(settings.allowRemote));
        server.start();
        std::thread([stopSignals] {
            int taken = 0;
            sigwait(&stopSignals, &taken);
            logger.info("service", "stopping", {{"signal", std::to_string(taken)}});
            service.stopEvents();
            std::fflush(stdout);
            std::_Exit(0);
        }).detach();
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
