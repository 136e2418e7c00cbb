/*
 * Tests a sweeper that deletes old files from a job folder. The static `sweep(folder, maxAge)`
 * deletes once and returns how many files it removed. Constructing a `JobFolderSweeper` sweeps at
 * once and then again every interval. Each test backdates files with `agedFile` and then checks
 * which ones survive.
 */
#include "submit/job-folder-sweeper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// Writes a file last modified `age` ago.
std::string agedFile(const std::string& path, std::chrono::seconds age) {
    // Both the access and modification times are set to `then`; for an age of 2h that is the
    // current time minus 7200 seconds.
    test::writeFile(path, "label");
    const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(age.count());
    timespec times[2] = {{then, 0}, {then, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
}

// Of the seven entries only `old` and `partial` (a dot file counts too) are over an hour old and
// directly in the folder, so sweep returns 2; the nested file, the fresh one and the symlink stay,
// and so does the symlink's old target.
TEST(JobFolderSweeper, RemovesOnlyOldOrdinaryFilesInTheFolderItself) {
    test::TempDir outside;
    test::TempDir jobs;
    const auto old = agedFile(jobs.file("1b4e-label.png"), 2h);
    const auto partial = agedFile(jobs.file(".1b4e.partAbc123"), 2h);
    const auto fresh = agedFile(jobs.file("9f00-label.png"), 10min);
    const auto elsewhere = agedFile(outside.file("mine.pdf"), 2h);
    fs::create_directory(jobs.file("sub"));
    const auto nested = agedFile(jobs.file("sub/old.png"), 2h);
    fs::create_symlink(elsewhere, jobs.file("link-to-mine.pdf"));

    EXPECT_EQ(JobFolderSweeper::sweep(jobs.path(), 1h), 2u);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(nested));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::is_symlink(jobs.file("link-to-mine.pdf")));
}

// A folder that is itself a directory symlink is not followed, so the old file it points to stays;
// a folder that does not exist gives 0 rather than an error.
TEST(JobFolderSweeper, AFolderThatIsALinkOrMissingIsLeftAlone) {
    test::TempDir outside;
    const auto elsewhere = agedFile(outside.file("mine.pdf"), 2h);
    test::TempDir parent;
    fs::create_directory_symlink(outside.path(), parent.file("jobs"));
    EXPECT_EQ(JobFolderSweeper::sweep(parent.file("jobs"), 1h), 0u);
    EXPECT_EQ(JobFolderSweeper::sweep(parent.file("missing"), 1h), 0u);
    EXPECT_TRUE(fs::exists(elsewhere));
}

// The first sweep happens inside the constructor: `before` is already gone without any wait.
// `later` is only caught by a periodic pass, which with a 20 ms interval should come well within
// the 30 s limit.
TEST(JobFolderSweeper, SweepsAtStartAndThenPeriodically) {
    test::TempDir jobs;
    const auto before = agedFile(jobs.file("before.png"), 2h);
    JobFolderSweeper sweeper(jobs.path(), 1h, 20ms);
    EXPECT_FALSE(fs::exists(before));
    const auto later = agedFile(jobs.file("later.png"), 2h);
    const auto fresh = agedFile(jobs.file("fresh.png"), 0s);
    EXPECT_TRUE(test::waitUntil([&] { return !fs::exists(later); }, 30s));
    EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace
}  // namespace tessaly
