#include "params/print-params-file-cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/params/params-test-support.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Environment = tessaly::Environment;

struct LocationCase {
    const char* name;
    std::optional<std::string> path;
    Environment environment;
    /// XDG_DATA_HOME of the process; HOME is /home/u.
    std::optional<std::string> dataHome;
    std::string expected;
};

class CacheLocationTest : public testing::TestWithParam<LocationCase> {};

TEST_P(CacheLocationTest, ChoosesLocation) {
    test::ScopedEnvironment home("HOME", "/home/u");
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", GetParam().dataHome);
    PrintParamsFileCache cache(GetParam().path, GetParam().environment);
    EXPECT_EQ(cache.path(), GetParam().expected);
}

const Environment configured{{"TESSALY_PRINT_PARAMS_CACHE_PATH", "/env/p.json"}};

INSTANTIATE_TEST_SUITE_P(
    Table, CacheLocationTest,
    testing::Values(
        LocationCase{"GivenPathWins", "/given/p.json", configured, "/data", "/given/p.json"},
        LocationCase{"Variable", std::nullopt, configured, "/data", "/env/p.json"},
        LocationCase{"VariableTakenAsItStands",
                     std::nullopt,
                     {{"TESSALY_PRINT_PARAMS_CACHE_PATH", "~/rel/p.json"}},
                     std::nullopt,
                     "~/rel/p.json"},
        LocationCase{"EmptyVariableMeansHome",
                     std::nullopt,
                     {{"TESSALY_PRINT_PARAMS_CACHE_PATH", ""}},
                     std::nullopt,
                     "/home/u/.local/share/Mirelo/Tessaly/print-params.json"},
        LocationCase{
            "DataHome", std::nullopt, {}, "/data", "/data/Mirelo/Tessaly/print-params.json"},
        LocationCase{"RelativeDataHomeIgnored",
                     std::nullopt,
                     {},
                     "data",
                     "/home/u/.local/share/Mirelo/Tessaly/print-params.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintParamsFileCacheTest, SaveThenLoadRoundTrips) {
    test::TempDir dir;
    std::string path = dir.file("deep/er/print-params.json");
    PrintParamsFileCache cache(path, {});
    PrintParams label;
    label.printDarkness = 12;
    label.gapHeight = -2500;
    PrintParamsFileCache::Values values{
        {"Zeta", label}, {"Alpha", {}}, {"Ünïcode 标签", label}};
    cache.save(values);

    EXPECT_EQ(PrintParamsFileCache(path, {}).load(), values);
    std::string text = test::readFile(path);
    // Pretty-printed, printers sorted by name.
    EXPECT_NE(text.find("\n  \"Alpha\": {\n"), std::string::npos) << text;
    EXPECT_LT(text.find("\"Alpha\""), text.find("\"Zeta\""));
    EXPECT_EQ(json::parse(text)["Zeta"], label.jsonObject());
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("deep/er")), fs::directory_iterator()),
              1);
}

TEST(PrintParamsFileCacheTest, SaveReplacesWholeFile) {
    test::TempDir dir;
    std::string path = dir.file("print-params.json");
    PrintParamsFileCache cache(path, {});
    cache.save({{"A", {}}, {"B", {}}});
    cache.save({{"B", {}}});
    EXPECT_EQ(cache.load(), (PrintParamsFileCache::Values{{"B", {}}}));
}

struct DamagedCase {
    const char* name;
    const char* contents;
};

class DamagedCacheTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedCacheTest, LoadsEmpty) {
    test::TempDir dir;
    std::string path = test::writeFile(dir.file("print-params.json"), GetParam().contents);
    EXPECT_TRUE(PrintParamsFileCache(path, {}).load().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedCacheTest,
    testing::Values(DamagedCase{"Empty", ""}, DamagedCase{"Blank", " \n"},
                    DamagedCase{"Truncated", R"({"Desk": {"printSpeed": 3)"},
                    DamagedCase{"NotJSON", "\x89PNG\r\n"}, DamagedCase{"Array", "[]"},
                    DamagedCase{"EntryNotObject", R"({"Desk": 3})"},
                    // One bad member spoils the whole file, not just its printer.
                    DamagedCase{"OneWrongType",
                                R"({"Desk": {"printSpeed": 3}, "Shelf": {"printSpeed": "3"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintParamsFileCacheTest, MissingOrUnreadableLoadsEmpty) {
    test::TempDir dir;
    EXPECT_TRUE(PrintParamsFileCache(dir.file("absent.json"), {}).load().empty());
    // A folder where the file should be cannot be read, even by root.
    fs::create_directories(dir.file("folder.json"));
    EXPECT_TRUE(PrintParamsFileCache(dir.file("folder.json"), {}).load().empty());
}

TEST(PrintParamsFileCacheTest, SaveFailuresAreThrownAndKeepTheOldFile) {
    test::TempDir dir;
    // The parent "folder" is a regular file, so it cannot be created.
    test::writeFile(dir.file("blocker"), "x");
    PrintParamsFileCache blocked(dir.file("blocker/print-params.json"), {});
    EXPECT_THROW(blocked.save({{"A", {}}}), fs::filesystem_error);

    // The target is a non-empty folder, so the rename over it fails.
    test::writeFile(dir.file("taken.json/inside"), "x");
    PrintParamsFileCache taken(dir.file("taken.json"), {});
    try {
        taken.save({{"A", {}}});
        FAIL() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("taken.json"), std::string::npos) << error.what();
    }
    // Only the folder itself and the blocker remain: no temporary file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace tessaly
