// TESSALY_ALLOWED_ORIGINS=ask against a desktop: a private session bus with
// python3-dbusmock's notification daemon, whose buttons the test clicks.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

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
    std::string text;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        text += buffer;
    }
    return text;
}

/// A session bus of the test's own with the mock notification daemon on it.
class MockDesktop {
  public:
    explicit MockDesktop(const std::string& folder) {
        const std::string line = output(
            "dbus-daemon --session --fork --print-address=1 --print-pid=1 "
            "--address=unix:path=" +
            folder + "/bus");
        const auto newline = line.find('\n');
        address_ = line.substr(0, newline);
        daemon_ = std::stoi(line.substr(newline + 1));
        mock_ = fork();
        if (mock_ == 0) {
            setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
            execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--session", "-t",
                  "notification_daemon", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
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
        return call("-m org.freedesktop.Notifications.GetServerInformation").find("(") == 0;
    }
    /// Clicks the button `action` of notification `id`.
    void click(unsigned id, const std::string& action) const {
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
    ASSERT_TRUE(test::waitUntil([&] { return desktop.ready(); }, 30s)) << desktop.notifyCalls();

    auto identity = test::writePKCS12(folder.file("id.p12"));
    auto environment = test::serviceEnvironment(folder.path(), identity);
    environment["TESSALY_ALLOWED_ORIGINS"] = "ask";
    environment["XDG_CONFIG_HOME"] = folder.file("config");
    environment["DBUS_SESSION_BUS_ADDRESS"] = desktop.address();
    test::TessalyProcess service(environment);
    const uint16_t port = service.waitUntilServing();

    const std::string origin = "https://shop.example";
    auto answer = std::async(std::launch::async, [&] {
        return test::request(port, "GET", "/health", {{"Origin", origin}});
    });
    // The question names the page; the request waits for the click.
    ASSERT_TRUE(test::waitUntil(
        [&] { return desktop.notifyCalls().find(origin) != std::string::npos; }, 30s))
        << desktop.notifyCalls();
    EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout);
    desktop.click(1, GetParam().action);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto response = answer.get();
    EXPECT_EQ(response.status, GetParam().status);

    // Remembered: the next request is answered without a question.
    EXPECT_EQ(OriginsStore(folder.file("config/tessaly/origins.json")).lookup(origin),
              GetParam().remembered);
    EXPECT_EQ(test::request(port, "GET", "/health", {{"Origin", origin}}).status,
              GetParam().status);
    const std::string calls = desktop.notifyCalls();
    EXPECT_EQ(calls.find(origin), calls.rfind(origin)) << calls;
}

INSTANTIATE_TEST_SUITE_P(Cases, OriginAskTest,
                         testing::Values(ClickCase{"allow", "yes", 200, true},
                                         ClickCase{"deny", "no", 403, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
