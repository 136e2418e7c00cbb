// The built service run as an ordinary user, as a per-user service runs:
// the scheduler keeps queue PPDs root:lp 0640, so the service must ask the
// scheduler for them, over the local socket or over TCP from "another host"
// with no queue PPD folder at all.
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"

namespace tessaly {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The account the service runs as. The suite runs only when this account exists and the tests run
// as root.
constexpr const char* kUser = "nobody";

// Shared by the whole suite. It stays null when the preconditions fail, and SetUp skips on that.
test::SandboxScheduler* scheduler = nullptr;

// Reads a PPD by name from the fixture folder under TESSALY_SOURCE_DIR.
std::string fixture(const std::string& name) {
    return test::readFile(std::string(TESSALY_SOURCE_DIR) + "/tests/ppd/fixtures/" + name);
}

/// Hands a folder and everything in it to `user`.
void giveTo(const std::string& folder, const passwd& user) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // lchown changes links themselves rather than their targets. A fatal assertion here
        // returns from giveTo only, not from the calling test.
        ASSERT_EQ(::lchown(entry.path().c_str(), user.pw_uid, user.pw_gid), 0) << entry.path();
    }
    // The recursive iterator does not yield the root folder itself, so the folder needs its own
    // chown.
    ASSERT_EQ(::chown(folder.c_str(), user.pw_uid, user.pw_gid), 0) << folder;
}

class UnprivilegedServiceTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || ::getpwnam(kUser) == nullptr) {
            return;
        }
        test::SandboxOptions options;
        // TCP lets the second test reach the scheduler by host and port, as a remote client would.
        options.tcp = true;
        options.adminOnly = true;
        scheduler = new test::SandboxScheduler(options);
        // Shelf's PPD carries 300 dpi and darkness "13", which the first test expects back from
        // GetDpi and GetPrintParams.
        test::PPDFixture shelf;
        shelf.defaultResolution = 300;
        shelf.defaultDarkness = "13";
        scheduler->addQueue("Shelf", "file:///dev/null", test::labelPrinterPPD(shelf));
        // The tests expect these fixture queues to report 300 dpi too, and Latin to report
        // darkness 14.
        scheduler->addQueue("Latin", "file:///dev/null", fixture("latin1-label.ppd"));
        scheduler->addQueue("Filtered", "file:///dev/null", fixture("filter-resolution-label.ppd"));
    }
    static void TearDownTestSuite() {
        // Also reached when setup returned early; deleting a null pointer does nothing.
        delete scheduler;
        scheduler = nullptr;
    }

    void SetUp() override {
        if (scheduler == nullptr) {
            GTEST_SKIP() << "needs root and the user " << kUser << " to run the service as them";
        }
    }

    /// The service as `kUser`, with its folders and identity its own.
    std::unique_ptr<test::TessalyProcess> start(const std::string& cupsServer,
                                                const std::string& cupsServerRoot) {
        const passwd* user = ::getpwnam(kUser);
        const std::string home = dir_.file("home");
        // The identity and home are written before giveTo runs, so they too end up owned by the
        // user.
        const auto identity = test::writePKCS12(dir_.file("home/id.p12"));
        auto environment = test::serviceEnvironment(home, identity);
        environment["CUPS_SERVER"] = cupsServer;
        environment["CUPS_SERVERROOT"] = cupsServerRoot;
        environment["TESSALY_DRIVER_DIR"] = dir_.file("no-driver");
        environment["TESSALY_PRINT_PARAMS_MODE"] = "queue";
        // Only dir_ is handed over. launcher_ stays owned by the test process, so the wrapper
        // written next keeps its owner.
        giveTo(dir_.path(), *user);
        const std::string wrapper = launcher_.file("as-user");
        // setpriv switches the real and effective user and group and clears supplementary groups.
        // Without that, an inherited group such as lp could read the 0640 PPDs directly.
        test::writeFile(wrapper, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" + std::string(kUser) +
                                     " --regid=" + std::to_string(user->pw_gid) +
                                     " --clear-groups -- " + TESSALY_BINARY_PATH + "\n");
        ::chmod(wrapper.c_str(), 0755);
        auto process = std::make_unique<test::TessalyProcess>(environment, wrapper);
        // Failure is non-fatal here and returns null; each test asserts on that null.
        if (!process->waitUntilReady()) {
            ADD_FAILURE() << "service did not start: " << process->standardError();
            return nullptr;
        }
        return process;
    }

    /// One request from the service's own account, the only one it answers:
    /// a socket belongs to the file-system user of the thread that makes it.
    static test::ParsedResponse requestAsUser(
        const test::TessalyProcess& service, const std::string& method, const std::string& target,
        const std::map<std::string, std::string>& headers = {}, const std::string& body = "") {
        struct AsUser {
            // self is initialized before the constructor body runs, so it captures the original
            // user. The destructor restores it even if the request throws.
            const uid_t self = ::geteuid();
            explicit AsUser(uid_t user) { ::setfsuid(user); }
            ~AsUser() { ::setfsuid(self); }
        } asUser(::getpwnam(kUser)->pw_uid);
        return test::request(service.port(), method, target, headers, body);
    }

    static json get(const test::TessalyProcess& service, const std::string& target) {
        return requestAsUser(service, "GET", target).json();
    }

    test::TempDir dir_{"tessaly-user"};
    test::TempDir launcher_{"tessaly-launcher"};
};

TEST_F(UnprivilegedServiceTest, QueuePPDsAreTheSchedulersToGive) {
    // As Debian's scheduler keeps them: this user cannot read the folder.
    struct stat info {};
    // Masking with 07777 drops the file-type bits, so the mode must be exactly 0640, owned by root
    // with group lp.
    ASSERT_EQ(::stat(scheduler->ppdPath("Shelf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, ::getgrnam("lp")->gr_gid);

    // The local socket path serves as CUPS_SERVER, with the scheduler's real server root.
    auto service = start(scheduler->socketPath(), scheduler->serverRoot());
    ASSERT_NE(service, nullptr);
    for (const char* queue : {"Shelf", "Latin", "Filtered"}) {
        EXPECT_EQ(get(*service, std::string("/api/GetDpi?printerName=") + queue)["data"], 300)
            << queue;
    }
    // The queue's own defaults, not the built-in ones.
    EXPECT_EQ(get(*service, "/api/GetPrintParams?printerName=Shelf")["data"]["printDarkness"], 13);
    EXPECT_EQ(get(*service, "/api/GetPrintParams?printerName=Latin")["data"]["printDarkness"], 14);
    // The logged path is the scheduler's HTTP URL, showing the PPD was fetched from the scheduler
    // rather than read from disk.
    EXPECT_NE(service->standardOutput().find("path=http://localhost:631/printers/Shelf.ppd"),
              std::string::npos)
        << service->standardOutput();

    // Writing queue defaults needs the scheduler's admin rights, which this user lacks.
    const json refused = requestAsUser(*service, "POST", "/api/SetPrintParams",
                                       {{"Content-Type", "application/json"}},
                                       R"({"printerName": "Shelf", "printDarkness": 12})")
                             .json();
    // The service answers 4000 and passes on the lpadmin refusal text.
    EXPECT_EQ(refused["status"], 4000) << refused;
    EXPECT_EQ(refused["message"],
              "lpadmin needs print-admin rights: lpadmin: Forbidden (OSStatus 1)")
        << refused;
}

TEST_F(UnprivilegedServiceTest, SchedulerOnAnotherHostWithoutAFolder) {
    // An empty server root has no PPD folder, so the scheduler over TCP is the only source.
    fs::create_directories(dir_.file("empty-server-root"));
    auto service = start(scheduler->tcpServer(), dir_.file("empty-server-root"));
    ASSERT_NE(service, nullptr);
    for (const char* queue : {"Shelf", "Latin", "Filtered"}) {
        EXPECT_EQ(get(*service, std::string("/api/GetDpi?printerName=") + queue)["data"], 300)
            << queue;
    }
    // The fetch URL is built from the TCP host and port, not localhost:631.
    EXPECT_NE(service->standardOutput().find("path=http://" + scheduler->tcpServer() +
                                             "/printers/Latin.ppd"),
              std::string::npos)
        << service->standardOutput();
}

}  // namespace
}  // namespace tessaly
