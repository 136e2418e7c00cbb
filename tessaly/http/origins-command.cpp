/*
 * Runs the "origins" command line against an OriginsStore at storePath. "list" prints the stored
 * answers. The other verbs first pass checks on the arguments: at most one "--raw" is removed,
 * there must be exactly a verb and an origin, and the origin is normalized by
 * OriginPolicy::normalized. Only then is the store changed. Store exceptions become exit status 1,
 * usage errors 2.
 */
#include "http/origins-command.h"

#include <algorithm>
#include <exception>

#include "config/origins-store.h"
#include "http/origin-policy.h"

namespace tessaly {

namespace {

constexpr const char* usage =
    "usage: tessaly origins list | allow ORIGIN [--raw] | deny ORIGIN | forget ORIGIN\n"
    "  ORIGIN is a web page's scheme, host and port, e.g. https://shop.example\n"
    "  --raw also lets the page send printer commands that reconfigure a printer\n";

}  // namespace

int runOriginsCommand(std::vector<std::string> arguments, std::ostream& out, std::ostream& err,
                      const std::string& storePath) {
    const OriginsStore store(storePath);
    if (arguments.size() == 1 && arguments[0] == "list") {
        // List refuses to print from a file the store reports as untrusted. The padded "deny  "
        // lines up with "allow ".
        if (const auto reason = store.untrustedReason()) {
            err << "the origins file " << store.path() << " is not trusted: " << *reason << "\n";
            return 1;
        }
        const auto raw = store.rawOrigins();
        for (const auto& [origin, allowed] : store.load()) {
            out << (allowed ? "allow " : "deny  ") << origin
                << (raw.count(origin) > 0 ? " --raw" : "") << "\n";
        }
        return 0;
    }
    // `--raw` may come before or after the origin, with `allow` only.
    const auto rawFlag = std::find(arguments.begin(), arguments.end(), "--raw");
    const bool rawCommands = rawFlag != arguments.end();
    if (rawCommands) {
        arguments.erase(rawFlag);
        // Example: "deny X --raw" becomes {"deny", "X"} and is rejected here.
        if (arguments.empty() || arguments[0] != "allow") {
            err << "--raw goes with allow only\n" << usage;
            return 2;
        }
    }
    const bool known =
        arguments.size() == 2 &&
        (arguments[0] == "allow" || arguments[0] == "deny" || arguments[0] == "forget");
    if (!known) {
        err << usage;
        return 2;
    }
    // Kept in the form the service compares, so "HTTPS://Shop.example:443" is found.
    const auto origin = OriginPolicy::normalized(arguments[1]);
    if (!origin) {
        err << "not an origin: " << arguments[1] << "\n" << usage;
        return 2;
    }
    try {
        if (arguments[0] == "forget") {
            if (!store.forget(*origin)) {
                err << *origin << " was not remembered\n";
                return 1;
            }
            out << "forgot " << *origin << "\n";
            return 0;
        }
        const bool allowed = arguments[0] == "allow";
        // Both a plain allow and a deny pass rawCommands as false to the store.
        store.remember(*origin, allowed, rawCommands);
        out << (allowed ? "allowed " : "denied ") << *origin
            << (rawCommands ? ", raw printer commands included" : "") << " (" << store.path()
            << ")\n";
        return 0;
    } catch (const std::exception& error) {
        err << error.what() << "\n";
        return 1;
    }
}

}  // namespace tessaly
