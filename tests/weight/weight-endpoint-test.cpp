// The weight endpoint end to end: an HTTPS request to the real server and
// router, printers from a private CUPS scheduler, their USB side simulated.

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/bridge-error.h"
#include "host/tls-identity-loader.h"
#include "http/http-server.h"
#include "http/router.h"
#include "platform/cups/cups-printing-core.h"
#include "platform/usb-host.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/weight/weight-rig.h"
#include "weight/residue-clearer.h"
#include "weight/weight-endpoint.h"
#include "weight/weight-reader.h"

namespace tessaly {
namespace {

using test::Reply;

/// The real printing core, except that one queue reports itself as printing:
/// the private scheduler cannot be held in that state on demand.
class ProcessingQueueCore : public CupsPrintingCore {
  public:
    explicit ProcessingQueueCore(std::string queue) : queue_(std::move(queue)) {}

    Status printerGetState(const PrinterRef& printer, PrinterState& state) override {
        Status status = CupsPrintingCore::printerGetState(printer, state);
        if (status == 0 && printerGetID(printer) == queue_) {
            state = PrinterState::processing;
        }
        return status;
    }

  private:
    std::string queue_;
};

/// The fixture's identity, read with OpenSSL's default provider. The
/// service's loader also loads the legacy provider, which, in a process that
/// links libcups, is left behind at exit and fails the leak check.
TLSIdentity identityOf(const test::PKCS12Fixture& fixture) {
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(fixture.path.c_str(), "rb"),
                                                   &BIO_free);
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> bundle(d2i_PKCS12_bio(file.get(), nullptr),
                                                           &PKCS12_free);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (!bundle ||
        PKCS12_parse(bundle.get(), fixture.passphrase.c_str(), &key, &certificate, nullptr) != 1) {
        throw std::runtime_error("cannot read " + fixture.path);
    }
    return {std::shared_ptr<X509>(certificate, &X509_free),
            std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free),
            {}};
}

class WeightEndpointTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sandbox_ = new test::SandboxScheduler();
        // The printer list comes in name order: the stopped queue comes first
        // and must be passed over.
        sandbox_->addQueue({"A-Stopped", test::WeightRig::uri("S0"), std::nullopt, "", {}, false});
        sandbox_->addQueue("B-Ready", test::WeightRig::uri("A1"));
        sandbox_->addQueue("C-Pending", test::WeightRig::uri("C3"));
        sandbox_->addQueue("D-Network", "ipp://127.0.0.1:1/printers/none");
        sandbox_->addQueue("E-Processing", test::WeightRig::uri("E5"));
        std::string job = test::writeFile(sandbox_->root() + "/job.txt", "label\n");
        sandbox_->holdJob("C-Pending", job);
        sandbox_->holdJob("E-Processing", job);
    }

    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    WeightEndpointTest()
        : rig_(std::make_unique<ProcessingQueueCore>("E-Processing")),
          ready_(rig_.addPrinter("A1")),
          pending_(rig_.addPrinter("C3")),
          processing_(rig_.addPrinter("E5")),
          reader_(*rig_.bridge, *rig_.clearer, rig_.logger, WeightTunables{3, 20, 2, 20}),
          endpoint_(reader_, *rig_.clearer, rig_.logger),
          router_(rig_.logger, std::nullopt) {
        mainLoop_ = std::thread([this] { rig_.loop.run(); });
        auto fixture = test::writePKCS12(rig_.dir.file("identity.p12"));
        router_.add("GET", "/api/GetWeight",
                    [this](const HTTPRequest& request) { return endpoint_(request); });
        server_ =
            std::make_unique<HTTPServer>("127.0.0.1", 0, identityOf(fixture), router_, rig_.logger);
        server_->start();
    }

    ~WeightEndpointTest() override {
        server_.reset();
        rig_.loop.stop();
        mainLoop_.join();
    }

    nlohmann::json getWeight(const std::string& query = "") {
        auto response = test::request(server_->port(), "GET", "/api/GetWeight" + query);
        EXPECT_EQ(response.status, 200);
        return response.json();
    }

    static nlohmann::json failure(const std::string& error) {
        return {{"status", 5000}, {"error", error}};
    }

    static nlohmann::json success(const std::string& weight) {
        return {{"status", 2000}, {"message", ""}, {"data", weight}};
    }

    static test::SandboxScheduler* sandbox_;
    test::WeightRig rig_;
    std::shared_ptr<test::SimulatedUsbPrinter> ready_;
    std::shared_ptr<test::SimulatedUsbPrinter> pending_;
    std::shared_ptr<test::SimulatedUsbPrinter> processing_;
    WeightReader reader_;
    WeightEndpoint endpoint_;
    Router router_;
    std::thread mainLoop_;
    std::unique_ptr<HTTPServer> server_;
};

test::SandboxScheduler* WeightEndpointTest::sandbox_ = nullptr;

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
        std::size_t before = ready_->writes().size();
        for (const auto& text : c.replies) {
            ready_->queueReply(Reply::line(text));
        }
        EXPECT_EQ(getWeight(c.query), success(c.weight));
        auto writes = ready_->writes();
        EXPECT_EQ(std::vector<std::string>(writes.begin() + before, writes.end()), c.writes);
    }
}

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
        EXPECT_TRUE(rig_.logged("get weight rejected because printer is busy queueName=" + c.queue +
                                " reason=" + c.reason));
    }
    EXPECT_TRUE(rig_.logged(
        "get weight rejected because printer is busy error=printer queue is busy (OSStatus 0)"));
    EXPECT_TRUE(pending_->writes().empty());
    EXPECT_TRUE(processing_->writes().empty());
    // A printing printer is busy whatever its queue holds: lpstat is not asked.
    EXPECT_FALSE(rig_.loggedPrefix("print queue has pending jobs queueName=E-Processing"));
    EXPECT_TRUE(rig_.loggedPrefix("print queue has pending jobs jobs=C-Pending-"));
}

TEST_F(WeightEndpointTest, ResidueThatDoesNotClearIsABusyPrinter) {
    for (const auto& text : {"sssgetprinting", "", "sssgetprinting"}) {
        ready_->queueReply(Reply::line(text));
    }
    EXPECT_EQ(getWeight(), failure("printer is busy, please try again later"));
    EXPECT_TRUE(rig_.logged(
        "get weight rejected because printer is busy error=printer queue is busy (OSStatus 0)"));
    EXPECT_FALSE(rig_.loggedPrefix("get weight rejected because printer is busy queueName="));
}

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
        EXPECT_TRUE(rig_.loggedPrefix(c.logged));
    }
    EXPECT_TRUE(rig_.logged("weight read exhausted retries attempts=3 lastError= lastResponse="));
}

TEST_F(WeightEndpointTest, QueueCheckAndPrinterChoiceUseThePrintSystem) {
    const ResidueClearer& clearer = *rig_.clearer;
    EXPECT_FALSE(clearer.isPrintQueueBusy("B-Ready"));
    EXPECT_FALSE(clearer.isPrintQueueBusy(""));
    EXPECT_FALSE(clearer.isPrintQueueBusy("-h"));
    EXPECT_TRUE(
        rig_.logged("failed to check print queue status error=invalid queue name "
                    "queueName=-h"));

    std::string job = test::writeFile(rig_.dir.file("second.txt"), "label\n");
    int second = sandbox_->holdJob("C-Pending", job);
    EXPECT_TRUE(clearer.isPrintQueueBusy("C-Pending"));
    auto lines = rig_.pluginLines();
    auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.rfind("print queue has pending jobs", 0) == 0;
    });
    ASSERT_NE(last, lines.rend());
    EXPECT_NE(last->find(" | C-Pending-" + std::to_string(second)), std::string::npos) << *last;
    sandbox_->run({"cancel", "C-Pending-" + std::to_string(second)});

    EXPECT_EQ(clearer.weightPrinter(std::nullopt).id, "B-Ready");
    EXPECT_EQ(clearer.weightPrinter(" ").id, "B-Ready");
    EXPECT_EQ(clearer.weightPrinter("A-Stopped").id, "A-Stopped");
    try {
        clearer.weightPrinter("Nope");
        FAIL() << "no error";
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.kind(), BridgeError::Kind::notFound);
    }

    for (const char* queue : {"B-Ready", "C-Pending", "D-Network", "E-Processing"}) {
        sandbox_->disableQueue(queue);
    }
    try {
        clearer.weightPrinter(std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.kind(), BridgeError::Kind::notFound);
        EXPECT_EQ(error.message(), "online printer not found");
    }
    for (const char* queue : {"B-Ready", "C-Pending", "D-Network", "E-Processing"}) {
        sandbox_->enableQueue(queue);
    }
}

}  // namespace
}  // namespace tessaly
