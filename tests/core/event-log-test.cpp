#include "core/event-log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(BridgeLoggerTest, HistoryKeepsTheNewestEntriesNumberedFromOne) {
    TempDir folder;
    EventLog logger(300, folder.file("out.log"));
    logger.info("http", "first");
    ASSERT_EQ(logger.entries().front().id, 1);

    for (int i = 2; i <= 301; ++i) {
        logger.info("http", "event " + std::to_string(i));
    }
    auto entries = logger.entries();
    ASSERT_EQ(entries.size(), 300u);
    EXPECT_EQ(entries.front().id, 2);
    EXPECT_EQ(entries.front().message, "event 2");
    EXPECT_EQ(entries.back().id, 301);
}

struct DetailsCase {
    const char* name;
    LogDetails details;
    std::string text;
};

class DetailsTextTest : public testing::TestWithParam<DetailsCase> {};

TEST_P(DetailsTextTest, RendersSortedPairs) {
    EXPECT_EQ(EventLog::detailsText(GetParam().details), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailsTextTest,
    testing::Values(DetailsCase{"empty", {}, ""},
                    DetailsCase{"sortedByKey", {{"b", "2"}, {"a", "1"}}, "a=1 b=2"},
                    // Whole pairs are sorted: "-" (0x2D) comes before "=" (0x3D).
                    DetailsCase{"wholePairOrder", {{"a", "x"}, {"a-b", "y"}}, "a-b=y a=x"},
                    DetailsCase{"nothingEscaped", {{"error", "a b=c"}}, "error=a b=c"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
    const char* text;
    std::optional<EventLog::Level> level;
};

TEST(BridgeLoggerTest, LevelFromTextMatchesExactly) {
    const LevelCase cases[] = {
        {"info", EventLog::Level::info},   {"warning", EventLog::Level::warning},
        {"error", EventLog::Level::error}, {"Info", std::nullopt},
        {"debug", std::nullopt},           {"", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(EventLog::levelFromText(c.text), c.level) << c.text;
    }
}

// With no file at the path from the start, every line goes to the recreated
// file too, which makes the line format visible.
TEST(BridgeLoggerTest, WritesOneWholeLinePerEvent) {
    TempDir folder;
    std::string path = folder.file("logs/out.log");
    EventLog logger(300, path);
    logger.warning("http", "unauthorized request", {{"path", "/print"}});
    logger.info("http", "listener ready");
    logger.error("plugin", "two", {{"b", "2"}, {"a", "1"}});

    EXPECT_EQ(readFile(path),
              "[warning] http: unauthorized request path=/print\n"
              "[info] http: listener ready\n"
              "[error] plugin: two a=1 b=2\n");
    // Only the user may read what requests put there.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Text from requests (paths, printer names, errors) can never start a line of
// its own or reach the terminal as a control sequence.
TEST(BridgeLoggerTest, ControlCharactersInAnyPartAreEscaped) {
    TempDir folder;
    std::string path = folder.file("out.log");
    EventLog logger(300, path);
    logger.info("http", "request received",
                {{"path", "/x\n[error] http: forged\r\x1b[2J\t\x7f"},
                 {"name\nkey", "caf\xC3\xA9 \xC2\x85 \xE2\x80\xA8 \xFF"}});
    logger.error("a\nb", "two\nlines");

    EXPECT_EQ(readFile(path),
              "[info] http: request received "
              "name\\nkey=caf\xC3\xA9 \\u0085 \\u2028 \xFF "
              "path=/x\\n[error] http: forged\\r\\x1b[2J\\t\\x7f\n"
              "[error] a\\nb: two\\nlines\n");
    EXPECT_EQ(logger.entries().back().message, "two\\nlines");
}

// The eight-bit C1 controls (0x9B is a terminal's one-byte ESC [) never reach
// the log as they came, as lone bytes or as UTF-8 code points U+0080-U+009F;
// bytes that are neither stay as they were.
TEST(BridgeLoggerTest, C1ControlsAsBytesAndAsCodePointsAreEscaped) {
    struct Case {
        std::string sent;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"/x\x9b"
         "31m",
         "/x\\x9b31m"},
        {"\x80", "\\x80"},
        {"\x9f", "\\x9f"},
        {"\xE2\x9b", "\xE2\\x9b"},  // a sequence cut short before a C1 byte
        {"\xC2\x9b", "\\u009b"},    // U+009B as UTF-8
        {"\xC2\x80", "\\u0080"},
        {"\xC2\x9f", "\\u009f"},
        {"\xA0 \xFF \xC2\xA0", "\xA0 \xFF \xC2\xA0"},  // no control: kept
    };
    for (const Case& c : cases) {
        TempDir folder;
        const std::string path = folder.file("out.log");
        EventLog logger(300, path);
        logger.info("http", c.sent, {{"path", c.sent}});
        EXPECT_EQ(readFile(path), "[info] http: " + c.logged + " path=" + c.logged + "\n")
            << c.logged;
        EXPECT_EQ(logger.entries().back().message, c.logged);
    }
}

TEST(BridgeLoggerTest, LeavesAnExistingStdoutLogAlone) {
    TempDir folder;
    std::string path = test::writeFile(folder.file("out.log"), "written by the redirection\n");
    EventLog logger(300, path);
    logger.info("http", "request received");
    EXPECT_EQ(readFile(path), "written by the redirection\n");
}

TEST(BridgeLoggerTest, RecreatesADeletedStdoutLogAndKeepsAppending) {
    TempDir folder;
    std::string path = test::writeFile(folder.file("logs/out.log"), "");
    EventLog logger(300, path);
    logger.info("http", "before");

    fs::remove_all(folder.file("logs"));
    logger.info("http", "after one");
    logger.info("http", "after two");
    EXPECT_EQ(readFile(path), "[info] http: after one\n[info] http: after two\n");

    // Deleted again: recovery goes on with a fresh file.
    fs::remove(path);
    logger.info("http", "after three");
    EXPECT_EQ(readFile(path), "[info] http: after three\n");
}

TEST(BridgeLoggerTest, ReportsEachLineThatCannotBeRecoveredAndGoesOn) {
    TempDir folder;
    // A regular file where a folder would have to be created.
    test::writeFile(folder.file("blocker"), "");
    std::string path = folder.file("blocker/logs/out.log");
    EventLog logger(300, path);

    testing::internal::CaptureStderr();
    logger.info("http", "one");
    logger.info("http", "two");
    std::string errors = testing::internal::GetCapturedStderr();

    std::string expected =
        "tessaly failed to recover stdout log at " + path + ": Not a directory\n";
    EXPECT_EQ(errors, expected + expected);
    EXPECT_EQ(logger.entries().size(), 2u);
}

TEST(BridgeLoggerTest, DoesNotWriteToAFileOfAnotherAccount) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another account";
    }
    TempDir folder;
    std::string path = folder.file("out.log");
    EventLog logger(300, path);
    logger.info("http", "recovering");  // no file: recovery starts
    fs::remove(path);
    test::writeFile(path, "theirs\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

    testing::internal::CaptureStderr();
    logger.info("http", "private");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tessaly failed to recover stdout log at " + path +
                  ": the file belongs to another account\n");
    EXPECT_EQ(readFile(path), "theirs\n");
}

TEST(BridgeLoggerTest, DoesNotWriteThroughASymbolicLinkPlantedAtThePath) {
    TempDir folder;
    std::string path = folder.file("out.log");
    EventLog logger(300, path);
    logger.info("http", "recovering");  // no file: recovery starts
    std::string victim = test::writeFile(folder.file("victim"), "keep\n");
    fs::remove(path);
    fs::create_symlink(victim, path);

    testing::internal::CaptureStderr();
    logger.info("http", "next");
    std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(readFile(victim), "keep\n");
    EXPECT_NE(errors.find("tessaly failed to recover stdout log at " + path), std::string::npos);
}

// What stands at the stdout log path when the first event is logged.
struct StandingCase {
    const char* name;
    bool linkToLiveFile;    // a link whose target exists
    bool danglingLink;      // a link whose target does not exist
    bool recovers;          // the event starts recovery
    std::string fileAfter;  // what the path then reads as ("" when nothing is readable)
};

TEST(BridgeLoggerTest, ExistenceFollowsLinksButTheWriteNeverDoes) {
    const StandingCase cases[] = {
        {"regular file", false, false, false, "kept\n"},
        {"link to a live file", true, false, false, "kept\n"},
        // Recovery starts, but the link is refused: each line is reported on
        // standard error and the link's target is never created.
        {"dangling link", false, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string path = folder.file("out.log");
        const std::string target = folder.file("target.log");
        if (c.linkToLiveFile) {
            test::writeFile(target, "kept\n");
            fs::create_symlink(target, path);
        } else if (c.danglingLink) {
            fs::create_symlink(target, path);
        } else {
            test::writeFile(path, "kept\n");
        }
        EventLog logger(300, path);

        testing::internal::CaptureStderr();
        logger.info("http", "event");
        const std::string errors = testing::internal::GetCapturedStderr();

        EXPECT_EQ(errors.empty(), !c.recovers) << errors;
        if (c.recovers) {
            EXPECT_EQ(errors, "tessaly failed to recover stdout log at " + path +
                                  ": a symbolic link stands at the path; it is not followed\n");
            EXPECT_FALSE(fs::exists(target));
            // Once the link is gone, the next event recreates the file.
            fs::remove(path);
            logger.info("http", "after the link");
            EXPECT_EQ(readFile(path), "[info] http: after the link\n");
        } else {
            EXPECT_EQ(readFile(path), c.fileAfter);
        }
    }
}

TEST(BridgeLoggerTest, ConcurrentAppendsKeepLinesWholeAndIdsUnique) {
    TempDir folder;
    std::string path = folder.file("out.log");
    EventLog logger(1000, path);
    constexpr int threads = 4;
    constexpr int perThread = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&logger, t] {
            for (int i = 0; i < perThread; ++i) {
                logger.info("http", "event",
                            {{"thread", std::to_string(t)}, {"i", std::to_string(i)}});
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }

    auto lines = linesOf(readFile(path));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    std::regex shape(R"(\[info\] http: event i=\d+ thread=\d)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    std::set<int64_t> ids;
    for (const auto& entry : logger.entries()) {
        ids.insert(entry.id);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(*ids.rbegin(), threads * perThread);
}

}  // namespace
}  // namespace tessaly
