// TESSALY_ALLOWED_ORIGINS=ask against a desktop: a private session bus with
// python3-dbusmock's notification daemon, whose buttons the test clicks.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/origins-store.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

/// The standard output of a shell command.
std::string output(const std::string& command) {
    // Collects every line the command writes to standard output; stderr is only captured where the
    // command itself adds 2>&1.
    std::string text;
    // pclose runs on every return path, closing the pipe and waiting for the command. If popen
    // fails, the pointer is null, the loop never runs and the result is empty.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    // fgets returns at most 4095 characters per call; longer lines arrive in pieces, which are
    // simply appended.
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        text += buffer;
    }
    return text;
}

/// A session bus of the test's own with the mock notification daemon on it.
class MockDesktop {
  public:
    explicit MockDesktop(const std::string& folder) {
        // With both print options set to fd 1, dbus-daemon writes the bus address on the first
        // line and the daemon's pid on the second; --fork detaches it from the shell.
        const std::string line = output(
            "dbus-daemon --session --fork --print-address=1 --print-pid=1 "
            "--address=unix:path=" +
            folder + "/bus");
        const auto newline = line.find('\n');
        address_ = line.substr(0, newline);
        // std::stoi throws when no pid line follows, so a daemon that failed to start aborts the
        // test here.
        daemon_ = std::stoi(line.substr(newline + 1));
        mock_ = fork();
        // The child points the session bus at the private address and replaces itself with
        // dbusmock's notification daemon template. _exit(127) runs only if execl fails, so the
        // child never returns into the test code.
        if (mock_ == 0) {
            setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
            execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--session", "-t",
                  "notification_daemon", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // The mock is this process's child, so it is signalled and reaped. The bus daemon was forked
    // from the popen shell, not from this process, so it can only be signalled.
    ~MockDesktop() {
        kill(mock_, SIGTERM);
        waitpid(mock_, nullptr, 0);
        kill(daemon_, SIGTERM);
    }

    const std::string& address() const { return address_; }

    /// gdbus on the private bus, against the notification daemon.
    std::string call(const std::string& arguments) const {
        return output("DBUS_SESSION_BUS_ADDRESS=" + address_ +
                      " gdbus call --session -d org.freedesktop.Notifications "
                      "-o /org/freedesktop/Notifications " +
                      arguments + " 2>&1");
    }
    /// The calls to Notify so far, as the mock lists them.
    std::string notifyCalls() const {
        return call("-m org.freedesktop.DBus.Mock.GetMethodCalls Notify");
    }
    bool ready() const {
        // On success gdbus prints the reply as a tuple beginning with "("; an error text (stderr
        // is merged) begins otherwise.
        return call("-m org.freedesktop.Notifications.GetServerInformation").find("(") == 0;
    }
    /// Sends `signal` with `arguments` as if it were the notification daemon,
    /// from a connection of its own (any program on the session bus can).
    void spoof(const std::string& signal, const std::string& arguments) const {
        // The result is ignored; the test judges the spoof only by its lack of effect on the
        // request.
        output("DBUS_SESSION_BUS_ADDRESS=" + address_ +
               " dbus-send --session --type=signal /org/freedesktop/Notifications "
               "org.freedesktop.Notifications." +
               signal + " " + arguments + " 2>&1");
    }
    /// Clicks the button `action` of notification `id`.
    void click(unsigned id, const std::string& action) const {
        // '"'"' closes the shell's single-quoted word, adds a quoted single quote and reopens it,
        // so gdbus sees 'action' as a GVariant string. EmitSignal makes the mock itself send
        // ActionInvoked with signature "us", from the daemon's own connection, unlike spoof.
        call(
            "-m org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications "
            "ActionInvoked us '[<uint32 " +
            std::to_string(id) + ">, <'\"'\"'" + action + "'\"'\"'>]'");
    }

  private:
    std::string address_;
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
};

// action is the button id to click, status the HTTP status expected for that answer, and
// remembered whether the store should then hold the origin as allowed.
struct ClickCase {
    const char* name;
    std::string action;
    int status;
    bool remembered;
};

class OriginAskTest : public testing::TestWithParam<ClickCase> {};

TEST_P(OriginAskTest, TheUsersClickDecidesAndIsRemembered) {
    test::TempDir folder("tessaly-ask");
    MockDesktop desktop(folder.path());
    // Until the mock answers on the bus, the service could not show a question; the Notify calls
    // are printed to help diagnose a timeout.
    ASSERT_TRUE(test::waitUntil([&] { return desktop.ready(); }, 30s)) << desktop.notifyCalls();

    auto identity = test::writePKCS12(folder.file("id.p12"));
    auto environment = test::serviceEnvironment(folder.path(), identity);
    // "ask" with no listed origin makes every web origin a question. XDG_CONFIG_HOME inside the
    // temporary folder puts the remembered answers in config/tessaly/origins.json, which the test
    // reads back.
    environment["TESSALY_ALLOWED_ORIGINS"] = "ask";
    environment["XDG_CONFIG_HOME"] = folder.file("config");
    environment["DBUS_SESSION_BUS_ADDRESS"] = desktop.address();
    test::TessalyProcess service(environment);
    const uint16_t port = service.waitUntilServing();

    const std::string origin = "https://shop.example";
    // The request runs on its own thread because it blocks until the question is answered.
    auto answer = std::async(std::launch::async, [&] {
        return test::request(port, "GET", "/health", {{"Origin", origin}});
    });
    // The question names the page; the request waits for the click.
    ASSERT_TRUE(test::waitUntil(
        [&] { return desktop.notifyCalls().find(origin) != std::string::npos; }, 30s))
        << desktop.notifyCalls();
    // Half a second without a response shows that the request is held for the answer, neither
    // allowed nor refused at once.
    EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout);
    // The test relies on this first question on a fresh mock being notification 1.
    desktop.click(1, GetParam().action);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto response = answer.get();
    EXPECT_EQ(response.status, GetParam().status);

    // Remembered: the next request is answered without a question.
    EXPECT_EQ(OriginsStore(folder.file("config/tessaly/origins.json")).lookup(origin),
              GetParam().remembered);
    // This second request is made synchronously; it can only finish without a click if the answer
    // was remembered.
    EXPECT_EQ(test::request(port, "GET", "/health", {{"Origin", origin}}).status,
              GetParam().status);
    const std::string calls = desktop.notifyCalls();
    // find equal to rfind means the origin occurs once in all Notify calls, so the second request
    // raised no second question.
    EXPECT_EQ(calls.find(origin), calls.rfind(origin)) << calls;
}

INSTANTIATE_TEST_SUITE_P(Cases, OriginAskTest,
                         testing::Values(ClickCase{"allow", "yes", 200, true},
                                         ClickCase{"deny", "no", 403, false}),
                         [](const auto& info) { return std::string(info.param.name); });

/// The mock desktop, and the service asking it about unknown origins.
class AskingService {
  public:
    // Members start in declaration order: folder_, then desktop_, which needs the folder's path.
    // Readiness is stored instead of asserted, because gtest's ASSERT cannot be used in a
    // constructor; each test checks ready() itself.
    explicit AskingService(const std::string& allowedOrigins)
        : folder_("tessaly-ask"), desktop_(folder_.path()) {
        ready_ = test::waitUntil([&] { return desktop_.ready(); }, 30s);
        auto identity = test::writePKCS12(folder_.file("id.p12"));
        auto environment = test::serviceEnvironment(folder_.path(), identity);
        environment["TESSALY_ALLOWED_ORIGINS"] = allowedOrigins;
        environment["XDG_CONFIG_HOME"] = folder_.file("config");
        environment["DBUS_SESSION_BUS_ADDRESS"] = desktop_.address();
        service_ = std::make_unique<test::TessalyProcess>(environment);
        port_ = service_->waitUntilServing();
    }

    bool ready() const { return ready_; }
    const MockDesktop& desktop() const { return desktop_; }
    // The lambda copies the port, the path and the origin, so the future does not depend on this
    // object or on the caller's arguments. Without an origin no Origin header is sent, as from a
    // non-browser program.
    std::future<test::ParsedResponse> get(const std::string& path,
                                          const std::optional<std::string>& origin) const {
        return std::async(std::launch::async, [port = port_, path, origin] {
            std::map<std::string, std::string> headers;
            if (origin) {
                headers["Origin"] = *origin;
            }
            return test::request(port, "GET", path, headers);
        });
    }
    // Reads the store afresh on each call, from the path that XDG_CONFIG_HOME gives the service.
    std::optional<bool> remembered(const std::string& origin) const {
        return OriginsStore(folder_.file("config/tessaly/origins.json")).lookup(origin);
    }

  private:
    test::TempDir folder_;
    MockDesktop desktop_;
    bool ready_ = false;
    // Declared after desktop_ and folder_, so it is destroyed first: the service stops before its
    // bus and folder go away.
    std::unique_ptr<test::TessalyProcess> service_;
    uint16_t port_ = 0;
};

struct SpoofCase {
    const char* name;
    std::string signal;
    std::string arguments;
    std::string click;
    int status;
};

class SpoofedAnswerTest : public testing::TestWithParam<SpoofCase> {};

TEST_P(SpoofedAnswerTest, OnlyTheDaemonThatShowedTheQuestionAnswersIt) {
    AskingService service("ask");
    ASSERT_TRUE(service.ready());
    const std::string origin = "https://shop.example";
    auto answer = service.get("/health", origin);
    ASSERT_TRUE(test::waitUntil(
        [&] { return service.desktop().notifyCalls().find(origin) != std::string::npos; }, 30s));
    // Another program on the bus answers in the daemon's name: nothing happens.
    service.desktop().spoof(GetParam().signal, GetParam().arguments);
    // One second without a response shows that the signal sent from another connection was
    // ignored.
    EXPECT_EQ(answer.wait_for(1s), std::future_status::timeout);
    // The user's own click decides.
    service.desktop().click(1, GetParam().click);
    // The click is the opposite of what the spoof would have meant, so the status proves that the
    // click alone decided.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get().status, GetParam().status);
    // Comparing an optional with a bool fails on nullopt, so a refusal must be stored as false,
    // not left unstored.
    EXPECT_EQ(service.remembered(origin), GetParam().status == 200);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoofedAnswerTest,
                         testing::Values(SpoofCase{"actionInvoked", "ActionInvoked",
                                                   "uint32:1 string:yes", "no", 403},
                                         SpoofCase{"notificationClosed", "NotificationClosed",
                                                   "uint32:1 uint32:2", "yes", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

/// How many of `origins` the mock has been asked about.
std::size_t questionsAbout(const MockDesktop& desktop, const std::vector<std::string>& origins) {
    const std::string calls = desktop.notifyCalls();
    std::size_t count = 0;
    for (const auto& origin : origins) {
        // The trailing space keeps one origin from matching as a prefix of a longer one. It relies
        // on the question text putting a blank after the origin, which OriginQuestionTest checks.
        count += calls.find(origin + " ") != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(PendingQuestionsTest, SixUnknownOriginsHoldUpNobodyAndTheBoundRefusesTheRest) {
    // Asks about unknown origins but lists one origin that is allowed without a question.
    AskingService service("ask https://allowed.example");
    ASSERT_TRUE(service.ready());
    std::vector<std::string> origins;
    std::vector<std::future<test::ParsedResponse>> pages;
    // Six different unknown origins are requested at once, two more than the bound of open
    // questions.
    for (int i = 1; i <= 6; ++i) {
        origins.push_back("https://page" + std::to_string(i) + ".example");
        pages.push_back(service.get("/printers", origins.back()));
    }
    // Four questions (the bound) are shown; the two other pages are refused
    // at once, saying why.
    ASSERT_TRUE(
        test::waitUntil([&] { return questionsAbout(service.desktop(), origins) == 4; }, 30s))
        << service.desktop().notifyCalls();
    std::vector<std::size_t> waiting;
    int refused = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // A page with a question shown is kept for the clicks below; every other page must already
        // have been refused.
        if (service.desktop().notifyCalls().find(origins[i] + " ") != std::string::npos) {
            waiting.push_back(i);
            continue;
        }
        ASSERT_EQ(pages[i].wait_for(30s), std::future_status::ready);
        const auto response = pages[i].get();
        EXPECT_EQ(response.status, 403);
        EXPECT_NE(response.body.find("too many web pages are waiting for your answer"),
                  std::string::npos)
            << response.body;
        ++refused;
    }
    EXPECT_EQ(refused, 2);
    // A program and an allowed page get their answers while the four
    // questions still wait: more requests than there are handler threads.
    for (int round = 0; round < 3; ++round) {
        auto program = service.get("/printers", std::nullopt);
        auto allowed = service.get("/printers", "https://allowed.example");
        ASSERT_EQ(program.wait_for(60s), std::future_status::ready);
        ASSERT_EQ(allowed.wait_for(60s), std::future_status::ready);
        // Only a refusal by the origin check is excluded; the exact status of /printers is not
        // what is tested here.
        EXPECT_NE(program.get().status, 403);
        EXPECT_NE(allowed.get().status, 403);
    }
    // A zero wait only looks: the four questioned pages must still be pending after all that
    // traffic.
    for (std::size_t i : waiting) {
        EXPECT_EQ(pages[i].wait_for(0s), std::future_status::timeout) << origins[i];
    }
    // Each answer completes its own page.
    for (unsigned id = 1; id <= 4; ++id) {
        service.desktop().click(id, "no");
    }
    for (std::size_t i : waiting) {
        ASSERT_EQ(pages[i].wait_for(30s), std::future_status::ready) << origins[i];
        EXPECT_EQ(pages[i].get().status, 403);
    }
}

}  // namespace
}  // namespace tessaly
