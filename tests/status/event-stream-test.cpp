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
    // Numbers events from 1 in push order by taking the count before appending, so the first push
    // gets sequence 1 and the third gets 3. It then wakes any fetch blocked on `changed_`.
    void push(PrintEvent event) {
        std::lock_guard<std::mutex> hold(lock_);
        event.sequence = static_cast<int64_t>(events_.size()) + 1;
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Subscription calls are fixed: the id is 7, renewal succeeds and unsubscribing does nothing,
    // so the hub's subscription here never lapses.
    int subscribe() override { return 7; }
    bool renew(int) override { return true; }
    void unsubscribe(int) override {}
    // With `wait`, this blocks until stop or until the count reaches `from`. For example, `from` 1
    // with no events waits, and one push makes the count 1 and releases it. It then returns each
    // held event with sequence at or above `from`. The whole history stays held, which is what
    // lets a resumed stream replay old jobs.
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
    // `stopped_` is never cleared, so after this every fetch that waits returns at once, including
    // ones already blocked.
    void stopWaiting() override {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        changed_.notify_all();
    }
    // The single printer "Desk" is what the stopping test finds in each stream's opening event. A
    // lookup of one printer by name finds none.
    std::vector<PrinterStatus> printers() override {
        return {PrinterStatus{"Desk", 3, {}, "", true}};
    }
    std::optional<PrinterStatus> printer(const std::string&) override { return std::nullopt; }

  private:
    // `lock_` guards `events_` and `stopped_`. `changed_` is notified on each push and on stop.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PrintEvent> events_;
    bool stopped_ = false;
};

// Every job event names printer "Desk". Whether a page hears it is decided by the hub's visibility
// callback, keyed by `jobID`.
PrintEvent jobEvent(int jobID) {
    PrintEvent event;
    event.kind = PrintEvent::Kind::job;
    event.job.id = jobID;
    event.job.printer = "Desk";
    return event;
}

// Sets only the printer name. The tests push one named "Marker" last and read up to its id, so the
// jobs pushed before it have been sent or filtered by then.
PrintEvent printerEvent(const std::string& name) {
    PrintEvent event;
    event.printer.name = name;
    return event;
}

// Puts the hub behind GET /events on a TLS server bound to 127.0.0.1. Port 0 lets the system
// choose the port, which the tests read back from the server. `ownedSource_` owns the scripted
// source, and `source_` is the pointer the tests push through.
class EventHubTest : public testing::Test {
  protected:
    EventHubTest() {
        // The identity file is written into the temporary folder before the server loads it.
        auto fixture = test::writePKCS12(folder_.file("id.p12"));
        ownedSource_ = std::make_unique<ScriptedSource>();
        source_ = ownedSource_.get();
        // The hub is given `*source_`. `ownedSource_` is declared before `hub_`, so members are
        // destroyed in reverse order and the source outlives the hub.
        hub_ = std::make_unique<PrintEventHub>(*source_, logger_, PrintEventHub::Settings{});
        router_.add("GET", "/events", ErrorShape::plain,
                    [this](const HTTPRequest& request) { return hub_->events(request); });
        server_ = std::make_unique<HTTPServer>(
            "127.0.0.1", 0, TLSIdentityLoader::loadIdentity(fixture.path, fixture.passphrase),
            router_, logger_);
        server_->start();
    }
    // Stops the hub first, which ends the open streams and releases fetches blocked in the source.
    // The server is then reset while `hub_`, which its route calls into, still exists.
    ~EventHubTest() override {
        hub_->stop();
        server_.reset();
    }

    /// Opens a stream as a page of `origin` would (resuming after
    /// `lastEventID` when given); returns it once its head has come.
    std::unique_ptr<test::HTTPSConnection> open(const std::string& origin,
                                                const std::string& lastEventID = "") {
        // Each call opens a new TLS connection to the server's chosen port.
        auto connection = std::make_unique<test::HTTPSConnection>(server_->port());
        std::map<std::string, std::string> headers;
        // An empty origin sends no Origin header, as a program rather than a page would.
        if (!origin.empty()) {
            headers["Origin"] = origin;
        }
        if (!lastEventID.empty()) {
            headers["Last-Event-ID"] = lastEventID;
        }
        connection->send(test::requestBytes("GET", "/events", headers));
        // Reading to the end of the head and finding the 200 status means the server has answered
        // the stream before the caller pushes any events.
        EXPECT_NE(connection->readUntil("\r\n\r\n", 10s).find(" 200 "), std::string::npos);
        return connection;
    }

    // `folder_` is declared first, so it is destroyed last, after the log and the server that use
    // files in it. The log's file is created empty.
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
        // Job 1 and job 3 are visible only to the odd page, and job 2 only to the even page. An
        // empty origin equals neither, so the program's stream hears no jobs.
        return origin == (jobID % 2 == 1 ? "https://odd.example" : "https://even.example");
    });
    struct Case {
        std::string origin;
        std::vector<int> heard;
    };
    // The expected jobs for each stream, in the order of `streams`, which are opened in this same
    // order.
    const std::vector<Case> cases = {
        {"https://odd.example", {1, 3}}, {"https://even.example", {2}}, {"", {}}};
    std::vector<std::unique_ptr<test::HTTPSConnection>> streams;
    // All three streams are opened before any push, so each one is live when the jobs arrive.
    for (const auto& c : cases) {
        streams.push_back(open(c.origin));
    }
    for (int job : {1, 2, 3}) {
        source_->push(jobEvent(job));
    }
    // The test expects every stream, whatever its origin, to hear this printer event, so it serves
    // as the end marker for reading.
    source_->push(printerEvent("Marker"));
    const auto jobsHeard = [](test::HTTPSConnection& stream) {
        std::string text = stream.readUntil("\"id\":\"Marker\"", 10s);
        EXPECT_NE(text.find("Marker"), std::string::npos);
        std::vector<int> heard;
        // `"jobID":` is 8 characters, so `at + 8` points at the number. `stoi` stops at the first
        // non-digit after it.
        for (std::size_t at = text.find("\"jobID\":"); at != std::string::npos;
             at = text.find("\"jobID\":", at + 1)) {
            heard.push_back(std::stoi(text.substr(at + 8)));
        }
        return heard;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].origin);
        EXPECT_EQ(jobsHeard(*streams[i]), cases[i].heard);
    }
    // Resuming replays what the scheduler holds, and hides the same jobs:
    // from the first id, and from one past the first job.
    for (const char* lastEventID : {"0", "1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.origin + " after " + lastEventID);
            std::vector<int> expected;
            for (int job : c.heard) {
                if (job > std::stoi(lastEventID)) {
                    expected.push_back(job);
                }
            }
            // Opens a new resumed stream for each case and drops it once its jobs are read.
            EXPECT_EQ(jobsHeard(*open(c.origin, lastEventID)), expected);
        }
    }
}

TEST(EventHubIDs, IdsRiseAcrossHubsAndAStaleIDGetsTheCallersSnapshot) {
    test::TempDir folder;
    EventLog logger{300, test::writeFile(folder.file("out.log"), "")};
    PrintEventHub::Settings settings;
    // All three hubs share this file under the state folder, so the event ids of one run must rise
    // above those of the run before.
    settings.idMarkPath = folder.file("state/event-id");
    test::PKCS12Fixture fixture = test::writePKCS12(folder.file("id.p12"));
    // Holds the Marker id from the previous run. It is 0 before the first run, so run 0 only needs
    // an id above 0.
    int64_t lastOfFirst = 0;
    // Each hub stands for one run of the service over the same state folder;
    // the scheduler's sequence numbers start again each time.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // A new source each run restarts sequence numbers at 1, while the hub's ids must not
        // restart.
        ScriptedSource source;
        PrintEventHub hub(source, logger, settings);
        // Only the shop page has a job in its snapshot: job 19, completed. Any other origin gets
        // an empty array.
        hub.setOriginJobs([](const std::string& origin) {
            return origin == "https://shop.example"
                       ? nlohmann::json::array({{{"jobID", 19}, {"state", "completed"}}})
                       : nlohmann::json::array();
        });
        Router router{logger, std::nullopt};
        router.add("GET", "/events", ErrorShape::plain,
                   [&hub](const HTTPRequest& request) { return hub.events(request); });
        HTTPServer server("127.0.0.1", 0,
                          TLSIdentityLoader::loadIdentity(fixture.path, fixture.passphrase), router,
                          logger);
        server.start();
        const auto open = [&](const std::map<std::string, std::string>& headers) {
            auto connection = std::make_unique<test::HTTPSConnection>(server.port());
            connection->send(test::requestBytes("GET", "/events", headers));
            EXPECT_NE(connection->readUntil("\r\n\r\n", 10s).find(" 200 "), std::string::npos);
            return connection;
        };
        auto live = open({});
        source.push(printerEvent("Marker"));
        const std::string text = live->readUntil("\"id\":\"Marker\"", 10s);
        // The last "id: " line read before the Marker's data is taken as the Marker's event id.
        // The JSON in the data has `"id":` with no space after it, so that does not match.
        const std::size_t at = text.rfind("id: ");
        ASSERT_NE(at, std::string::npos) << text;
        // `stoll` stops at the line break after the number.
        const int64_t id = std::stoll(text.substr(at + 4));
        EXPECT_GT(id, lastOfFirst);
        // From run 1 on, `lastOfFirst` is an id issued by the previous hub, which this hub treats
        // as stale.
        if (run > 0) {
            // An id of the run before: the caller's snapshot first, then each printer.
            auto resumed = open({{"Origin", "https://shop.example"},
                                 {"Last-Event-ID", std::to_string(lastOfFirst)}});
            // Events end at a blank line, so this reads exactly the first event.
            const std::string first = resumed->readUntil("\n\n", 10s);
            EXPECT_NE(first.find("event: snapshot\n"), std::string::npos) << first;
            EXPECT_NE(first.find(R"("jobs":[{"jobID":19,"state":"completed"}])"), std::string::npos)
                << first;
            EXPECT_NE(first.find(R"("printers":[{)"), std::string::npos) << first;
            // After the snapshot comes one printer event, taken from the source's single printer.
            EXPECT_NE(resumed->readUntil("\n\n", 10s).find("event: printer\n"), std::string::npos);
            // Another page's snapshot holds none of those jobs.
            auto other = open({{"Origin", "https://other.example"},
                               {"Last-Event-ID", std::to_string(lastOfFirst)}});
            // The same stale id from another origin yields a snapshot whose job list is empty.
            EXPECT_NE(other->readUntil("\n\n", 10s).find(R"("jobs":[])"), std::string::npos);
        }
        // Keeps this run's id for the next run's comparison.
        lastOfFirst = id;
        // Ends the open streams before the run's server, router, hub and source go out of scope in
        // reverse order.
        hub.stop();
    }
}

TEST_F(EventHubTest, StoppingEndsEveryStreamCleanlyAndRefusesNewOnes) {
    std::vector<std::unique_ptr<test::HTTPSConnection>> streams;
    for (int i = 0; i < 3; ++i) {
        // Opened with no origin. Each stream's first event is the opening state, which lists
        // "Desk".
        streams.push_back(open(""));
        // The opening state: one printer.
        ASSERT_NE(streams.back()->readUntil("\n\n", 10s).find("\"id\":\"Desk\""),
                  std::string::npos);
    }
    EXPECT_EQ(hub_->streamCount(), 3u);
    hub_->stop();
    for (auto& stream : streams) {
        // The read may wait up to 10 s but must finish within 5 s, so the stream has to be closed
        // by `stop` itself and not end because the read timed out.
        const auto started = std::chrono::steady_clock::now();
        // The end of the stream comes at once, not at the end of the wait.
        stream->readAll(10s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    // The ended streams are no longer counted.
    EXPECT_EQ(hub_->streamCount(), 0u);
    // A stream asked for after `stop` is refused with 503 and a JSON error, not opened.
    auto refused = test::request(server_->port(), "GET", "/events");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.json().at("error"), "service is stopping");
}

}  // namespace
}  // namespace tessaly
