// GET /events of the built service when the scheduler pushes its events over
// a private system bus: the events arrive, the service says they are pushed,
// it asks the scheduler when a signal comes, events still arrive after the
// scheduler restarts, and it leaves no subscription behind when it stops.

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/private-system-bus.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

const std::string kQueue = "Pushed_Label";

/// How many subscriptions the scheduler holds, all of them or those that push.
std::size_t schedulerSubscriptions(bool pushedOnly) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::size_t count = 0;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        const char* name = ippGetName(attribute);
        if (!name || ippGetGroupTag(attribute) != IPP_TAG_SUBSCRIPTION) {
            continue;
        }
        if (pushedOnly ? std::string(name) == "notify-recipient-uri" &&
                             std::string(ippGetString(attribute, 0, nullptr)) == "dbus://"
                       : std::string(name) == "notify-subscription-id") {
            ++count;
        }
    }
    ippDelete(response);
    return count;
}

/// Reads a stream until a `printer` event for the queue with the given readiness.
bool heard(test::HTTPSConnection& stream, bool ready) {
    const std::string wanted = std::string("\"ready\":") + (ready ? "true" : "false");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string event = stream.readUntil("\n\n", 5s);
        if (event.find("event: printer") != std::string::npos &&
            event.find("\"id\":\"" + kQueue + "\"") != std::string::npos &&
            event.find(wanted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(PushedEventStreamTest, EventsArrivePushedAndTheSubscriptionsEndWithTheService) {
    test::PrivateSystemBus bus;
    test::SandboxScheduler scheduler;
    scheduler.addQueue(kQueue, "capture://" + kQueue, test::labelPrinterPPD());
    test::TempDir shared("tessaly-pushed-events");
    auto identity = test::writePKCS12(shared.file("id.p12"));
    auto folder = std::make_unique<test::TempDir>("tessaly-pushed-events-service");
    auto environment = test::serviceEnvironment(folder->path(), identity, scheduler.environment());
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    test::RunningService service(environment, std::move(folder));

    test::HTTPSConnection stream(service.process().port());
    stream.send(test::requestBytes("GET", "/events"));
    ASSERT_NE(stream.readUntil("\r\n\r\n", 20s).find(" 200 "), std::string::npos);
    ASSERT_TRUE(heard(stream, true));
    EXPECT_EQ(schedulerSubscriptions(true), 1U);

    // The first change is polled; its signal shows that the bus carries them.
    scheduler.disableQueue(kQueue);
    ASSERT_TRUE(heard(stream, false));
    ASSERT_TRUE(service.process().waitForOutput("the scheduler's events are pushed over D-Bus"))
        << service.output();

    // Each later change arrives on its signal.
    for (bool ready : {true, false, true}) {
        if (ready) {
            scheduler.enableQueue(kQueue);
        } else {
            scheduler.disableQueue(kQueue);
        }
        ASSERT_TRUE(heard(stream, ready)) << "ready " << ready;
    }
    // A signal alone makes the service ask the scheduler.
    const std::size_t asked = scheduler.requestCount("Get-Notifications");
    bus.sendNotifierSignal("PrinterStateChanged");
    EXPECT_TRUE(
        test::waitUntil([&] { return scheduler.requestCount("Get-Notifications") > asked; }));

    // A scheduler that restarts keeps pushing to the same service.
    scheduler.restart();
    for (bool ready : {false, true}) {
        if (ready) {
            scheduler.enableQueue(kQueue);
        } else {
            scheduler.disableQueue(kQueue);
        }
        ASSERT_TRUE(heard(stream, ready)) << "after the restart, ready " << ready;
    }

    // Stopping cancels both subscriptions, so no notifier is left running.
    ::kill(service.process().pid(), SIGTERM);
    ASSERT_TRUE(service.process().waitForExit().has_value());
    EXPECT_EQ(schedulerSubscriptions(false), 0U);
}

}  // namespace
}  // namespace tessaly
