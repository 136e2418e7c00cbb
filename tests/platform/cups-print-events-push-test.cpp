// The scheduler's events pushed over D-Bus: a private system bus, a private
// scheduler whose notifier reaches it, and CupsPrintEventSource between them.
// What is checked is what the scheduler was asked (its access log) and what a
// waiting fetch brings back, never how long anything took.

#include "platform/cups/cups-print-events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cups/cups-handles.h"
#include "tests/support/private-system-bus.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

const std::string kQueue = "Push_Label";

/// The scheduler's subscriptions: id → notify-recipient-uri ("" for pulled ones).
std::map<int, std::string> schedulerSubscriptions() {
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    IppMessage response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    std::map<int, std::string> found;
    int id = 0;
    std::string recipient;
    auto finish = [&] {
        if (id != 0) {
            found[id] = recipient;
        }
        id = 0;
        recipient.clear();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get())) {
        if (!ippGetName(attribute) || ippGetGroupTag(attribute) != IPP_TAG_SUBSCRIPTION) {
            finish();
            continue;
        }
        const std::string name = ippGetName(attribute);
        if (name == "notify-subscription-id") {
            id = ippGetInteger(attribute, 0);
        } else if (name == "notify-recipient-uri") {
            recipient = ippGetString(attribute, 0, nullptr);
        }
    }
    finish();
    return found;
}

/// What the source said for the log.
struct Notes {
    std::mutex lock;
    std::vector<std::string> lines;

    CupsPrintEventSource::Note sink() {
        return [this](const std::string& message, const std::string&) {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(message);
        };
    }
    std::size_t count(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock);
        std::size_t found = 0;
        for (const auto& line : lines) {
            found += line.find(part) != std::string::npos ? 1 : 0;
        }
        return found;
    }
};

class PushedEventsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The bus first: the scheduler passes its address on to the notifier.
        bus_ = new test::PrivateSystemBus();
        scheduler_ = new test::SandboxScheduler();
        scheduler_->addQueue(kQueue, "capture://" + kQueue, test::labelPrinterPPD());
    }
    static void TearDownTestSuite() {
        delete scheduler_;
        scheduler_ = nullptr;
        delete bus_;
        bus_ = nullptr;
    }

    /// Makes a change and waits until its signal has been heard, so that
    /// waiting fetches wait for signals; returns the next sequence number.
    static int64_t untilPushing(CupsPrintEventSource& source, int subscription) {
        EXPECT_FALSE(source.pushing());
        scheduler_->disableQueue(kQueue);
        scheduler_->enableQueue(kQueue);
        EXPECT_TRUE(test::waitUntil([&] { return source.pushing(); })) << scheduler_->errorLog();
        // What the change left behind, so that the next waiting fetch finds nothing.
        int64_t next = 1;
        for (const auto& event : source.fetch(subscription, next, false).events) {
            next = std::max(next, event.sequence + 1);
        }
        return next;
    }

    static test::PrivateSystemBus* bus_;
    static test::SandboxScheduler* scheduler_;
};

test::PrivateSystemBus* PushedEventsTest::bus_ = nullptr;
test::SandboxScheduler* PushedEventsTest::scheduler_ = nullptr;

TEST_F(PushedEventsTest, AWaitingFetchAsksTheSchedulerOnlyWhenASignalComes) {
    Notes notes;
    CupsPrintEventSource source(notes.sink());
    const int subscription = source.subscribe();
    ASSERT_NE(subscription, 0) << scheduler_->errorLog();
    ASSERT_NE(source.pushPartner(subscription), 0);
    const int64_t next = untilPushing(source, subscription);
    EXPECT_EQ(notes.count("pushed over D-Bus"), 1U);

    const std::size_t before = scheduler_->requestCount("Get-Notifications");
    auto waiting =
        std::async(std::launch::async, [&] { return source.fetch(subscription, next, true); });
    // It asks once, finds nothing and waits: a poller would have come back empty.
    ASSERT_TRUE(test::waitUntil(
        [&] { return scheduler_->requestCount("Get-Notifications") == before + 1; }));
    // A signal with nothing behind it: asked once more, and still waiting.
    bus_->sendNotifierSignal("PrinterStateChanged");
    ASSERT_TRUE(test::waitUntil(
        [&] { return scheduler_->requestCount("Get-Notifications") == before + 2; }));
    EXPECT_NE(waiting.wait_for(0s), std::future_status::ready);

    // A real change: the fetch comes back with its event.
    scheduler_->disableQueue(kQueue, "paused by the push test");
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    PrintEventBatch batch = waiting.get();
    ASSERT_EQ(batch.outcome, PrintEventBatch::Outcome::ok);
    ASSERT_FALSE(batch.events.empty());
    EXPECT_EQ(batch.events.front().sequence, next);
    EXPECT_EQ(batch.events.front().kind, PrintEvent::Kind::printer);
    EXPECT_EQ(batch.events.front().printer.name, kQueue);
    EXPECT_EQ(batch.events.front().printer.state, 5);
    scheduler_->enableQueue(kQueue);
    source.unsubscribe(subscription);
}

TEST_F(PushedEventsTest, StopWaitingEndsAFetchThatWaitsForASignal) {
    CupsPrintEventSource source;
    const int subscription = source.subscribe();
    ASSERT_NE(subscription, 0);
    const int64_t next = untilPushing(source, subscription);
    const std::size_t before = scheduler_->requestCount("Get-Notifications");
    auto waiting =
        std::async(std::launch::async, [&] { return source.fetch(subscription, next, true); });
    ASSERT_TRUE(test::waitUntil(
        [&] { return scheduler_->requestCount("Get-Notifications") == before + 1; }));
    source.stopWaiting();
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(waiting.get().events.empty());
    // Later waits return at once.
    EXPECT_TRUE(source.fetch(subscription, next, true).events.empty());
    source.unsubscribe(subscription);
}

TEST_F(PushedEventsTest, ThePushSubscriptionLivesAndEndsWithItsPartner) {
    const auto dbusSubscriptions = [] {
        std::size_t count = 0;
        for (const auto& [id, recipient] : schedulerSubscriptions()) {
            count += recipient == "dbus://" ? 1 : 0;
        }
        return count;
    };
    ASSERT_EQ(dbusSubscriptions(), 0U);
    {
        CupsPrintEventSource source;
        const int first = source.subscribe();
        ASSERT_NE(first, 0);
        const int partner = source.pushPartner(first);
        ASSERT_NE(partner, 0);
        auto subscriptions = schedulerSubscriptions();
        EXPECT_EQ(subscriptions[first], "");
        EXPECT_EQ(subscriptions[partner], "dbus://");
        EXPECT_TRUE(source.renew(first));
        EXPECT_EQ(source.pushPartner(first), partner);
        EXPECT_EQ(schedulerSubscriptions().count(partner), 1U);

        source.unsubscribe(first);
        EXPECT_EQ(dbusSubscriptions(), 0U);
        EXPECT_EQ(schedulerSubscriptions().count(first), 0U);

        // One left open when the source ends (a service stopping).
        ASSERT_NE(source.subscribe(), 0);
        EXPECT_EQ(dbusSubscriptions(), 1U);
    }
    EXPECT_EQ(dbusSubscriptions(), 0U);
}

TEST(PolledEventsTest, WithoutASystemBusEventsArePolledAndThatIsSaidOnce) {
    test::TempDir nowhere("tessaly-no-bus");
    test::ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS",
                                  "unix:path=" + nowhere.file("no_bus_socket"));
    test::SandboxScheduler scheduler;
    scheduler.addQueue(kQueue, "capture://" + kQueue, test::labelPrinterPPD());
    Notes notes;
    CupsPrintEventSource source(notes.sink());
    const int subscription = source.subscribe();
    ASSERT_NE(subscription, 0);
    EXPECT_EQ(source.pushPartner(subscription), 0);
    const int again = source.subscribe();
    ASSERT_NE(again, 0);
    source.unsubscribe(again);
    EXPECT_EQ(notes.count("no system bus"), 1U);
    EXPECT_EQ(notes.lines.size(), 1U);

    // A waiting fetch comes back at once (the caller polls), and the change is found.
    scheduler.disableQueue(kQueue);
    bool found = false;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& event : source.fetch(subscription, 1, true).events) {
            found = found || (event.printer.name == kQueue && event.printer.state == 5);
        }
        return found;
    }));
    EXPECT_FALSE(source.pushing());
    source.unsubscribe(subscription);
}

}  // namespace
}  // namespace tessaly
