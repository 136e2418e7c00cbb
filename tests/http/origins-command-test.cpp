#include "http/origins-command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/origins-store.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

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
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(OriginsStore(path).lookup("https://shop.example"), false);
}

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
    EXPECT_EQ(store.rawOrigins(), std::set<std::string>{"https://a.example"});
    // Remembering another origin keeps the list.
    store.remember("https://d.example", true);
    EXPECT_TRUE(store.rawCommandsAllowed("https://a.example"));
    EXPECT_FALSE(store.rawCommandsAllowed("https://d.example"));
}

TEST(OriginsStoreTest, AnUnreadableOrForeignFileIsEmpty) {
    test::TempDir folder;
    for (const std::string& text :
         {std::string("not json"), std::string("[]"), std::string(R"({"origins": 3})"),
          std::string(R"({"origins": {"https://a.example": "maybe"}})")}) {
        test::writeFile(folder.file("origins.json"), text);
        EXPECT_TRUE(OriginsStore(folder.file("origins.json")).load().empty()) << text;
    }
}

}  // namespace
}  // namespace tessaly
