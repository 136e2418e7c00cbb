// Another account on the computer plants links and folders at the shared
// paths before the service starts: the service still starts, writes nothing
// through them and keeps its own files private. The same account calling
// the service is refused on every route, before TLS, while the user's own
// programs are answered.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

/// The account playing the neighbour: nobody, which Debian always has.
constexpr uid_t neighbour = 65534;

/// Runs a shell command as the neighbour; true when it succeeded.
bool asNeighbour(const std::string& command) {
    const std::string line = "setpriv --reuid=" + std::to_string(neighbour) +
                             " --regid=" + std::to_string(neighbour) + " --clear-groups sh -c '" +
                             command + "'";
    return std::system(line.c_str()) == 0;
}

/// What `command` prints on standard output.
std::string outputOf(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, count);
        }
        ::pclose(pipe);
    }
    return output;
}

/// curl's command for one request; it prints the HTTP status, "000" when no
/// answer came.
std::string curlCommand(const std::string& method, const std::string& url) {
    return "curl --insecure --silent --max-time 20 --output /dev/null --write-out '%{http_code}' "
           "--request " +
           method + " " + url;
}

/// The HTTP status one request got as `account` (the neighbour or, empty,
/// the test's own account).
std::string statusAs(bool neighbourAccount, const std::string& method, const std::string& url) {
    const std::string command = curlCommand(method, url);
    if (!neighbourAccount) {
        return outputOf(command);
    }
    return outputOf("setpriv --reuid=" + std::to_string(neighbour) +
                    " --regid=" + std::to_string(neighbour) + " --clear-groups " + command);
}

TEST(HostileNeighbour, PlantedLinksAndFoldersAreNeitherUsedNorFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second account (setpriv)";
    }
    test::TempDir folder("tessaly-neighbour");
    // The neighbour may pass through the test's folder, as through /.
    fs::permissions(folder.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    // A shared temporary folder, as /tmp is.
    const std::string shared = folder.file("shared");
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string home = folder.file("home");
    fs::create_directories(home);
    fs::permissions(home, fs::perms::all);  // so the neighbour can aim links into it
    const std::string uid = std::to_string(::geteuid());

    // The old shared job folder, the per-user name and the log, all taken first.
    ASSERT_TRUE(asNeighbour("mkdir -m 777 " + shared + "/tessaly " + shared + "/theirs && " +
                            "ln -s " + shared + "/theirs " + shared + "/tessaly-" + uid +
                            " && ln -s " + home + "/.bashrc " + shared + "/tessaly.out.log"));

    auto identity = test::writePKCS12(folder.file("id.p12"));
    auto environment = test::serviceEnvironment(folder.path(), identity);
    environment["HOME"] = home;
    environment["TMPDIR"] = shared;
    environment["TESSALY_STDOUT_LOG_PATH"] = shared + "/tessaly.out.log";
    test::TessalyProcess service(environment);
    ASSERT_TRUE(service.waitUntilReady().has_value()) << service.standardError();

    // Nothing written through the links or into the neighbour's folders.
    EXPECT_FALSE(fs::exists(home + "/.bashrc"));
    EXPECT_TRUE(fs::is_empty(shared + "/theirs"));
    EXPECT_TRUE(fs::is_empty(shared + "/tessaly"));
    // The first event after start-up finds the dangling link and refuses it
    // (the link's own refusal, or the kernel's for links in sticky folders).
    const std::string refusal =
        "tessaly failed to recover stdout log at " + shared + "/tessaly.out.log: ";
    EXPECT_TRUE(test::waitUntil([&] {
        return service.standardError().find(refusal) != std::string::npos;
    })) << service.standardError();

    // Its own job folder: a fresh private one beside the taken name.
    std::string jobs;
    for (const auto& entry : fs::directory_iterator(shared)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tessaly-" + uid + "-", 0) == 0) {
            jobs = entry.path().string() + "/jobs";
        }
    }
    ASSERT_FALSE(jobs.empty());
    for (const std::string& path : {jobs, fs::path(jobs).parent_path().string()}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
        EXPECT_EQ(info.st_uid, ::geteuid()) << path;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
}

struct Route {
    const char* method;
    const char* path;
};

// Every route the service has, the cheap ones and those that act for the user.
constexpr Route everyRoute[] = {
    {"GET", "/health"},
    {"OPTIONS", "/print"},
    {"GET", "/printers"},
    {"POST", "/print"},
    {"GET", "/local/ServerInfo"},
    {"GET", "/api/GetPrinters"},
    {"GET", "/api/GetWeight?printerName=Label"},
    {"GET", "/api/GetDpi?printerName=Label"},
    {"GET", "/api/GetPrintParams?printerName=Label"},
    {"POST", "/api/SetPrintParams"},
    {"POST", "/api/printImage"},
    {"GET", "/jobs"},
    {"GET", "/jobs/1"},
    {"DELETE", "/jobs/1"},
    {"GET", "/api/GetJob?jobID=1"},
    {"POST", "/api/CancelJob"},
    {"GET", "/no-such-route"},
};

struct Listener {
    const char* host;
    const char* urlHost;
};

// The IPv4 and IPv6 loopback: the kernel reports both kinds of socket.
constexpr Listener listeners[] = {
    {"127.0.0.1", "127.0.0.1"},
    {"::1", "[::1]"},
};

TEST(HostileNeighbour, AnotherAccountIsRefusedOnEveryRouteAndTheUserIsAnswered) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second account (setpriv)";
    }
    ASSERT_NE(::geteuid(), neighbour);
    for (const Listener& listener : listeners) {
        SCOPED_TRACE(listener.host);
        test::TempDir folder("tessaly-neighbour");
        auto identity = test::writePKCS12(folder.file("id.p12"));
        auto environment = test::serviceEnvironment(folder.path(), identity);
        environment["TESSALY_HOST"] = listener.host;
        // ::1 is no loopback name to the start-up rule; this does not let
        // other accounts in.
        environment["TESSALY_ALLOW_REMOTE"] = "1";
        test::TessalyProcess service(environment);
        const auto port = service.waitUntilReady();
        ASSERT_TRUE(port.has_value()) << service.standardError();
        const std::string base =
            std::string("https://") + listener.urlHost + ":" + std::to_string(*port);

        for (const Route& route : everyRoute) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path);
            const std::string url = base + route.path;
            // The neighbour's connection is closed before TLS: no answer at all.
            EXPECT_EQ(statusAs(true, route.method, url), "000");
            // The user's own program gets an HTTP answer, whatever the route says.
            const std::string own = statusAs(false, route.method, url);
            EXPECT_EQ(own.size(), 3u) << own;
            EXPECT_NE(own, "000");
        }
        // One plain line per refused connection (one per route), naming the account.
        const std::string refusal = "[warning] http: connection refused peer=";
        const auto refusals = [&] {
            const std::string output = service.standardOutput();
            std::size_t count = 0;
            for (auto at = output.find(refusal); at != std::string::npos;
                 at = output.find(refusal, at + 1)) {
                const std::string line = output.substr(at, output.find('\n', at) - at);
                EXPECT_NE(
                    line.find(" reason=another account (uid " + std::to_string(neighbour) + ")"),
                    std::string::npos)
                    << line;
                ++count;
            }
            return count;
        };
        EXPECT_EQ(refusals(), std::size(everyRoute)) << service.standardOutput();
    }
}

}  // namespace
}  // namespace tessaly
