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

// Which parameters the user set travels with each printer's set; a file
// written without the list counts those that differ from the built-ins.
TEST(PrintParamsFileCacheTest, TheParametersTheUserSetRoundTrip) {
    test::TempDir dir;
    const std::string path = dir.file("print-params.json");
    PrintParams label;
    label.printDarkness = 12;
    PrintParamsFileCache cache(path);
    cache.save({{"Set", label}, {"Listless", label}, {"Nothing", {}}},
               {{"Set", {"gapType", "printDarkness"}}, {"Nothing", {}}});
    EXPECT_EQ(cache.load().at("Set"), label);
    EXPECT_EQ(cache.loadSetFields(),
              (PrintParamsFileCache::SetFields{{"Set", {"gapType", "printDarkness"}},
                                               {"Listless", {"printDarkness"}},
                                               {"Nothing", {}}}));
    // An older file: only the ten members.
    test::writeFile(path, R"({"Old": {"postPrint": 1, "printSpeed": 7}})");
    EXPECT_EQ(cache.loadSetFields(), (PrintParamsFileCache::SetFields{{"Old", {"printSpeed"}}}));
    test::writeFile(path, "not json");
    EXPECT_TRUE(cache.loadSetFields().empty());
}

TEST(PrintParamsFileCacheTest, SaveThenLoadRoundTrips) {
    test::TempDir dir;
    std::string path = dir.file("deep/er/print-params.json");
    PrintParamsFileCache cache(path);
    PrintParams label;
    label.printDarkness = 12;
    label.gapHeight = -2500;
    PrintParamsFileCache::Values values{{"Zeta", label}, {"Alpha", {}}, {"Ünïcode 标签", label}};
    cache.save(values);

    EXPECT_EQ(PrintParamsFileCache(path).load(), values);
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
    PrintParamsFileCache cache(path);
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
    EXPECT_TRUE(PrintParamsFileCache(path).load().empty());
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
    EXPECT_TRUE(PrintParamsFileCache(dir.file("absent.json")).load().empty());
    // A folder where the file should be cannot be read, even by root.
    fs::create_directories(dir.file("folder.json"));
    EXPECT_TRUE(PrintParamsFileCache(dir.file("folder.json")).load().empty());
}

TEST(PrintParamsFileCacheTest, SaveFailuresAreThrownAndKeepTheOldFile) {
    test::TempDir dir;
    // The parent "folder" is a regular file, so it cannot be created.
    test::writeFile(dir.file("blocker"), "x");
    PrintParamsFileCache blocked(dir.file("blocker/print-params.json"));
    EXPECT_THROW(blocked.save({{"A", {}}}), fs::filesystem_error);

    // The target is a non-empty folder, so the rename over it fails.
    test::writeFile(dir.file("taken.json/inside"), "x");
    PrintParamsFileCache taken(dir.file("taken.json"));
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
