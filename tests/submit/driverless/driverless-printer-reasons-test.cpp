// What a driverless label printer says about itself reaches GET /events: a
// printer application (LPrint) drives a ZPL printer over a socket, the printer
// here being a small stand-in that answers the status query (~HQES) with
// "media out" when told to. The printer application then reports media-empty,
// the scheduler's IPP Everywhere queue takes the reason over while it sends
// a job, and the service streams it as a typed printer event. Everything runs
// in a network namespace of the test's own.

#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/labels/image-fixtures.h"
#include "tests/support/https-client.h"
#include "tests/support/label-printer-app.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "text/base64.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kQueue = "Driverless_Socket";
const std::string kPrinter = "zplsocket";

/// A ZPL printer on a loopback port: it swallows what it is sent and answers
/// the host status queries, with the media-out error bit while `mediaOut`.
class StandInZPLPrinter {
  public:
    StandInZPLPrinter() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the stand-in printer cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInZPLPrinter() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string deviceURI() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    std::atomic<bool> mediaOut{false};

  private:
    bool readable(int fd) const {
        pollfd watched{fd, POLLIN, 0};
        return ::poll(&watched, 1, 100) > 0;
    }
    void serve() {
        while (!stopping_) {
            if (!readable(listener_)) {
                continue;
            }
            int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                continue;
            }
            // The printer application uses its device for one thing at a time.
            std::string pending;
            while (!stopping_) {
                if (!readable(peer)) {
                    continue;
                }
                char buffer[65536];
                ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                pending.append(buffer, static_cast<std::size_t>(got));
                answer(peer, pending);
            }
            ::close(peer);
        }
    }
    void answer(int peer, std::string& pending) {
        for (std::size_t at; (at = pending.find("~HQES")) != std::string::npos;) {
            pending.erase(0, at + 5);
            const std::string errors = mediaOut ? "1 00000000 00000001" : "0 00000000 00000000";
            send(peer, "\x02\r\n  PRINTER STATUS\r\n   ERRORS:         " + errors +
                           "\r\n   WARNINGS:       0 00000000 00000000\r\n\x03\r\n");
        }
        for (std::size_t at; (at = pending.find("~HS")) != std::string::npos;) {
            pending.erase(0, at + 3);
            send(peer,
                 "\x02"
                 "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n\x02"
                 "000,0,0,0,1,2,6,0,00000000,1,000\x03\r\n\x02"
                 "1234,0\x03\r\n");
        }
        // Keep only a tail that may start a query cut in two.
        if (pending.size() > 8) {
            pending.erase(0, pending.size() - 8);
        }
    }
    static void send(int peer, const std::string& bytes) {
        (void)::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

/// Adds a printer with a device URI of our choosing through the printer
/// application's IPP system service (the shared fixture adds printers with a
/// file device, which cannot answer a status query).
void createPrinter(const test::LabelPrinterApp& app, const std::string& name,
                   const std::string& driver, const std::string& deviceURI) {
    http_t* http = httpConnect2("127.0.0.1", app.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                                10000, nullptr);
    if (!http) {
        throw std::runtime_error("the printer application does not answer");
    }
    const std::string systemURI = "ipp://127.0.0.1:" + std::to_string(app.port()) + "/ipp/system";
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, systemURI.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 driver.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 deviceURI.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
    const ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
    ippDelete(response);
    httpClose(http);
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        throw std::runtime_error(std::string("Create-Printer failed: ") + ippErrorString(status) +
                                 " " + app.log());
    }
}

/// The printer application's printer-state-reasons for `name`, as one line.
/// Asking is what makes it query its printer (at most once a second).
std::string applicationReasons(const test::LabelPrinterApp& app, const std::string& name) {
    http_t* http = httpConnect2("127.0.0.1", app.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                                10000, nullptr);
    if (!http) {
        return "";
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.printerURI(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state-reasons");
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + name).c_str());
    std::string reasons;
    if (ipp_attribute_t* attribute =
            ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(attribute); ++i) {
            reasons += std::string(ippGetString(attribute, i, nullptr)) + " ";
        }
    }
    ippDelete(response);
    httpClose(http);
    return reasons;
}

/// The stand-in printer, the printer application, the scheduler and the service.
class Chain : public testing::Environment {
  public:
    void SetUp() override {
        test::enterPrivateNetwork();
        printer_ = std::make_unique<StandInZPLPrinter>();
        app_ = std::make_unique<test::LabelPrinterApp>();
        createPrinter(*app_, kPrinter, "zpl_4inch-203dpi-dt", printer_->deviceURI());

        scheduler_ = std::make_unique<test::SandboxScheduler>();
        scheduler_->runChecked({"/usr/sbin/lpadmin", "-p", kQueue, "-v", app_->printerURI(kPrinter),
                                "-m", "everywhere", "-E"});

        auto identity = test::writePKCS12(folder_.file("id.p12"));
        fs::create_directories(folder_.file("drivers"));
        auto environment =
            test::serviceEnvironment(folder_.file("service"), identity, scheduler_->environment());
        environment["TESSALY_DRIVER_DIR"] = folder_.file("drivers");
        process_ = std::make_unique<test::TessalyProcess>(environment);
        port_ = process_->waitUntilServing();
    }
    void TearDown() override {
        process_.reset();
        scheduler_.reset();
        app_.reset();
        printer_.reset();
    }

    StandInZPLPrinter& printer() { return *printer_; }
    test::LabelPrinterApp& app() { return *app_; }
    test::SandboxScheduler& scheduler() { return *scheduler_; }
    uint16_t port() const { return port_; }

  private:
    test::TempDir folder_{"tessaly-driverless-reasons"};
    std::unique_ptr<StandInZPLPrinter> printer_;
    std::unique_ptr<test::LabelPrinterApp> app_;
    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TessalyProcess> process_;
    uint16_t port_ = 0;
};

Chain* const chain = static_cast<Chain*>(testing::AddGlobalTestEnvironment(new Chain));

/// The next printer event of GET /events for `queue` that `wanted` takes.
template <typename Wanted>
std::optional<json> printerEvent(test::HTTPSConnection& stream, const std::string& queue,
                                 Wanted wanted, std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::string text = stream.readUntil("\n\n", left);
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0) {
            return std::nullopt;
        }
        if (text.find("event: printer\n") == std::string::npos) {
            continue;
        }
        auto data = json::parse(text.substr(text.find("data: ") + 6));
        if (data.value("id", "") == queue && wanted(data)) {
            return data;
        }
    }
    return std::nullopt;
}

bool hasReason(const json& printer, const std::string& keyword) {
    for (const auto& reason : printer.at("reasons")) {
        if (reason.at("keyword") == keyword && reason.at("severity") == "error") {
            return true;
        }
    }
    return false;
}

/// Waits until the printer application says `keyword` is (or is not) among its reasons.
bool applicationSays(const std::string& keyword, bool present) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if ((applicationReasons(chain->app(), kPrinter).find(keyword) != std::string::npos) ==
            present) {
            return true;
        }
        std::this_thread::sleep_for(300ms);
    }
    return false;
}

/// Prints a small PNG label on the driverless queue through the service.
test::ParsedResponse printLabel() {
    const json body{{"printerID", kQueue},
                    {"fileBase64",
                     Base64::encode(test::makePNG(
                         200, 120, [](int x, int y) { return test::quadrants(x, y, 200, 120); }))},
                    {"fileName", "label.png"}};
    return test::request(chain->port(), "POST", "/print", {{"Content-Type", "application/json"}},
                         body.dump());
}

TEST(DriverlessPrinterReasonsTest, MediaEmptyAtThePrinterReachesTheEventStream) {
    test::HTTPSConnection stream(chain->port());
    stream.send(test::requestBytes("GET", "/events", {}));
    ASSERT_NE(stream.readUntil("\r\n\r\n", 20s).find("200"), std::string::npos);
    auto opening = printerEvent(stream, kQueue, [](const json&) { return true; });
    ASSERT_TRUE(opening);
    EXPECT_EQ(opening->at("ready"), true) << opening->dump();
    EXPECT_FALSE(hasReason(*opening, "media-empty")) << opening->dump();

    // The printer runs out of labels and the printer application notices; the
    // queue learns of it while it sends a job there.
    chain->printer().mediaOut = true;
    ASSERT_TRUE(applicationSays("media-empty", true)) << chain->app().log();
    auto answer = printLabel();
    ASSERT_EQ(answer.status, 202) << answer.body;

    auto empty =
        printerEvent(stream, kQueue, [](const json& p) { return hasReason(p, "media-empty"); });
    ASSERT_TRUE(empty) << chain->scheduler().errorLog() << chain->app().log();
    EXPECT_EQ(empty->at("ready"), false) << empty->dump();
    auto listed = json::parse(test::request(chain->port(), "GET", "/printers").body);
    bool listedEmpty = false;
    for (const auto& printer : listed.at("printers")) {
        if (printer.value("id", "") == kQueue) {
            listedEmpty = hasReason(printer, "media-empty") && printer.at("ready") == false;
        }
    }
    EXPECT_TRUE(listedEmpty) << listed.dump();

    // Labels loaded again: the next label the queue sends clears the reason.
    chain->printer().mediaOut = false;
    ASSERT_TRUE(applicationSays("media-empty", false)) << chain->app().log();
    answer = printLabel();
    ASSERT_EQ(answer.status, 202) << answer.body;
    auto refilled =
        printerEvent(stream, kQueue, [](const json& p) { return !hasReason(p, "media-empty"); });
    ASSERT_TRUE(refilled) << chain->scheduler().errorLog() << chain->app().log();
    EXPECT_EQ(refilled->at("ready"), true) << refilled->dump();
}

}  // namespace
}  // namespace tessaly
