/*
 * Parses the command line with CLI11 into at most one top-level command and dispatches it. The
 * flags and the origin argument are bound to locals that sibling subcommands share, which works
 * because only one of them can parse. Dispatch tests trust, check and origins in turn and falls
 * through to serve when none was named. Errors thrown while a command runs become exit status 1,
 * malformed input becomes status 2.
 */
#include "cli/command-line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/check.h"
#include "cli/trust-helper.h"
#include "core/environment.h"
#include "core/service-error.h"
#include "http/origins-command.h"

namespace tessaly::cli {

namespace {

// A malformed command line, as shells and scripts expect it.
constexpr int kUsageError = 2;

struct TrustChoice {
    bool system = false;
    bool force = false;
};

// Maps the parsed action onto helper flags; any name other than install or uninstall, status
// included, asks for --status.
int trust(const std::string& action, const TrustChoice& choice) {
    std::vector<std::string> arguments;
    if (action == "install") {
        arguments.push_back("--install-trust");
    } else if (action == "uninstall") {
        arguments.push_back("--uninstall");
    } else {
        arguments.push_back("--status");
    }
    // The user's own stores by default; the machine-wide one only when asked,
    // since it needs root (the helper asks sudo for that step alone).
    if (!choice.system && action != "status") {
        arguments.push_back("--no-system");
    }
    // Only install defines --force, so an uninstall never passes it.
    if (choice.force) {
        arguments.push_back("--force");
    }
    return runTrustHelperInteractively(Settings::fromEnvironment(processEnvironment()), arguments);
}

}  // namespace

int run(int argc, char** argv, const std::function<int()>& serve) {
    CLI::App app{
        "Tessaly: HTTPS/JSON label printing for web pages, on 127.0.0.1:20825.\n"
        "Settings come from TESSALY_ environment variables (see tessaly(1)).",
        "tessaly"};
    app.set_version_flag("-V,--version", "tessaly " TESSALY_VERSION);
    // Zero commands is allowed and means serve; a second top-level command is a parse error.
    app.require_subcommand(0, 1);

    app.add_subcommand("serve", "run the service in the foreground (the default)");

    CLI::App* trustCommand = app.add_subcommand(
        "trust", "create the local certificate authority and identity, and (un)trust it");
    trustCommand->require_subcommand(1);
    TrustChoice choice;
    CLI::App* install = trustCommand->add_subcommand(
        "install", "create the identity if missing and make this user's browsers trust it");
    // install and uninstall both write choice.system, and since only one of them can parse they
    // never clash.
    install->add_flag("--system", choice.system,
                      "also the system trust store (needs root; asks sudo)");
    install->add_flag("--force", choice.force,
                      "replace the identity (the authority and its trust stay)");
    CLI::App* uninstall = trustCommand->add_subcommand(
        "uninstall", "remove the trust, the authority and the identity it made");
    uninstall->add_flag("--system", choice.system,
                        "also the system trust store (needs root; asks sudo)");
    trustCommand->add_subcommand("status", "where the identity is and who trusts it");

    CLI::App* checkCommand = app.add_subcommand(
        "check", "what a newcomer needs to know: identity, trust, scheduler, printers, port");

    CLI::App* originsCommand = app.add_subcommand(
        "origins", "the web pages TESSALY_ALLOWED_ORIGINS=ask remembers as allowed or denied");
    originsCommand->require_subcommand(1);
    originsCommand->add_subcommand("list", "every remembered origin and its answer");
    // One origin and one raw flag serve allow, deny and forget; list takes no argument, so origin
    // stays empty for it.
    std::string origin;
    bool rawCommands = false;
    for (const char* action : {"allow", "deny", "forget"}) {
        CLI::App* command =
            originsCommand->add_subcommand(action, std::string(action) +
                                                       " ORIGIN (scheme, host and port, e.g. "
                                                       "https://shop.example)");
        command->add_option("ORIGIN", origin, "the web page's origin")->required();
        if (std::string_view(action) == "allow") {
            command->add_flag("--raw", rawCommands,
                              "also let the page send printer commands that reconfigure a "
                              "printer (ZPL ^JU, ^NC, ~JR, PJL, PostScript exitserver…)");
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        return app.exit(success);  // --help or --version: printed, exit status 0
    } catch (const CLI::ParseError& error) {
        std::cerr << "tessaly: " << error.what() << "\nRun `tessaly --help` for the commands.\n";
        return kUsageError;
    }

    // Errors from here on come from running a command, not from the arguments, hence status 1
    // rather than 2.
    try {
        if (trustCommand->parsed()) {
            for (const CLI::App* action : trustCommand->get_subcommands()) {
                if (action->parsed()) {
                    return trust(action->get_name(), choice);
                }
            }
        }
        if (checkCommand->parsed()) {
            int status = check(processEnvironment(), std::cout);
            std::cout.flush();
            return status;
        }
        if (originsCommand->parsed()) {
            std::vector<std::string> words;
            for (const CLI::App* action : originsCommand->get_subcommands()) {
                if (action->parsed()) {
                    words.push_back(action->get_name());
                }
            }
            if (!origin.empty()) {
                words.push_back(origin);
            }
            if (rawCommands) {
                words.push_back("--raw");
            }
            return runOriginsCommand(words, std::cout, std::cerr);
        }
    } catch (const std::exception& error) {
        std::cerr << "tessaly: " << errorDescription(error) << "\n";
        return 1;
    }
    // Reached with serve or with no command; it is called outside the try, so its own exceptions
    // are not turned into status 1 here.
    return serve();
}

}  // namespace tessaly::cli
