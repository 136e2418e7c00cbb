/*
 * Implements `tessaly check` as four probes in a fixed order: identity, trust, the scheduler with
 * its printers, then the listening port. Each probe writes its findings and advice to out as
 * lines. Every probe but the trust one returns whether its part is ready, and check joins those
 * into the exit status, while trust findings only advise. The probes share only the settings and
 * the stream.
 */
#include "cli/check.h"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/trust-helper.h"
#include "config/settings.h"
#include "config/tls-identity-loader.h"
#include "core/paths.h"
#include "core/service-error.h"
#include "platform/socket-owners.h"
#include "ppd/ppd-reader.h"
#include "service.h"
#include "status/printer-directory.h"
#include "text/text.h"

namespace tessaly::cli {

namespace {

// The certificate's end of validity as OpenSSL prints it ("Mar 20 19:50:23 2029 GMT").
std::string notAfter(X509* certificate) {
    // A memory BIO collects the printed time; a failed allocation or print gives the text
    // "unknown" rather than an error.
    std::unique_ptr<BIO, decltype(&BIO_free)> text(BIO_new(BIO_s_mem()), BIO_free);
    if (!text || ASN1_TIME_print(text.get(), X509_get0_notAfter(certificate)) != 1) {
        return "unknown";
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(text.get(), &data);
    // The BIO's data carries no terminating NUL, so the length it reports bounds the copy.
    return std::string(data, static_cast<std::size_t>(size));
}

bool checkIdentity(const Settings& settings, std::ostream& out) {
    // The expanded path is only for the message; the loader is given the setting as written.
    const std::string path = expandTilde(settings.tlsP12Path);
    try {
        TLSIdentity identity = TLSIdentityLoader::loadIdentity(
            settings.tlsP12Path, TLSIdentityLoader::password(settings));
        out << "identity: ok, " << path << ", valid until " << notAfter(identity.certificate.get())
            << "\n";
        // A negative comparison means the end of validity lies before now, so an identity that
        // loads but has expired still fails the check.
        if (X509_cmp_current_time(X509_get0_notAfter(identity.certificate.get())) < 0) {
            out << "  it has expired: `tessaly trust install --force` makes a new one\n";
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        // Any exception from loading ends here and marks the identity as not ready.
        out << "identity: not usable (" << errorDescription(error) << ")\n"
            << "  `tessaly trust install` creates one and makes browsers trust it; the service "
               "also creates one at its first start\n";
        return false;
    }
}

void checkTrust(const Settings& settings, std::ostream& out) {
    try {
        // The helper's --status report is read line by line and echoed with a trust: prefix; the
        // helper's exit status is not consulted.
        ToolOutput status = runTrustHelper(settings, {"--status"});
        std::istringstream lines(status.standardOutput);
        std::string line;
        bool trustedSomewhere = false;
        while (std::getline(lines, line)) {
            if (line.starts_with("identity")) {
                continue;  // reported above, from the file the service itself loads
            }
            // One store saying yes is enough: a line such as "store: yes" or "store: yes (detail)"
            // counts, while "store: no" does not.
            trustedSomewhere = trustedSomewhere || line.ends_with(": yes") ||
                               line.find(": yes (") != std::string::npos;
            out << "trust: " << line << "\n";
        }
        if (!trustedSomewhere) {
            out << "  browsers will warn about the certificate: `tessaly trust install` "
                   "(add --system for the system store, which needs root)\n";
        }
    } catch (const std::exception& error) {
        // Failing to run the helper only leaves trust unknown; it never makes check report not
        // ready.
        out << "trust: unknown (" << errorDescription(error) << ")\n";
    }
}

bool checkPrinters(const Environment& environment, std::ostream& out) {
    PrintService::Parts print = Service::systemPrintParts();
    std::vector<QueueDescription> queues;
    // Only labels the scheduler in the messages; an unset CUPS_SERVER is shown as the system
    // default.
    const std::string server = environmentValue(environment, "CUPS_SERVER").value_or("");
    const std::string where = server.empty() ? "(system default)" : "at " + server;
    // A non-zero status from the queue list means no scheduler answered, and without queues
    // nothing else here can be checked.
    if (PrintQueues::Status status = print.queues->list(queues); status != 0) {
        out << "scheduler " << where << ": not reachable (status " << status << ")\n"
            << "  start CUPS (Debian package cups) or point CUPS_SERVER at one\n";
        return false;
    }
    out << "scheduler " << where << ": reachable, " << queues.size()
        << (queues.size() == 1 ? " printer\n" : " printers\n");
    for (const auto& queue : queues) {
        const std::string& id = queue.name;
        std::string bytes;
        std::string failure;
        std::string resolution;
        // A printer's resolution comes from its PPD's default; when the copy fails or the PPD
        // names none, the fallback below is shown, marked as assumed.
        if (print.queuePPDs->copyPPD(id, bytes, failure) == 0) {
            PPDInfo info = PPDReader::parse(bytes, print.queuePPDs->ppdLocation(id));
            if (auto dpi = info.defaultResolutionDPI()) {
                resolution = std::to_string(*dpi) + " dpi";
            }
        }
        if (resolution.empty()) {
            resolution = std::to_string(PrinterDirectory::fallbackDPI) +
                         " dpi (assumed: its description names none)";
        }
        out << "  printer " << id << ": " << resolution << "\n";
    }
    // A scheduler with no printers still counts as ready: the advice is printed but the probe
    // passes.
    if (queues.empty()) {
        out << "  add a label printer to the scheduler (lpadmin, or its web page)\n";
    }
    return true;
}

// Owns the getaddrinfo list and frees it on every return path of checkPort.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) {
            freeaddrinfo(first);
        }
    }
};

// Whether something listens there: a bind that fails because the address is in use.
bool portInUse(const addrinfo& address) {
    int descriptor = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return false;
    }
    int yes = 1;
    // SO_REUSEADDR stops sockets of closed connections that linger on the port from counting; only
    // a live listener makes bind fail with EADDRINUSE.
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Any other bind failure, such as a port this user may not bind, reads as not in use.
    bool inUse = bind(descriptor, address.ai_addr, address.ai_addrlen) != 0 && errno == EADDRINUSE;
    close(descriptor);
    return inUse;
}

// The answer of GET /health over TLS, certificate unchecked: only whether the
// listener is this service matters here. Empty when nothing sensible answers.
std::string healthAnswer(const addrinfo& address, const std::string& host) {
    int descriptor = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return {};
    }
    // Three seconds each way, so a listener that accepts but never answers cannot stall the check.
    timeval timeout{3, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(descriptor, address.ai_addr, address.ai_addrlen) == 0) {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                  SSL_CTX_free);
        std::unique_ptr<SSL, decltype(&SSL_free)> tls(context ? SSL_new(context.get()) : nullptr,
                                                      SSL_free);
        // No verification is set up on the context, so a self-signed or untrusted certificate
        // still completes the handshake.
        if (tls && SSL_set_fd(tls.get(), descriptor) == 1 && SSL_connect(tls.get()) == 1) {
            std::string request =
                "GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
            if (SSL_write(tls.get(), request.data(), static_cast<int>(request.size())) > 0) {
                char buffer[4096];
                int count = 0;
                // Reads until the peer closes, as Connection: close asks, or until 64 KiB are
                // held; the cap is tested before each read, so up to 4095 more bytes can follow.
                while (answer.size() < 65536 &&
                       (count = SSL_read(tls.get(), buffer, sizeof buffer)) > 0) {
                    answer.append(buffer, static_cast<std::size_t>(count));
                }
            }
        }
    }
    close(descriptor);
    return answer;
}

bool checkPort(const Settings& config, std::ostream& out) {
    const std::string where = config.host + ":" + std::to_string(config.port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    AddressList addresses;
    // AI_NUMERICSERV because the port is always a number, so no service-name lookup is made.
    if (getaddrinfo(config.host.c_str(), std::to_string(config.port).c_str(), &hints,
                    &addresses.first) != 0 ||
        addresses.first == nullptr) {
        out << "port " << where << ": the address does not resolve\n";
        return false;
    }
    // Only the first resolved address is probed; any further addresses the host resolves to are
    // ignored.
    const addrinfo& address = *addresses.first;
    // A free port counts as ready, because the service is not running and could start there.
    if (!portInUse(address)) {
        out << "port " << where << ": free\n"
            << "service: not running (systemctl --user start tessaly, or `tessaly serve`)\n";
        return true;
    }
    // Who listens there, before anything it answers is believed: a program of
    // another account, or another of the user's, could answer as the service does.
    const SocketOwnerLookup listener = listenerOwner(*address.ai_addr);
    // Ownership is judged by account first: a listener of another user fails the check without
    // being contacted.
    if (listener.owner && listener.owner->uid != ::geteuid()) {
        out << "port " << where << ": in use by another account (uid " << listener.owner->uid
            << ")\n"
            << "  the service cannot listen there: give it another port with TESSALY_PORT\n"
            << "service: not running there\n";
        return false;
    }
    // When the owner cannot be looked up, or its holding process cannot, both tests are skipped
    // and the health answer alone decides.
    if (listener.owner) {
        const auto holder = socketHolder(listener.owner->inode);
        if (holder && holder->name != "tessaly") {
            out << "port " << where << ": in use by another program (pid " << holder->pid << ", "
                << holder->name << ")\n"
                << "  stop it, or give the service another port with TESSALY_PORT\n"
                << "service: not running there\n";
            return false;
        }
    }
    std::string answer = healthAnswer(address, config.host);
    // The answer must contain the quoted string "tessaly"; an empty answer from a failed connect
    // or handshake fails this test.
    if (answer.find("\"tessaly\"") != std::string::npos) {
        out << "port " << where << ": in use by the service\n"
            << "service: running, answers https://" << where << "/health\n";
        return true;
    }
    out << "port " << where << ": in use by another program\n"
        << "  stop it, or give the service another port with TESSALY_PORT\n"
        << "service: not running there\n";
    return false;
}

}  // namespace

int check(const Environment& environment, std::ostream& out) {
    const Settings settings = Settings::fromEnvironment(environment);
    bool ready = checkIdentity(settings, out);
    checkTrust(settings, out);
    // Each probe is called before the && so it runs and prints even when an earlier one has
    // already failed.
    ready = checkPrinters(environment, out) && ready;
    ready = checkPort(settings, out) && ready;
    out << (ready ? "ready\n" : "not ready: see the advice above\n");
    return ready ? 0 : 1;
}

}  // namespace tessaly::cli
