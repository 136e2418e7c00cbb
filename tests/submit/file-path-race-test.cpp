// Another account that can write inside a file-path root swaps a folder there
// for a link to the user's private files, over and over, while the user
// prints files from that folder: no print ever carries a file from outside
// the root.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/service-error.h"
#include "submit/file-store.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"

extern char** environ;

namespace tessaly {
namespace {

namespace fs = std::filesystem;

/// The account playing the neighbour: nobody, which Debian always has.
constexpr uid_t neighbour = 65534;

/// A shell loop run as the neighbour until the test ends it.
class NeighbourLoop {
  public:
    explicit NeighbourLoop(const std::string& script) {
        const std::string uid = std::to_string(neighbour);
        const std::string reuid = "--reuid=" + uid;
        const std::string regid = "--regid=" + uid;
        std::vector<const char*> arguments = {"setpriv",        reuid.c_str(), regid.c_str(),
                                              "--clear-groups", "sh",          "-c",
                                              script.c_str(),   nullptr};
        if (::posix_spawnp(&pid_, "setpriv", nullptr, nullptr,
                           const_cast<char* const*>(arguments.data()), environ) != 0) {
            pid_ = -1;
        }
    }
    ~NeighbourLoop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    NeighbourLoop(const NeighbourLoop&) = delete;
    NeighbourLoop& operator=(const NeighbourLoop&) = delete;

    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

TEST(FilePathRace, AFolderSwappedForALinkNeverPrintsAFileFromOutsideTheRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second account (setpriv)";
    }
    test::TempDir folder("tessaly-path-race");
    fs::permissions(folder.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    // The user's private file, and the root holding a folder the neighbour may change.
    const std::string home = folder.file("home");
    fs::create_directories(home + "/labels");
    test::writeFile(home + "/labels/label.pdf", "SECRET from the user's home");
    fs::permissions(home, fs::perms::owner_all);
    const std::string root = folder.file("root");
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::string shared = root + "/shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), neighbour, neighbour), 0);

    // The neighbour's folder inside the root, and the link it swaps in for it
    // as fast as it can: at any moment "current" is one or the other.
    NeighbourLoop swapping("cd " + shared +
                           " && mkdir real && echo inside > real/label.pdf && "
                           "ln -s " +
                           home +
                           "/labels link && : > ready && "
                           "while :; do mv -T real current; mv -T current real; "
                           "mv -T link current; mv -T current link; done");
    ASSERT_TRUE(swapping.started());
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(shared + "/ready"); }));

    test::TempDir jobs("tessaly-path-race-jobs");
    const FileStore store(true, jobs.path(), {root});
    PrintJobRequest request;
    request.printerID = "P";
    request.filePath = shared + "/current/label.pdf";
    // Tries go on until each side of the swap has been met often, within a bound.
    constexpr int enough = 100;
    constexpr int maxTries = 200000;
    int printed = 0;
    int refused = 0;
    int tries = 0;
    for (int attempt = 0; attempt < maxTries && (printed < enough || refused < enough);
         ++attempt, ++tries) {
        try {
            const StoredPrintFile file = store.store(request);
            // What reached the job folder is what would print.
            EXPECT_EQ(test::readFile(file.path), "inside\n") << "attempt " << attempt;
            store.discard(file.path);
            ++printed;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.message(), "file not available for printing: " + *request.filePath);
            ++refused;
        }
    }
    // Both sides of the swap were met: the folder printed, the link refused.
    EXPECT_GE(printed, enough);
    EXPECT_GE(refused, enough);
    std::cout << "filePath race: " << printed << " printed from inside, " << refused
              << " refused, 0 from outside in " << tries << " tries\n";
}

}  // namespace
}  // namespace tessaly
