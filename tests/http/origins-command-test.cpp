/*
 * Tests for the origins command and the store it writes to. `runOriginsCommand` is driven through
 * `run` with string streams and an explicit file path, and `OriginsStore` then reads that same
 * file back. The command and the store share nothing but the file, so each step sees what earlier
 * steps left there. The store holds an allow or deny answer per origin and a separate raw list,
 * and it ignores any file that others may write, that another account owns, or that is not an
 * ordinary file.
 */
#include "http/origins-command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/origins-store.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Exit status plus everything one command run wrote to standard output and standard error.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Fresh streams on each call, so each step's text is compared alone; passing the path means every
// call in a test works on the same temporary file.
Outcome run(const std::vector<std::string>& arguments, const std::string& path) {
    std::ostringstream out, err;
    const int status = runOriginsCommand(arguments, out, err, path);
    return {status, out.str(), err.str()};
}

TEST(OriginsCommandTest, AllowDenyListAndForget) {
    test::TempDir folder;
    const std::string path = folder.file("config/tessaly/origins.json");
    struct Step {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const std::string usage =
        "usage: tessaly origins list | allow ORIGIN [--raw] | deny ORIGIN | forget ORIGIN\n"
        "  ORIGIN is a web page's scheme, host and port, e.g. https://shop.example\n"
        "  --raw also lets the page send printer commands that reconfigure a printer\n";
    // Status 0 is success, 1 is forgetting an origin that was never remembered, and 2 is bad
    // arguments, always followed by the usage text. In list output "deny" is padded with a second
    // space so origins line up under "allow".
    const Step steps[] = {
        {{"list"}, 0, "", ""},
        {{"allow", "HTTPS://Shop.Example:443"},
         0,
         "allowed https://shop.example (" + path + ")\n",
         ""},
        {{"deny", "http://localhost:5173"}, 0, "denied http://localhost:5173 (" + path + ")\n", ""},
        {{"list"}, 0, "deny  http://localhost:5173\nallow https://shop.example\n", ""},
        {{"deny", "https://shop.example"}, 0, "denied https://shop.example (" + path + ")\n", ""},
        {{"forget", "http://localhost:5173"}, 0, "forgot http://localhost:5173\n", ""},
        {{"forget", "http://localhost:5173"}, 1, "", "http://localhost:5173 was not remembered\n"},
        {{"list"}, 0, "deny  https://shop.example\n", ""},
        {{"allow", "shop.example"}, 2, "", "not an origin: shop.example\n" + usage},
        {{"allow"}, 2, "", usage},
        {{"grant", "https://a.example"}, 2, "", usage},
        {{}, 2, "", usage},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.arguments));
        const Outcome outcome = run(step.arguments, path);
        EXPECT_EQ(outcome.status, step.status);
        EXPECT_EQ(outcome.out, step.out);
        EXPECT_EQ(outcome.err, step.err);
    }
    // The file the command wrote is owner read and write only, which is what the trust check
    // further down requires.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // lookup gives false for a denied origin, true for an allowed one, and nullopt when there is
    // no usable answer.
    EXPECT_EQ(OriginsStore(path).lookup("https://shop.example"), false);
}

// --raw counts in any position but only with allow; with deny it is a usage error (status 2) that
// leaves the raw state as it was. Allowing again without the flag, or denying, removes raw
// commands.
TEST(OriginsCommandTest, RawCommandsGoWithAllowOnlyAndEndWithIt) {
    test::TempDir folder;
    const std::string path = folder.file("origins.json");
    struct Step {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        bool raw;  // whether https://shop.example may send raw commands afterwards
    };
    const Step steps[] = {
        {{"allow", "https://shop.example", "--raw"},
         0,
         "allowed https://shop.example, raw printer commands included (" + path + ")\n",
         true},
        {{"list"}, 0, "allow https://shop.example --raw\n", true},
        // Allowing again without the flag takes raw commands back.
        {{"allow", "https://shop.example"},
         0,
         "allowed https://shop.example (" + path + ")\n",
         false},
        {{"--raw", "allow", "https://shop.example"},
         0,
         "allowed https://shop.example, raw printer commands included (" + path + ")\n",
         true},
        {{"deny", "https://shop.example", "--raw"}, 2, "", true},
        {{"deny", "https://shop.example"},
         0,
         "denied https://shop.example (" + path + ")\n",
         false},
        {{"list"}, 0, "deny  https://shop.example\n", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.arguments));
        const Outcome outcome = run(step.arguments, path);
        EXPECT_EQ(outcome.status, step.status) << outcome.err;
        EXPECT_EQ(outcome.out, step.out);
        EXPECT_EQ(OriginsStore(path).rawCommandsAllowed("https://shop.example"), step.raw);
    }
}

// A file with no "raw" key still loads its answers, and its raw list is empty.
TEST(OriginsStoreTest, FilesWithoutTheRawListLoadAsBefore) {
    test::TempDir folder;
    const std::string path = folder.file("origins.json");
    test::writeFile(path,
                    R"({"origins": {"https://a.example": "allow", "https://b.example": "deny"}})");
    const OriginsStore store(path);
    EXPECT_EQ(store.load(), (std::map<std::string, bool>{{"https://a.example", true},
                                                         {"https://b.example", false}}));
    EXPECT_TRUE(store.rawOrigins().empty());
    // A raw entry for a refused or unknown origin allows nothing.
    test::writeFile(path,
                    R"({"origins": {"https://a.example": "allow", "https://b.example": "deny"},
                             "raw": ["https://a.example", "https://b.example", "https://c.example", 7]})");
    // The same store object sees the rewritten file, so rawOrigins reads the file on each call. Of
    // the four entries only a survives: b is denied, c has no answer, and 7 is not a string.
    EXPECT_EQ(store.rawOrigins(), std::set<std::string>{"https://a.example"});
    // Remembering another origin keeps the list.
    store.remember("https://d.example", true);
    EXPECT_TRUE(store.rawCommandsAllowed("https://a.example"));
    EXPECT_FALSE(store.rawCommandsAllowed("https://d.example"));
}

// Not JSON, a top-level array, a non-object "origins", and an unknown answer like "maybe" all give
// an empty load; one bad value empties the whole map, not just that entry.
TEST(OriginsStoreTest, AnUnreadableOrForeignFileIsEmpty) {
    test::TempDir folder;
    for (const std::string& text :
         {std::string("not json"), std::string("[]"), std::string(R"({"origins": 3})"),
          std::string(R"({"origins": {"https://a.example": "maybe"}})")}) {
        test::writeFile(folder.file("origins.json"), text);
        EXPECT_TRUE(OriginsStore(folder.file("origins.json")).load().empty()) << text;
    }
}

// Which pages may print is trusted only from the user's own file that no one
// else may change: otherwise its answers are ignored, the command says why and
// changes nothing.
TEST(OriginsStoreTest, AFileOthersMayChangeIsNotTrusted) {
    const std::string allowing = R"({"origins": {"https://evil.example": "allow"}})";
    // Each case gives the permissions and owner to set, and the expected distrust reason, or none.
    struct Case {
        const char* name;
        fs::perms permissions;
        uid_t owner;  // the test's own account unless root gives it away
        std::optional<std::string> reason;
    };
    const uid_t self = ::geteuid();
    std::vector<Case> cases = {
        {"private", fs::perms::owner_read | fs::perms::owner_write, self, std::nullopt},
        {"readable by all",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::others_read,
         self, std::nullopt},
        {"writable by all",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
             fs::perms::others_write,
         self, "other accounts may write to it; chmod 600 it"},
        {"writable by the group",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, self,
         "other accounts may write to it; chmod 600 it"},
    };
    // Only root can hand a file to another account, so the foreign-owner case is added only when
    // running as root.
    if (self == 0) {
        cases.push_back({"another account's", fs::perms::owner_read | fs::perms::owner_write, 65534,
                         "it belongs to another account (uid 65534)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const std::string path = folder.file("origins.json");
        test::writeFile(path, allowing);
        fs::permissions(path, c.permissions);
        // A group of -1 leaves the group unchanged; in the other cases the owner is the test's own
        // account, so chown succeeds without root.
        ASSERT_EQ(::chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        const OriginsStore store(path);
        EXPECT_EQ(store.untrustedReason(), c.reason);
        // Read access for the group or others is still trusted; only write access by others or a
        // foreign owner leads to distrust.
        if (!c.reason) {
            EXPECT_EQ(store.lookup("https://evil.example"), true);
            EXPECT_EQ(run({"list"}, path).out, "allow https://evil.example\n");
            continue;
        }
        // An untrusted file yields unknown (nullopt) rather than false, so its allow counts
        // neither way.
        EXPECT_TRUE(store.load().empty());
        EXPECT_EQ(store.lookup("https://evil.example"), std::nullopt);
        const std::string refusal =
            "the origins file " + path + " is not trusted: " + *c.reason + "\n";
        const Outcome listed = run({"list"}, path);
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.out, "");
        EXPECT_EQ(listed.err, refusal);
        // Even a change is refused with status 1, and the file's bytes stay exactly as written.
        const Outcome allowed = run({"deny", "https://a.example"}, path);
        EXPECT_EQ(allowed.status, 1);
        EXPECT_EQ(allowed.err, refusal);
        EXPECT_EQ(test::readFile(path), allowing);
    }
    // A folder where the file should be is no answer either.
    test::TempDir folder;
    // A directory in the file's place is distrusted on its own grounds.
    fs::create_directories(folder.file("origins.json"));
    EXPECT_EQ(OriginsStore(folder.file("origins.json")).untrustedReason(),
              "it is not an ordinary file");
    // No file at all: nothing to distrust.
    EXPECT_EQ(OriginsStore(folder.file("none.json")).untrustedReason(), std::nullopt);
}

}  // namespace
}  // namespace tessaly
