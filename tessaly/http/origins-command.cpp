#include "http/origins-command.h"

#include <exception>

#include "config/origins-store.h"
#include "http/origin-policy.h"

namespace tessaly {

namespace {

constexpr const char* usage =
    "usage: tessaly origins list | allow ORIGIN | deny ORIGIN | forget ORIGIN\n"
    "  ORIGIN is a web page's scheme, host and port, e.g. https://shop.example\n";

}  // namespace

int runOriginsCommand(const std::vector<std::string>& arguments, std::ostream& out,
                      std::ostream& err, const std::string& storePath) {
    const OriginsStore store(storePath);
    if (arguments.size() == 1 && arguments[0] == "list") {
        if (const auto reason = store.untrustedReason()) {
            err << "the origins file " << store.path() << " is not trusted: " << *reason << "\n";
            return 1;
        }
        for (const auto& [origin, allowed] : store.load()) {
            out << (allowed ? "allow " : "deny  ") << origin << "\n";
        }
        return 0;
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
        store.remember(*origin, allowed);
        out << (allowed ? "allowed " : "denied ") << *origin << " (" << store.path() << ")\n";
        return 0;
    } catch (const std::exception& error) {
        err << error.what() << "\n";
        return 1;
    }
}

}  // namespace tessaly
