// Another account on the computer plants links and folders at the shared
// paths before the service starts: the service still starts, writes nothing
// through them and keeps its own files private.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace tessaly
