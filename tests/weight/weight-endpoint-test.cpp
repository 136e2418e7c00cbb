// The weight endpoint end to end in process: an HTTPS request to the real
// server and the service's own route table, printers from a private CUPS
// scheduler, their USB side simulated.

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/tls-identity-loader.h"
#include "core/event-log.h"
#include "http/http-server.h"
#include "http/router.h"
#include "platform/cups/cups-print-queues.h"
#include "platform/usb-host.h"
#include "service.h"
#include "tests/support/https-client.h"
#include "tests/support/main-loop-thread.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/simulated-usb-printer.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using test::Reply;

/// The real print queues, except that one queue reports itself as printing:
/// the private scheduler cannot be held in that state on demand.
class ProcessingQueue : public CupsPrintQueues {
  public:
    // queue_ names the one queue whose idle state is rewritten.
    explicit ProcessingQueue(std::string queue) : queue_(std::move(queue)) {}

    // Lists through the real scheduler, then rewrites the chosen queue's state. The scheduler's
    // status is passed on unchanged, whatever it is.
    Status list(std::vector<QueueDescription>& queues) override {
        const Status status = CupsPrintQueues::list(queues);
        for (auto& queue : queues) {
            busy(queue);
        }
        return status;
    }
    // find gets the same rewrite, so a lookup by name and the full listing agree on the chosen
    // queue's state.
    Status find(const std::string& name, std::optional<QueueDescription>& queue) override {
        const Status status = CupsPrintQueues::find(name, queue);
        if (queue) {
            busy(*queue);
        }
        return status;
    }

  private:
    /// An idle queue reports that it is printing; a stopped one stays stopped.
    void busy(QueueDescription& queue) const {
        // The values are IPP printer states: 3 is idle and 4 is processing.
        if (queue.name == queue_ && queue.attributes["printer-state"] == "3") {
            queue.attributes["printer-state"] = "4";
        }
    }
    std::string queue_;
};

/// The fixture's identity, read with OpenSSL's default provider. The
/// service's loader also loads the legacy provider, which, in a process that
/// links libcups, is left behind at exit and fails the leak check.
TLSIdentity identityOf(const test::PKCS12Fixture& fixture) {
    // The BIO and the bundle are freed when the function leaves, both on the throw and on success.
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(fixture.path.c_str(), "rb"),
                                                   &BIO_free);
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> bundle(d2i_PKCS12_bio(file.get(), nullptr),
                                                           &PKCS12_free);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // Any failure to read or parse the bundle, including a wrong pass phrase, throws with the
    // file's path.
    if (!bundle ||
        PKCS12_parse(bundle.get(), fixture.passphrase.c_str(), &key, &certificate, nullptr) != 1) {
        throw std::runtime_error("cannot read " + fixture.path);
    }
    // The parsed certificate and key are handed to shared pointers that free them with their
    // matching OpenSSL calls. The last member is left default-constructed.
    return {std::shared_ptr<X509>(certificate, &X509_free),
            std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free),
            {}};
}

/// "usb://Mirelo/LT-400?serial=SERIAL".
std::string usbURI(const std::string& serial) {
    // The serial ties a queue's device URI to the simulated printer the fixture adds with the same
    // serial.
    return "usb://Mirelo/LT-400?serial=" + serial;
}

// One sandbox scheduler serves the whole suite, while each test builds its own simulated USB host,
// service, router and HTTPS server.
class WeightEndpointTest : public ::testing::Test {
  protected:
    // The queues are made once for the suite: a stopped USB queue, a ready one, one with a held
    // job, one pointing at a network device and one made to report printing. The held jobs keep
    // C-Pending and E-Processing non-empty in lpstat.
    static void SetUpTestSuite() {
        sandbox_ = new test::SandboxScheduler();
        // The printer list comes in name order: the stopped queue comes first
        // and must be passed over.
        sandbox_->addQueue({"A-Stopped", usbURI("S0"), std::nullopt, "", {}, false});
        sandbox_->addQueue("B-Ready", usbURI("A1"));
        sandbox_->addQueue("C-Pending", usbURI("C3"));
        sandbox_->addQueue("D-Network", "ipp://127.0.0.1:1/printers/none");
        sandbox_->addQueue("E-Processing", usbURI("E5"));
        std::string job = test::writeFile(sandbox_->root() + "/job.txt", "label\n");
        sandbox_->holdJob("C-Pending", job);
        sandbox_->holdJob("E-Processing", job);
    }

    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    // TMPDIR points into the test's own folder before the service is built. Every queue's serial
    // gets a simulated printer, including the stopped one.
    WeightEndpointTest() {
        environment_.set("TMPDIR", dir_.path());
        auto usb = std::make_unique<test::SimulatedUsbHost>();
        stopped_ = usb->addPrinter("Mirelo LT-400", "S0");
        ready_ = usb->addPrinter("Mirelo LT-400", "A1");
        pending_ = usb->addPrinter("Mirelo LT-400", "C3");
        processing_ = usb->addPrinter("Mirelo LT-400", "E5");
        PrintService::Parts platform;
        // Only E-Processing is reported as printing; the other queues keep their real state.
        platform.queues = std::make_unique<ProcessingQueue>("E-Processing");
        platform.usbHost = std::move(usb);
        // The reader's tunables, read once when the service is built.
        const Settings settings = Settings::fromEnvironment(
            {{"TESSALY_WEIGHT_READ_ATTEMPTS", "3"},
             {"TESSALY_WEIGHT_READ_RETRY_DELAY_MS", "20"},
             {"TESSALY_WEIGHT_FRESH_READ_COUNT", "2"},
             {"TESSALY_WEIGHT_FRESH_READ_DELAY_MS", "20"},
             {"TESSALY_PRINT_PARAMS_CACHE_PATH", dir_.file("print-params.json")}});
        // The service gets the log, the main loop running on its own thread, and the platform
        // parts. Its routes then fill the router that the server dispatches to.
        service_ = std::make_unique<Service>(logger_, main_.loop, std::move(platform), settings);
        service_->addRoutes(router_);
        auto fixture = test::writePKCS12(dir_.file("identity.p12"));
        // Port 0 lets the system pick a free port; server_->port() gives the one in use.
        server_ =
            std::make_unique<HTTPServer>("127.0.0.1", 0, identityOf(fixture), router_, logger_);
        server_->start();
    }

    // The server stops before the service it calls into is destroyed.
    ~WeightEndpointTest() override {
        server_.reset();
        service_.reset();
    }

    // Every answer, success or failure, comes with HTTP 200; the outcome is in the status field of
    // the JSON body.
    nlohmann::json getWeight(const std::string& query = "") {
        auto response = test::request(server_->port(), "GET", "/api/GetWeight" + query);
        EXPECT_EQ(response.status, 200);
        return response.json();
    }

    // A failure body: status 5000 and the error text.
    static nlohmann::json failure(const std::string& error) {
        return {{"status", 5000}, {"error", error}};
    }

    // A success body: status 2000, an empty message and the weight as text in data.
    static nlohmann::json success(const std::string& weight) {
        return {{"status", 2000}, {"message", ""}, {"data", weight}};
    }

    /// The "plugin" lines as "message key=value ...", oldest first.
    std::vector<std::string> pluginLines() const {
        // Only entries in the plugin area are kept. The message and details are joined by a space
        // only when there are details.
        std::vector<std::string> lines;
        for (const auto& entry : logger_.entries()) {
            if (entry.area == "plugin") {
                lines.push_back(entry.detailsText.empty()
                                    ? entry.message
                                    : entry.message + " " + entry.detailsText);
            }
        }
        return lines;
    }
    // True when some plugin line equals the text exactly.
    bool logged(const std::string& text) const {
        const auto lines = pluginLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // True when some plugin line starts with the prefix.
    bool loggedPrefix(const std::string& prefix) const {
        const auto lines = pluginLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    static test::SandboxScheduler* sandbox_;
    test::TempDir dir_;
    test::ScopedEnvironment environment_;
    // Uses dir_, which is declared above it, for its file.
    EventLog logger_{100000, dir_.file("recovery.log")};
    test::MainLoopThread main_;
    std::shared_ptr<test::SimulatedUsbPrinter> stopped_;
    std::shared_ptr<test::SimulatedUsbPrinter> ready_;
    std::shared_ptr<test::SimulatedUsbPrinter> pending_;
    std::shared_ptr<test::SimulatedUsbPrinter> processing_;
    // Declared after logger_, which it takes.
    Router router_{logger_, std::nullopt};
    std::unique_ptr<Service> service_;
    std::unique_ptr<HTTPServer> server_;
};

test::SandboxScheduler* WeightEndpointTest::sandbox_ = nullptr;

// Each request sends one warm-up read and one fresh read, and the last reply is the answer:
// replies 1.000 then 0.125 give 0.125. The reply prefix is matched without regard to case, and
// blanks around the number are trimmed. A two-space printerName counts as no name, so the first
// usable printer, B-Ready, is chosen. When a reply shows residue, an empty line is sent before the
// next read.
TEST_F(WeightEndpointTest, FreshReadingAfterTheWarmUpIsTheAnswer) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> replies;
        std::string weight;
        std::vector<std::string> writes;
    };
    const std::string query = "SSSGETWEIGHT\r\n";
    const Case cases[] = {
        {"first usable printer",
         "",
         {"SSSGETWEIGHT:1.000", "SSSGETWEIGHT:  0.125  "},
         "0.125",
         {query, query}},
        {"blank name", "?printerName=%20%20", {"1", "sssgetweight:2.5"}, "2.5", {query, query}},
        {"named printer, residue on the warm-up read",
         "?printerName=B-Ready",
         {"SSSGETPRINTING:1", "", "SssGetWeight:3.75"},
         "3.75",
         {query, "\r\n", query}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ready printer's writes pile up over the cases, so only the new ones are compared.
        std::size_t before = ready_->writes().size();
        for (const auto& text : c.replies) {
            ready_->queueReply(Reply::line(text));
        }
        EXPECT_EQ(getWeight(c.query), success(c.weight));
        auto writes = ready_->writes();
        EXPECT_EQ(std::vector<std::string>(writes.begin() + before, writes.end()), c.writes);
    }
}

// A queue is busy when lpstat lists pending jobs or when the printer reports processing. Both give
// the same busy failure, and no command reaches either printer.
TEST_F(WeightEndpointTest, BusyPrinterIsNotAsked) {
    struct Case {
        std::string queue;
        std::string reason;
    };
    const Case cases[] = {{"C-Pending", "cups-queue-has-pending-jobs"},
                          {"E-Processing", "printer-state-processing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        EXPECT_EQ(getWeight("?printerName=" + c.queue),
                  failure("printer is busy, please try again later"));
        EXPECT_TRUE(logged("get weight rejected because printer is busy queueName=" + c.queue +
                           " reason=" + c.reason));
    }
    EXPECT_TRUE(logged(
        "get weight rejected because printer is busy error=printer queue is busy (OSStatus 0)"));
    EXPECT_TRUE(pending_->writes().empty());
    EXPECT_TRUE(processing_->writes().empty());
    // A printing printer is busy whatever its queue holds: lpstat is not asked.
    EXPECT_FALSE(loggedPrefix("print queue has pending jobs queueName=E-Processing"));
    // Pending jobs are logged by their job ids, each a queue name and number joined by a dash.
    EXPECT_TRUE(loggedPrefix("print queue has pending jobs jobs=C-Pending-"));
}

// With no printer named, the ready printer answers with printing residue, then nothing after the
// clear line, then residue again. Residue that survives the clear is reported as busy, but without
// the queue-name line that a queue check would log.
TEST_F(WeightEndpointTest, ResidueThatDoesNotClearIsABusyPrinter) {
    for (const auto& text : {"sssgetprinting", "", "sssgetprinting"}) {
        ready_->queueReply(Reply::line(text));
    }
    EXPECT_EQ(getWeight(), failure("printer is busy, please try again later"));
    EXPECT_TRUE(logged(
        "get weight rejected because printer is busy error=printer queue is busy (OSStatus 0)"));
    EXPECT_FALSE(loggedPrefix("get weight rejected because printer is busy queueName="));
}

// Every other failure gives the caller the same generic text, and only the log says why. The three
// empty replies use up the three read attempts, which the exhausted-retries line reports with an
// empty last error and an empty last response.
TEST_F(WeightEndpointTest, OtherFailuresShowOnlyInTheLog) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> replies;
        std::string logged;
    };
    const Case cases[] = {
        {"empty replies", "", {"", "", ""}, "get weight failed error=empty weight response"},
        {"unknown printer", "?printerName=Nope", {}, "get weight failed error="},
        {"network printer",
         "?printerName=D-Network",
         {},
         "get weight failed error=private command requires a USB printer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& text : c.replies) {
            ready_->queueReply(Reply::line(text));
        }
        EXPECT_EQ(getWeight(c.query), failure("get weight failed"));
        EXPECT_TRUE(loggedPrefix(c.logged));
    }
    EXPECT_TRUE(logged("weight read exhausted retries attempts=3 lastError= lastResponse="));
}

// Changes the shared scheduler in steps and puts it back as it goes: the extra job is cancelled
// and the disabled queues are enabled again.
TEST_F(WeightEndpointTest, QueueCheckAndPrinterChoiceUseThePrintSystem) {
    // A queue without jobs is not busy: its printer is asked.
    ready_->queueReply(Reply::line("SSSGETWEIGHT:1"));
    ready_->queueReply(Reply::line("SSSGETWEIGHT:1.5"));
    EXPECT_EQ(getWeight("?printerName=B-Ready"), success("1.5"));
    for (const auto& line : pluginLines()) {
        // An idle queue with no jobs leaves no line naming it.
        EXPECT_EQ(line.find("queueName=B-Ready"), std::string::npos) << line;
    }

    // Every pending job is listed, from lpstat's lines.
    std::string job = test::writeFile(dir_.file("second.txt"), "label\n");
    // holdJob returns the job number, which lpstat shows as C-Pending-N.
    int second = sandbox_->holdJob("C-Pending", job);
    EXPECT_EQ(getWeight("?printerName=C-Pending"),
              failure("printer is busy, please try again later"));
    auto lines = pluginLines();
    auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.rfind("print queue has pending jobs", 0) == 0;
    });
    ASSERT_NE(last, lines.rend());
    // Jobs are joined with " | " in the log line, so the second job must follow a separator.
    EXPECT_NE(last->find(" | C-Pending-" + std::to_string(second)), std::string::npos) << *last;
    sandbox_->run({"cancel", "C-Pending-" + std::to_string(second)});

    // A printer named is weighed even when stopped; one not known is not found.
    stopped_->queueReply(Reply::line("SSSGETWEIGHT:4"));
    stopped_->queueReply(Reply::line("SSSGETWEIGHT:4.25"));
    EXPECT_EQ(getWeight("?printerName=A-Stopped"), success("4.25"));
    EXPECT_EQ(stopped_->writes().size(), 2u);
    EXPECT_EQ(getWeight("?printerName=Nope"), failure("get weight failed"));
    EXPECT_TRUE(logged("get weight failed error=printer not found: Nope"));

    // With no name, only an online printer will do.
    for (const char* queue : {"B-Ready", "C-Pending", "D-Network", "E-Processing"}) {
        // Disabling these queues leaves only the stopped one, which the choice passes over, so no
        // printer is asked at all.
        sandbox_->disableQueue(queue);
    }
    const std::size_t readyWrites = ready_->writes().size();
    EXPECT_EQ(getWeight(), failure("get weight failed"));
    EXPECT_TRUE(logged("get weight failed error=online printer not found"));
    EXPECT_EQ(ready_->writes().size(), readyWrites);
    for (const char* queue : {"B-Ready", "C-Pending", "D-Network", "E-Processing"}) {
        sandbox_->enableQueue(queue);
    }
}

}  // namespace
}  // namespace tessaly
