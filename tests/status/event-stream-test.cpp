// The event hub behind a real in-process server, fed by a scripted source:
// which pages hear which jobs, and how the streams end when the hub stops.

#include "status/event-stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/http-server.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

/// A scheduler whose events the test pushes; it keeps them all.
class ScriptedSource : public PrintEventSource {
  public:
    void push(PrintEvent event) {
        std::lock_guard<std::mutex> hold(lock_);
        event.sequence = static_cast<int64_t>(events_.size()) + 1;
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    int subscribe() override { return 7; }
    bool renew(int) override { return true; }
    void unsubscribe(int) override {}
    PrintEventBatch fetch(int, int64_t from, bool wait) override {
        std::unique_lock<std::mutex> hold(lock_);
        if (wait) {
            changed_.wait(hold,
                          [&] { return stopped_ || static_cast<int64_t>(events_.size()) >= from; });
        }
        PrintEventBatch batch;
        for (const auto& event : events_) {
            if (event.sequence >= from) {
                batch.events.push_back(event);
            }
        }
        return batch;
    }
    void stopWaiting() override {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        changed_.notify_all();
    }
    std::vector<PrinterStatus> printers() override {
        return {PrinterStatus{"Desk", 3, {}, "", true}};
    }
    std::optional<PrinterStatus> printer(const std::string&) override { return std::nullopt; }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PrintEvent> events_;
    bool stopped_ = false;
};

PrintEvent jobEvent(int jobID) {
    PrintEvent event;
    event.kind = PrintEvent::Kind::job;
    event.job.id = jobID;
    event.job.printer = "Desk";
    return event;
}

PrintEvent printerEvent(const std::string& name) {
    PrintEvent event;
    event.printer.name = name;
    return event;
}

class EventHubTest : public testing::Test {
  protected:
    EventHubTest() {
        auto fixture = test::writePKCS12(folder_.file("id.p12"));
        ownedSource_ = std::make_unique<ScriptedSource>();
        source_ = ownedSource_.get();
        hub_ = std::make_unique<PrintEventHub>(*source_, logger_, PrintEventHub::Settings{});
        router_.add("GET", "/events", ErrorShape::plain,
                    [this](const HTTPRequest& request) { return hub_->events(request); });
        server_ = std::make_unique<HTTPServer>(
            "127.0.0.1", 0, TLSIdentityLoader::loadIdentity(fixture.path, fixture.passphrase),
            router_, logger_);
        server_->start();
    }
    ~EventHubTest() override {
        hub_->stop();
        server_.reset();
    }

    /// Opens a stream as a page of `origin` would; returns it once its head has come.
    std::unique_ptr<test::HTTPSConnection> open(const std::string& origin) {
        auto connection = std::make_unique<test::HTTPSConnection>(server_->port());
        std::map<std::string, std::string> headers;
        if (!origin.empty()) {
            headers["Origin"] = origin;
        }
        connection->send(test::requestBytes("GET", "/events", headers));
        EXPECT_NE(connection->readUntil("\r\n\r\n", 10s).find(" 200 "), std::string::npos);
        return connection;
    }

    test::TempDir folder_;
    EventLog logger_{300, test::writeFile(folder_.file("out.log"), "")};
    Router router_{logger_, std::nullopt};
    std::unique_ptr<ScriptedSource> ownedSource_;
    ScriptedSource* source_ = nullptr;
    std::unique_ptr<PrintEventHub> hub_;
    std::unique_ptr<HTTPServer> server_;
};

TEST_F(EventHubTest, APageHearsOnlyTheJobsItMaySee) {
    // Odd jobs came from one page, even ones from another.
    hub_->setJobVisible([](int jobID, const std::string& origin) {
        return origin == (jobID % 2 == 1 ? "https://odd.example" : "https://even.example");
    });
    struct Case {
        std::string origin;
        std::vector<int> heard;
    };
    const std::vector<Case> cases = {
        {"https://odd.example", {1, 3}}, {"https://even.example", {2}}, {"", {}}};
    std::vector<std::unique_ptr<test::HTTPSConnection>> streams;
    for (const auto& c : cases) {
        streams.push_back(open(c.origin));
    }
    for (int job : {1, 2, 3}) {
        source_->push(jobEvent(job));
    }
    source_->push(printerEvent("Marker"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].origin);
        std::string text = streams[i]->readUntil("\"id\":\"Marker\"", 10s);
        ASSERT_NE(text.find("Marker"), std::string::npos);
        std::vector<int> heard;
        for (std::size_t at = text.find("\"jobID\":"); at != std::string::npos;
             at = text.find("\"jobID\":", at + 1)) {
            heard.push_back(std::stoi(text.substr(at + 8)));
        }
        EXPECT_EQ(heard, cases[i].heard);
    }
}

TEST_F(EventHubTest, StoppingEndsEveryStreamCleanlyAndRefusesNewOnes) {
    std::vector<std::unique_ptr<test::HTTPSConnection>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(open(""));
        // The opening state: one printer.
        ASSERT_NE(streams.back()->readUntil("\n\n", 10s).find("\"id\":\"Desk\""),
                  std::string::npos);
    }
    EXPECT_EQ(hub_->streamCount(), 3u);
    hub_->stop();
    for (auto& stream : streams) {
        const auto started = std::chrono::steady_clock::now();
        // The end of the stream comes at once, not at the end of the wait.
        stream->readAll(10s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    EXPECT_EQ(hub_->streamCount(), 0u);
    auto refused = test::request(server_->port(), "GET", "/events");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.json().at("error"), "service is stopping");
}

}  // namespace
}  // namespace tessaly
