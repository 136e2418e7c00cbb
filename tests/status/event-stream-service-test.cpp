// GET /events of the built service, spoken to over HTTPS, against a private
// scheduler whose queues the tests disable, enable and print to.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"
#include "text/base64.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kFront = "Front_Label";
const std::string kBack = "Back_Label";

/// One event as it came off the stream; a comment has the name ":".
struct Event {
    std::string name;
    std::optional<long long> id;
    json data;
};

/// One open GET /events, read event by event.
class EventClient {
  public:
    EventClient(uint16_t port, const std::map<std::string, std::string>& headers = {})
        : connection_(port) {
        connection_.send(test::requestBytes("GET", "/events", headers));
        head_ = connection_.readUntil("\r\n\r\n", 20s);
    }

    /// The status and headers, parsed.
    test::ParsedResponse head() const { return test::parseResponse(head_).value(); }

    /// The next event or comment; nothing when none came in time or the stream ended.
    std::optional<Event> next(std::chrono::milliseconds timeout = 20s) {
        std::string text = connection_.readUntil("\n\n", timeout);
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0) {
            return std::nullopt;
        }
        Event event;
        std::size_t at = 0;
        while (at < text.size() - 1) {
            std::size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.rfind(":", 0) == 0) {
                event.name = ":";
            } else if (line.rfind("id: ", 0) == 0) {
                event.id = std::stoll(line.substr(4));
            } else if (line.rfind("event: ", 0) == 0) {
                event.name = line.substr(7);
            } else if (line.rfind("data: ", 0) == 0) {
                event.data = json::parse(line.substr(6));
            }
        }
        return event;
    }

    /// Reads until an event satisfies `wanted` (skipping the others); nothing when none does in
    /// time.
    template <typename Wanted>
    std::optional<Event> until(Wanted wanted, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto event = next(left);
            if (!event) {
                return std::nullopt;
            }
            if (wanted(*event)) {
                return event;
            }
        }
        return std::nullopt;
    }

    test::HTTPSConnection& connection() { return connection_; }

  private:
    test::HTTPSConnection connection_;
    std::string head_;
};

auto printerEvent(const std::string& queue, bool ready) {
    return [queue, ready](const Event& event) {
        return event.name == "printer" && event.data.value("id", "") == queue &&
               event.data.value("ready", !ready) == ready;
    };
}

bool hasReason(const json& printer, const std::string& keyword, const std::string& severity) {
    for (const auto& reason : printer.at("reasons")) {
        if (reason.at("keyword") == keyword && reason.at("severity") == severity) {
            return true;
        }
    }
    return false;
}

/// The scheduler, two queues and the service, made once for the binary.
class Sandbox : public testing::Environment {
  public:
    void SetUp() override {
        scheduler_ = std::make_unique<test::SandboxScheduler>();
        shared_ = std::make_unique<test::TempDir>("tessaly-events");
        identity_ = test::writePKCS12(shared_->file("id.p12"));
        document_ = test::writeFile(shared_->file("label.png"), "\x89PNG\r\n\x1a\nlabel");
        test::PPDFixture fixture;
        scheduler_->addQueue(kFront, "capture://" + kFront, test::labelPrinterPPD(fixture));
        scheduler_->addQueue(kBack, "capture://" + kBack, test::labelPrinterPPD(fixture));
        auto folder = std::make_unique<test::TempDir>("tessaly-events-service");
        test::ProcessEnvironment environment =
            test::serviceEnvironment(folder->path(), identity_, scheduler_->environment());
        // A stream outlives the read time-out and hears a heartbeat soon.
        environment["TESSALY_READ_TIMEOUT_SECONDS"] = "1";
        environment["TESSALY_STREAM_HEARTBEAT_SECONDS"] = "0.5";
        service_ = std::make_unique<test::RunningService>(environment, std::move(folder));
    }
    void TearDown() override {
        service_.reset();
        scheduler_.reset();
        shared_.reset();
    }

    test::SandboxScheduler& scheduler() { return *scheduler_; }
    test::RunningService& service() { return *service_; }
    uint16_t port() { return service_->process().port(); }
    const std::string& document() const { return document_; }
    /// A further service on the same scheduler whose home is `home` (so its
    /// state folder too): a second run of the service over the same state.
    std::unique_ptr<test::RunningService> startIn(const std::string& home) {
        return std::make_unique<test::RunningService>(
            test::serviceEnvironment(home, identity_, scheduler_->environment()), nullptr);
    }

  private:
    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TempDir> shared_;
    test::PKCS12Fixture identity_;
    std::string document_;
    std::unique_ptr<test::RunningService> service_;
};

Sandbox* const sandbox = static_cast<Sandbox*>(testing::AddGlobalTestEnvironment(new Sandbox));

TEST(EventStreamTest, OpensWithEachPrinterAndOutlivesTheReadTimeout) {
    EventClient client(sandbox->port());
    auto head = client.head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type").value_or(""), "text/event-stream; charset=utf-8");
    EXPECT_EQ(head.header("content-length"), std::nullopt);
    EXPECT_EQ(head.header("cache-control").value_or(""), "no-cache");

    std::set<std::string> opening;
    for (int i = 0; i < 2; ++i) {
        auto event = client.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->name, "printer");
        EXPECT_EQ(event->data.at("ready"), true);
        opening.insert(event->data.at("id").get<std::string>());
    }
    EXPECT_EQ(opening, (std::set<std::string>{kFront, kBack}));

    // Three read time-outs later the stream still speaks.
    std::this_thread::sleep_for(3s);
    auto heartbeat = client.next(5s);
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(heartbeat->name, ":");
}

TEST(EventStreamTest, QueueStateChangesArriveAsTypedPrinterEvents) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool ready;
        std::string keyword;
        std::string severity;
        std::string message;
    };
    const Case cases[] = {
        {"disabledWithReason",
         {"cupsdisable", "-r", "media-empty", kFront},
         false,
         "paused",
         "error",
         "media-empty"},
        {"enabledAgain", {"cupsenable", kFront}, true, "", "", ""},
        {"printerReportsMediaEmpty",
         {"lpadmin", "-p", kFront, "-o", "printer-state-reasons=media-empty-error"},
         false,
         "media-empty",
         "error",
         ""},
        {"printerReportsLowToner",
         {"lpadmin", "-p", kFront, "-o", "printer-state-reasons=toner-low-warning"},
         true,
         "toner-low",
         "warning",
         ""},
        {"reasonsCleared",
         {"lpadmin", "-p", kFront, "-o", "printer-state-reasons=none"},
         true,
         "",
         "",
         ""},
    };
    EventClient client(sandbox->port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox->scheduler().runChecked(c.command);
        auto event = client.until([&](const Event& e) {
            return e.name == "printer" && e.data.value("id", "") == kFront && e.id &&
                   e.data.value("ready", !c.ready) == c.ready &&
                   (c.keyword.empty() ? e.data.at("reasons").empty()
                                      : hasReason(e.data, c.keyword, c.severity));
        });
        ASSERT_TRUE(event) << sandbox->scheduler().errorLog();
        if (!c.message.empty()) {
            EXPECT_EQ(event->data.at("message"), c.message);
        }
    }
}

/// A job the service submits, held at the scheduler before it can print: the
/// queue holds every new job while it is sent (the service refuses a stopped
/// queue), then takes jobs as usual again.
int heldServiceJob(const std::string& queue) {
    sandbox->scheduler().runChecked(
        {"lpadmin", "-p", queue, "-o", "job-hold-until-default=indefinite"});
    const json body{{"printerID", queue},
                    {"fileBase64", Base64::encode(test::readFile(sandbox->document()))},
                    {"fileName", "label.png"}};
    auto answer = sandbox->service().post("/print", body.dump());
    sandbox->scheduler().runChecked(
        {"lpadmin", "-p", queue, "-o", "job-hold-until-default=no-hold"});
    EXPECT_EQ(answer.status, 202) << answer.body;
    const int job = answer.json().value("jobID", 0);
    EXPECT_GT(job, 0) << answer.body;
    return job;
}

TEST(EventStreamTest, AJobsStatesArriveAsJobEvents) {
    EventClient client(sandbox->port());
    const int job = heldServiceJob(kBack);
    auto ofJob = [job](const std::string& state) {
        return [job, state](const Event& e) {
            return e.name == "job" && e.data.value("jobID", 0) == job &&
                   e.data.value("state", "") == state;
        };
    };
    auto held = client.until(ofJob("held"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->data.at("printerID"), kBack);
    EXPECT_TRUE(held->id);
    EXPECT_TRUE(held->data.at("createdAt").is_string()) << held->data;
    EXPECT_TRUE(held->data.at("completedAt").is_null()) << held->data;

    sandbox->scheduler().runChecked({"lp", "-i", std::to_string(job), "-H", "resume"});
    auto completed = client.until(ofJob("completed"));
    ASSERT_TRUE(completed) << sandbox->scheduler().errorLog();
    EXPECT_GT(*completed->id, *held->id);
    EXPECT_EQ(completed->data.at("reasons"), json::array({"job-completed-successfully"}));
    // The scheduler's notice names no times; the event still has the job route's.
    const auto looked = sandbox->service().get("/jobs/" + std::to_string(job)).json();
    for (const char* field : {"createdAt", "completedAt"}) {
        EXPECT_EQ(completed->data.at(field), looked.at(field)) << field;
    }
    EXPECT_TRUE(completed->data.at("completedAt").is_string()) << completed->data;

    const int cancelled = heldServiceJob(kBack);
    sandbox->scheduler().runChecked({"cancel", std::to_string(cancelled)});
    EXPECT_TRUE(client.until([cancelled](const Event& e) {
        return e.name == "job" && e.data.value("jobID", 0) == cancelled &&
               e.data.value("state", "") == "canceled";
    }));
}

TEST(EventStreamTest, AJobSubmittedElsewhereIsNeverHeardOf) {
    EventClient client(sandbox->port());
    const int foreign = sandbox->scheduler().holdJob(kBack, sandbox->document());
    sandbox->scheduler().runChecked({"cancel", std::to_string(foreign)});
    // A job of the service's own, sent after the foreign one ended, arrives;
    // by then the foreign job's events would have arrived too.
    const int own = heldServiceJob(kBack);
    std::vector<int> heard;
    ASSERT_TRUE(client.until([&](const Event& e) {
        if (e.name == "job") {
            heard.push_back(e.data.value("jobID", 0));
        }
        return e.name == "job" && e.data.value("jobID", 0) == own;
    }));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), foreign), 0);
    sandbox->scheduler().runChecked({"cancel", std::to_string(own)});
}

TEST(EventStreamTest, LastEventIDResumesWithoutLoss) {
    // One stream stays open throughout; the other leaves and comes back.
    EventClient steady(sandbox->port());
    std::optional<long long> lastSeen;
    {
        EventClient leaving(sandbox->port());
        sandbox->scheduler().disableQueue(kBack, "first");
        auto event = leaving.until(printerEvent(kBack, false));
        ASSERT_TRUE(event && event->id);
        lastSeen = event->id;
    }
    sandbox->scheduler().enableQueue(kBack);
    sandbox->scheduler().disableQueue(kFront, "second");
    sandbox->scheduler().enableQueue(kFront);

    // What the steady stream heard after lastSeen, up to the last change.
    std::vector<std::pair<long long, std::string>> heard;
    ASSERT_TRUE(steady.until([&](const Event& e) {
        if (e.id && *e.id > *lastSeen && e.name != ":") {
            heard.emplace_back(*e.id, e.data.dump());
        }
        return e.name == "printer" && e.data.value("id", "") == kFront &&
               e.data.value("ready", false) && e.id && *e.id > *lastSeen;
    }));

    EventClient resumed(sandbox->port(), {{"Last-Event-ID", std::to_string(*lastSeen)}});
    std::vector<std::pair<long long, std::string>> replayed;
    while (replayed.size() < heard.size()) {
        auto event = resumed.next(10s);
        ASSERT_TRUE(event);
        if (event->name != ":") {
            ASSERT_TRUE(event->id);
            replayed.emplace_back(*event->id, event->data.dump());
        }
    }
    EXPECT_EQ(replayed, heard);
    EXPECT_EQ(replayed.front().first, *lastSeen + 1);

    // An id the scheduler holds nothing after (or never gave) starts with the
    // present state: a snapshot of it all, then each printer.
    for (const std::string id : {"999999", "not-a-number"}) {
        SCOPED_TRACE(id);
        EventClient fresh(sandbox->port(), {{"Last-Event-ID", id}});
        auto snapshot = fresh.next();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->name, "snapshot");
        EXPECT_EQ(snapshot->data.at("printers").size(), 2u);
        std::set<std::string> opening;
        for (int i = 0; i < 2; ++i) {
            auto event = fresh.next();
            ASSERT_TRUE(event);
            EXPECT_EQ(event->name, "printer");
            opening.insert(event->data.at("id").get<std::string>());
        }
        EXPECT_EQ(opening, (std::set<std::string>{kFront, kBack}));
    }
}

// A page follows its job while the service restarts: the job ends while no
// service runs, and the page's reconnect (with the last id it saw) still
// learns how it ended; ids go on rising, and another page learns nothing.
TEST(EventStreamTest, AResumedStreamAcrossARestartOfTheServiceHearsTheJobsEnd) {
    test::TempDir home("tessaly-events-restart");
    const std::map<std::string, std::string> page = {{"Origin", "https://shop.example"}};
    auto first = sandbox->startIn(home.path());
    EventClient client(first->process().port(), page);
    sandbox->scheduler().runChecked(
        {"lpadmin", "-p", kBack, "-o", "job-hold-until-default=indefinite"});
    const json body{{"printerID", kBack},
                    {"fileBase64", Base64::encode(test::readFile(sandbox->document()))},
                    {"fileName", "label.png"}};
    auto printed = test::request(
        first->process().port(), "POST", "/print",
        {{"Origin", "https://shop.example"}, {"Content-Type", "application/json"}}, body.dump());
    sandbox->scheduler().runChecked(
        {"lpadmin", "-p", kBack, "-o", "job-hold-until-default=no-hold"});
    ASSERT_EQ(printed.status, 202) << printed.body;
    const int job = printed.json().value("jobID", 0);
    auto held = client.until([job](const Event& e) {
        return e.name == "job" && e.data.value("jobID", 0) == job && e.id;
    });
    ASSERT_TRUE(held);
    const long long lastSeen = *held->id;

    // The service goes away; the job prints meanwhile.
    first.reset();
    const std::size_t captured = sandbox->scheduler().capturedJobs(kBack).size();
    sandbox->scheduler().runChecked({"lp", "-i", std::to_string(job), "-H", "resume"});
    ASSERT_EQ(sandbox->scheduler().waitForCapturedJobs(kBack, captured + 1).size(), captured + 1);

    auto second = sandbox->startIn(home.path());
    std::map<std::string, std::string> resuming = page;
    resuming["Last-Event-ID"] = std::to_string(lastSeen);
    EventClient resumed(second->process().port(), resuming);
    auto snapshot = resumed.next();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->name, "snapshot") << snapshot->data;
    ASSERT_TRUE(snapshot->id);
    EXPECT_GT(*snapshot->id, lastSeen);
    std::set<std::string> printers;
    for (const auto& printer : snapshot->data.at("printers")) {
        printers.insert(printer.at("id").get<std::string>());
    }
    EXPECT_EQ(printers, (std::set<std::string>{kFront, kBack}));
    bool ended = false;
    for (const auto& seen : snapshot->data.at("jobs")) {
        ended = ended || (seen.at("jobID") == job && seen.at("state") == "completed");
    }
    EXPECT_TRUE(ended) << snapshot->data;
    // The printers follow as before, then live events with still higher ids.
    auto printer = resumed.next();
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->name, "printer");
    sandbox->scheduler().disableQueue(kFront, "after the restart");
    auto live = resumed.until(printerEvent(kFront, false));
    ASSERT_TRUE(live && live->id);
    EXPECT_GT(*live->id, *snapshot->id);
    sandbox->scheduler().enableQueue(kFront);

    // Another page resuming from the same id hears of no one's jobs but its own.
    EventClient other(second->process().port(), {{"Origin", "https://other.example"},
                                                 {"Last-Event-ID", std::to_string(lastSeen)}});
    auto otherSnapshot = other.next();
    ASSERT_TRUE(otherSnapshot);
    EXPECT_EQ(otherSnapshot->name, "snapshot");
    EXPECT_EQ(otherSnapshot->data.at("jobs"), json::array());
}

TEST(EventStreamTest, AStreamPastTheLimitIsRefusedWhileOtherRequestsAnswer) {
    std::vector<std::unique_ptr<EventClient>> streams;
    for (int i = 0; i < 32; ++i) {
        streams.push_back(std::make_unique<EventClient>(sandbox->port()));
        ASSERT_EQ(streams.back()->head().status, 200) << i;
    }
    EventClient refused(sandbox->port());
    auto head = refused.head();
    EXPECT_EQ(head.status, 503);
    EXPECT_EQ(head.header("content-type").value_or(""), "application/json; charset=utf-8");
    json body = json::parse(refused.connection().readAll(10s));
    EXPECT_EQ(body, (json{{"ok", false}, {"error", "too many event streams"}}));

    // The handlers are few: none may be held by the streams.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sandbox->service().get("/printers").status, 200);
    }
    sandbox->scheduler().disableQueue(kBack, "everyone hears it");
    for (auto& stream : streams) {
        EXPECT_TRUE(stream->until(printerEvent(kBack, false)));
    }
    sandbox->scheduler().enableQueue(kBack);

    // A stream that leaves frees its place.
    streams.pop_back();
    EXPECT_TRUE(test::waitUntil([] { return EventClient(sandbox->port()).head().status == 200; },
                                10s, 200ms));
}

TEST(EventStreamTest, EventsFlowAgainAfterTheSchedulerRestarts) {
    EventClient client(sandbox->port());
    sandbox->scheduler().restart();
    // The present state once the service has subscribed again...
    ASSERT_TRUE(client.until([](const Event& e) { return e.name == "printer"; }, 30s));
    // ...then changes as they happen.
    sandbox->scheduler().disableQueue(kFront, "after the restart");
    auto event = client.until(printerEvent(kFront, false), 30s);
    ASSERT_TRUE(event) << sandbox->scheduler().errorLog();
    EXPECT_EQ(event->data.at("message"), "after the restart");
    sandbox->scheduler().enableQueue(kFront);
}

}  // namespace
}  // namespace tessaly
