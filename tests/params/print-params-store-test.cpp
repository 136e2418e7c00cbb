/*
 * Tests PrintParamsStore in each persistence mode against queue PPDs in a private CUPS_SERVERROOT,
 * with a script that records its arguments in place of lpadmin. It also tests the
 * CUPSPrintParamsDefaults helpers that lie on the way to the queue. Depending on the mode, a store
 * reads a printer's set from its own map, the cache file or the PPD. Update checks the JSON, saves
 * the cache, then runs lpadmin, and the tests require that any failure leaves the map, the file
 * and the queue unchanged. The helper tests cover filtering settings against a PPD, ordering the
 * lpadmin arguments, starting the child process and turning its failures into ServiceErrors.
 */
#include "params/print-params-store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "core/service-error.h"
#include "ppd/ppd-reader.h"
#include "tests/params/params-test-support.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Mode = PrintParamsPersistenceMode;

// Defaults of the fixture PPD below, as a parameter set.
const PrintParams ppdDefaults{2000, 1000, 0, 1, 0, 0, 2, 10, 4, -1000};

// Writes the script, makes it runnable and returns its path, so the result can go straight into a
// CUPSPrintParamsDefaults.
std::string executable(const std::string& path, const std::string& script) {
    test::writeFile(path, script);
    ::chmod(path.c_str(), 0755);
    return path;
}

/// Queue PPDs in a private CUPS_SERVERROOT, no family PPD, and an lpadmin
/// stand-in that records its arguments one per line (the real one only says
/// whether it worked; the sandbox tests check what it did).
class StoreTest : public testing::Test {
  protected:
    // The scoped variable points CUPS_SERVERROOT at etc for the fixture's lifetime; each run of
    // the recorder overwrites the arguments file with one argument per line, and Desk.ppd gets an
    // option for every driver setting.
    StoreTest()
        : serverRoot_("CUPS_SERVERROOT", dir_.file("etc")),
          recorder_(executable(dir_.file("bin/lpadmin"),
                               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                   dir_.file("arguments") + "\"\n")),
          cache_(dir_.file("cache/print-params.json")) {
        test::PPDFixture fixture;
        fixture.extraLines = test::parameterOptions();
        test::writeFile(dir_.file("etc/ppd/Desk.ppd"), test::labelPrinterPPD(fixture));
    }

    // Splits the recorded file at each line break; the script ends every argument with one, so
    // nothing is left over after the last.
    std::vector<std::string> lpadminArguments() const {
        std::vector<std::string> lines;
        std::string text = test::readFile(dir_.file("arguments"));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // The arguments file appears only when the recorder runs, so removing it resets this check.
    bool lpadminRan() const { return fs::exists(dir_.file("arguments")); }
    std::string cacheText() const { return test::readFile(cache_.path()); }

    // Members start in declaration order, and every member below takes a path from dir_, so it
    // must stay first.
    test::TempDir dir_;
    test::ScopedEnvironment serverRoot_;
    const std::string driverDir_ = dir_.file("driver");
    CUPSPrintParamsDefaults recorder_;
    PrintParamsFileCache cache_;
};

TEST_F(StoreTest, MemoryModeIgnoresThePPD) {
    PrintParamsStore store(Mode::memory, recorder_, cache_, driverDir_);
    // The Desk PPD exists, yet memory mode answers the built-in defaults.
    EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), PrintParams{});
}

TEST_F(StoreTest, MemoryModeRoundTripSurvivesRestart) {
    {
        PrintParamsStore store(Mode::memory, recorder_, cache_, driverDir_);
        // Memory mode needs no queue name and no candidates.
        store.update("Shelf", std::nullopt, {}, json{{"printDarkness", 3}});
        store.update("Desk", "Desk", {"Desk"}, json{{"printerName", "Desk"}, {"gapType", 2}});
        PrintParams desk;
        desk.gapType = 2;
        EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), desk);
    }
    EXPECT_FALSE(lpadminRan());
    // Every printer's entry, sorted by name.
    std::string text = cacheText();
    // The cache file lists printers in name order, Desk before Shelf.
    ASSERT_LT(text.find("\"Desk\""), text.find("\"Shelf\"")) << text;

    PrintParamsStore restarted(Mode::memory, recorder_, cache_, driverDir_);
    EXPECT_EQ(restarted.params("Desk", "Desk", {}).gapType, 2);
    EXPECT_EQ(restarted.params("Shelf", std::nullopt, {}).printDarkness, 3);
    // Both entries were loaded from the file at start.
    EXPECT_EQ(restarted.snapshot().size(), 2u);
}

// Updates from many threads at once: each cache write holds the map as it was
// after its own update and the writes keep that order, so the file ends with
// every printer's last set and never goes back to an older map.
TEST_F(StoreTest, ConcurrentUpdatesReachTheCacheFileInOrder) {
    constexpr int kThreads = 12;
    // The darkness's whole range, 1 to 15, one update each.
    constexpr int kUpdatesEach = 15;
    // A write out of order shows only when threads happen to race: a few rounds.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Each round starts with no file and a fresh store, so one round cannot pass on an earlier
        // round's file.
        fs::remove(cache_.path());
        PrintParamsStore store(Mode::memory, recorder_, cache_, driverDir_);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&store, t] {
                for (int i = 1; i <= kUpdatesEach; ++i) {
                    // Each thread touches only its own printer and raises darkness from 1 to 15,
                    // so an older write landing last would leave a value below 15.
                    store.update("Printer " + std::to_string(t), std::nullopt, {},
                                 json{{"printDarkness", i}});
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        const auto saved = cache_.load();
        // Once every thread is done, the file must match the map exactly.
        EXPECT_EQ(saved, store.snapshot());
        ASSERT_EQ(saved.size(), static_cast<std::size_t>(kThreads));
        for (const auto& [name, params] : saved) {
            EXPECT_EQ(params.printDarkness, kUpdatesEach) << name;
        }
    }
    EXPECT_FALSE(lpadminRan());
}

TEST_F(StoreTest, InvalidUpdateChangesNeitherMapNorFile) {
    // Only the modes that keep a cache are checked here; queue mode is covered below.
    for (Mode mode : {Mode::memory, Mode::hybrid}) {
        PrintParamsStore store(mode, recorder_, cache_, driverDir_);
        // A first valid update gives a map and a file to compare against; in hybrid mode it also
        // runs the recorder, which is why the arguments file is removed next.
        store.update("Desk", "Desk", {"Desk"}, json{{"printSpeed", 2}});
        auto mapBefore = store.snapshot();
        std::string fileBefore = cacheText();
        fs::remove(dir_.file("arguments"));

        // gapType is applied before printSpeed fails: none of it may stick.
        EXPECT_THROW(
            store.update("Desk", "Desk", {"Desk"}, json{{"gapType", 1}, {"printSpeed", 9}}),
            ServiceError);
        // isRound given as the string "yes" is refused, and the new printer must not appear in the
        // map.
        EXPECT_THROW(store.update("New", "Desk", {"Desk"}, json{{"isRound", "yes"}}), ServiceError);
        EXPECT_EQ(store.snapshot(), mapBefore) << rawValue(mode);
        EXPECT_EQ(cacheText(), fileBefore) << rawValue(mode);
        EXPECT_FALSE(lpadminRan()) << rawValue(mode);
    }
}

TEST_F(StoreTest, DamagedCacheStartsEmptyAndIsRewritten) {
    // The file stops in the middle of an object, so the cache loads as empty.
    test::writeFile(cache_.path(), "{\"Desk\": {\"printSpeed\": ");
    PrintParamsStore store(Mode::memory, recorder_, cache_, driverDir_);
    EXPECT_TRUE(store.snapshot().empty());
    store.update("Desk", std::nullopt, {}, json{{"printSpeed", 1}});
    // The next update writes the whole file again, and the file loads once more.
    EXPECT_EQ(cache_.load().at("Desk").printSpeed, 1);
}

TEST_F(StoreTest, QueueModeNeitherReadsNorWritesTheCache) {
    PrintParams cached;
    cached.printSpeed = 1;
    // An entry that queue mode must not pick up.
    cache_.save({{"Desk", cached}});
    std::string before = cacheText();

    PrintParamsStore store(Mode::queue, recorder_, cache_, driverDir_);
    EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), ppdDefaults);
    store.update("Desk", "Desk", {"Desk"}, json{{"printSpeed", 6}});
    // The update ran the recorder, but the cache text is unchanged down to the byte.
    EXPECT_EQ(cacheText(), before);
}

TEST_F(StoreTest, QueueModeReadsPPDUntilUpdatedThenStoredSetWins) {
    PrintParamsStore store(Mode::queue, recorder_, cache_, driverDir_);
    EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), ppdDefaults);
    // Without candidates the queue name, then the printer name, find the PPD.
    EXPECT_EQ(store.params("Desk", "Desk", {}), ppdDefaults);
    // The display name differs, so the queue name is what finds Desk.ppd.
    EXPECT_EQ(store.params("Front Desk", "Desk", {}), ppdDefaults);
    // With no queue name, the display name "Desk" is tried.
    EXPECT_EQ(store.params("Desk", std::nullopt, {}), ppdDefaults);
    // No PPD for any candidate: the built-in defaults.
    EXPECT_EQ(store.params("Nowhere", "Nowhere", {"Nowhere"}), PrintParams{});

    // The update starts from the PPD's set, not from the built-in defaults.
    store.update("Desk", "Desk", {"Desk"}, json{{"printDarkness", 14}});
    PrintParams expected = ppdDefaults;
    expected.printDarkness = 14;
    EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), expected);
    // The PPD is untouched by the recording lpadmin, yet the stored set wins.
    EXPECT_EQ(PrintParams::fromPPDDefaults(PPDReader::read({"Desk"}, driverDir_).defaults),
              ppdDefaults);
}

TEST_F(StoreTest, QueueUpdateRunsLpadminWithSupportedSettingsInNameOrder) {
    PrintParamsStore store(Mode::queue, recorder_, cache_, driverDir_);
    // Darkness 0 is not among the PPD's choices (1 to 30), BLine is not a
    // tracking choice, 12 is beyond the GapHeight choices: all three are left out.
    store.update("Front Desk", "Desk", {},
                 json{{"printDarkness", 0},
                      {"gapType", 2},
                      {"gapHeight", 12000},
                      {"isRound", 1},
                      {"postPrint", 3},
                      {"horizontalOffset", -2500}});
    // Unchanged fields come from the PPD defaults: gapOffset 1000 gives GapOffset=1,
    // verticalOffset -1000 gives AdjustVertical=-1 and printSpeed 4 gives zePrintRate=4.
    // horizontalOffset -2500 becomes -3. Darkness, GapHeight and zeMediaTracking are absent, and
    // the names sort with upper case before lower case.
    EXPECT_EQ(lpadminArguments(),
              (std::vector<std::string>{
                  "-p", "Desk", "-o", "AdjustHoriaontal=-3", "-o", "AdjustVertical=-1", "-o",
                  "AfterPrint=cut", "-o", "ColorOption=GrayScale", "-o", "GapOffset=1", "-o",
                  "RoundLabel=Yes", "-o", "TemplateMode=0", "-o", "zePrintRate=4"}));
}

// A refused update leaves the stored set, the cache file and the queue as they were.
TEST_F(StoreTest, QueueFailuresChangeNothing) {
    // Each case gives the mode, the queue name and candidates, and the expected message, which is
    // empty when any message will do.
    struct Case {
        const char* name;
        Mode mode;
        std::optional<std::string> queueName;
        std::vector<std::string> candidates;
        std::string message;
    };
    const Case cases[] = {
        {"NoQueueName", Mode::queue, std::nullopt, {"Desk"}, "printer queue name not found"},
        {"EmptyQueueName", Mode::hybrid, "", {"Desk"}, "printer queue name not found"},
        {"NoPPD", Mode::queue, "Gone", {"Gone"}, ""},
        {"NoPPDHybrid", Mode::hybrid, "Gone", {"Gone"}, ""},
    };
    for (const Case& c : cases) {
        PrintParams earlier;
        earlier.printSpeed = 1;
        // The cache is reset before each case, so every store starts from the same file, which
        // holds an unrelated printer.
        cache_.save({{"Shelf", earlier}});
        const std::string cacheBefore = cacheText();
        PrintParamsStore store(c.mode, recorder_, cache_, driverDir_);
        // Read before the attempt, to compare with once the update fails.
        const PrintParams before = store.params("Desk", c.queueName, c.candidates);
        try {
            store.update("Desk", c.queueName, c.candidates, json{{"printSpeed", 7}});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::notFound) << c.name;
            if (!c.message.empty()) {
                EXPECT_EQ(error.message(), c.message) << c.name;
            }
        }
        EXPECT_FALSE(lpadminRan()) << c.name;
        EXPECT_EQ(store.params("Desk", c.queueName, c.candidates), before) << c.name;
        // This makes sure the comparison above means something: the refused 7 was not already the
        // value.
        EXPECT_NE(before.printSpeed, 7) << c.name;
        EXPECT_EQ(store.snapshot().count("Desk"), 0u) << c.name;
        EXPECT_EQ(cacheText(), cacheBefore) << c.name;
    }
}

TEST_F(StoreTest, HybridCacheFailureIsThrownBeforeTheQueueIsWritten) {
    // A file named blocker sits where the cache's folder should be, so every save fails.
    test::writeFile(dir_.file("blocker"), "x");
    PrintParamsFileCache blocked(dir_.file("blocker/print-params.json"));
    PrintParamsStore store(Mode::hybrid, recorder_, blocked, driverDir_);
    EXPECT_THROW(store.update("Desk", "Desk", {"Desk"}, json{{"printSpeed", 2}}),
                 fs::filesystem_error);
    EXPECT_FALSE(lpadminRan());
    // The refused set is not kept either, and the PPD's values still come back.
    EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), ppdDefaults);
}

TEST_F(StoreTest, FailedLpadminPutsTheCacheFileBack) {
    PrintParams earlier;
    earlier.printDarkness = 3;
    cache_.save({{"Desk", earlier}});
    const std::string cacheBefore = cacheText();
    // A script that prints an lpadmin-style error and exits with status 1.
    CUPSPrintParamsDefaults failing(
        executable(dir_.file("bin/failing-lpadmin"),
                   "#!/bin/sh\necho 'lpadmin: Unable to do it.' >&2\nexit 1\n"));
    PrintParamsStore store(Mode::hybrid, failing, cache_, driverDir_);
    EXPECT_THROW(store.update("Desk", "Desk", {"Desk"}, json{{"printSpeed", 2}}), ServiceError);
    // The file was saved before lpadmin ran, and after the failure it holds the earlier text
    // again.
    EXPECT_EQ(cacheText(), cacheBefore);
    // The store's map is back to the earlier cached set as well.
    EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), earlier);
}

TEST_F(StoreTest, HybridModeLoadsCacheAndStillReadsPPDForOthers) {
    PrintParams cached;
    cached.printSpeed = 1;
    cache_.save({{"Desk", cached}});
    // A second queue PPD with the same content and no cache entry.
    test::writeFile(dir_.file("etc/ppd/Shelf.ppd"), test::readFile(dir_.file("etc/ppd/Desk.ppd")));
    PrintParamsStore store(Mode::hybrid, recorder_, cache_, driverDir_);
    // The cached entry wins over the defaults in Desk.ppd.
    EXPECT_EQ(store.params("Desk", "Desk", {"Desk"}), cached);
    EXPECT_EQ(store.params("Shelf", "Shelf", {"Shelf"}), ppdDefaults);
}

// Option names that exist with choices, without choices, and not at all.
PPDInfo filterPPD() {
    PPDInfo info;
    // Darkness accepts the values 1 to 15, written exactly like this, with default 8.
    PPDInfo::Option darkness{"Darkness", std::nullopt, "PickOne", "8", {}};
    for (int level = 1; level <= 15; ++level) {
        darkness.choices.push_back({std::to_string(level), std::nullopt});
    }
    info.options.push_back(darkness);
    // An option with no choices accepts any value under that name.
    info.options.push_back({"GapHeight", std::nullopt, "PickOne", std::nullopt, {}});
    // The choices are "Tear" and "cut"; the default "tear" matches neither exactly.
    info.options.push_back({"AfterPrint",
                            std::nullopt,
                            "PickOne",
                            "tear",
                            {{"Tear", std::nullopt}, {"cut", std::nullopt}}});
    return info;
}

TEST(SupportedQueueSettingsTest, KeepsOnlyWhatThePPDAccepts) {
    struct Case {
        std::map<std::string, std::string> settings;
        std::map<std::string, std::string> expected;
    };
    // Darkness 0 is not a choice and is dropped; GapHeight has no choices and keeps any value;
    // zePrintRate and the lower-case darkness are not option names here, so they go as well.
    const Case cases[] = {
        {{{"Darkness", "0"}, {"GapHeight", "-7"}}, {{"GapHeight", "-7"}}},
        {{{"Darkness", "15"}, {"GapHeight", "123456"}},
         {{"Darkness", "15"}, {"GapHeight", "123456"}}},
        // Choice values compare exactly.
        {{{"AfterPrint", "tear"}, {"zePrintRate", "5"}}, {}},
        {{{"AfterPrint", "cut"}, {"darkness", "3"}}, {{"AfterPrint", "cut"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CUPSPrintParamsDefaults::supportedQueueSettings(c.settings, filterPPD()),
                  c.expected);
    }
}

TEST(LpadminArgumentsTest, UpperCaseNamesSortFirst) {
    PrintParams params;
    params.isRound = 1;
    // These are the built-in defaults with isRound 1: gapHeight 3000 shows as GapHeight=3, and
    // byte order puts the ze names after all the upper-case ones.
    auto arguments = CUPSPrintParamsDefaults::lpadminArguments("Q", params.driverSettings());
    EXPECT_EQ(arguments, (std::vector<std::string>{"-p", "Q",
                                                   "-o", "AdjustHoriaontal=0",
                                                   "-o", "AdjustVertical=0",
                                                   "-o", "AfterPrint=tear",
                                                   "-o", "ColorOption=None",
                                                   "-o", "Darkness=8",
                                                   "-o", "GapHeight=3",
                                                   "-o", "GapOffset=0",
                                                   "-o", "RoundLabel=Yes",
                                                   "-o", "TemplateMode=0",
                                                   "-o", "zeMediaTracking=Gap",
                                                   "-o", "zePrintRate=5"}));
}

TEST(RunLpadminTest, PassesArgumentsWithoutAShell) {
    test::TempDir dir;
    std::string out = dir.file("out");
    CUPSPrintParamsDefaults tool(executable(
        dir.file("tool"),
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + out + "\"\n"));
    // The arguments contain a blank, a semicolon, $( ) and backquotes, which a shell would split
    // or run.
    tool.runLpadmin({"-p", "a b;$(touch " + dir.file("pwned") + ")", "-o", "x=`id`"});
    EXPECT_EQ(test::readFile(out), "[-p][a b;$(touch " + dir.file("pwned") + ")][-o][x=`id`]");
    // No file was created, so the $( ) part never ran.
    EXPECT_FALSE(fs::exists(dir.file("pwned")));
}

TEST(RunLpadminTest, FailureCarriesTrimmedErrorOutputAndExitStatus) {
    struct Case {
        const char* name;
        std::string script;
        std::string message;
        int32_t code;
    };
    // The expected message for LongErrorOutput ends in 300000 e's after the prefix.
    const std::string bulk(300000, 'e');
    // Blanks and line breaks at both ends are trimmed, but inner ones are kept. Output that is not
    // UTF-8 leaves nothing after the prefix, and only standard error is read. Forbidden,
    // Unauthorized and client-error-not-authorized change the prefix. In /proc/$$/stat, field 6 is
    // the session ID, which equals the shell's PID only when the shell leads its own session.
    const Case cases[] = {
        {"TrailingLineBreak", "printf 'lpadmin: Unable to do it.\\n' >&2; exit 1",
         "lpadmin failed: lpadmin: Unable to do it.", 1},
        {"SurroundingBlanks", "printf ' \\t\\r\\n two\\nlines \\r\\n' >&2; exit 4",
         "lpadmin failed: two\nlines", 4},
        {"NoErrorOutput", "exit 2", "lpadmin failed: ", 2},
        {"NotUTF8", "printf 'bad \\377 byte' >&2; exit 5", "lpadmin failed: ", 5},
        {"UTF8Kept", "printf 'Drucker \\303\\274ber\\n' >&2; exit 6",
         "lpadmin failed: Drucker \xc3\xbc"
         "ber",
         6},
        // Far more than a pipe holds: the child only exits if we read while it runs.
        {"LongErrorOutput", "head -c 300000 /dev/zero | tr '\\000' e >&2; exit 3",
         "lpadmin failed: " + bulk, 3},
        {"StandardOutputNotCaptured", "echo to-stdout; exit 7", "lpadmin failed: ", 7},
        // The scheduler refused the user: said plainly.
        {"Forbidden", "echo 'lpadmin: Forbidden' >&2; exit 1",
         "lpadmin needs print-admin rights: lpadmin: Forbidden", 1},
        {"Unauthorized", "echo 'lpadmin: Unauthorized' >&2; exit 1",
         "lpadmin needs print-admin rights: lpadmin: Unauthorized", 1},
        {"NotAuthorizedStatus", "echo 'lpadmin: client-error-not-authorized' >&2; exit 1",
         "lpadmin needs print-admin rights: lpadmin: client-error-not-authorized", 1},
        // A session of its own, so no terminal to wait for a password on.
        {"OwnSession",
         "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo 'own session' >&2; exit 9",
         "lpadmin failed: own session", 9},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        CUPSPrintParamsDefaults tool(executable(dir.file("tool"), "#!/bin/sh\n" + c.script + "\n"));
        try {
            tool.runLpadmin({"-p", "Q"});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::printSystem) << c.name;
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_EQ(error.description(), c.message + " (OSStatus " + std::to_string(c.code) + ")")
                << c.name;
        }
    }
}

TEST(RunLpadminTest, SuccessDiscardsErrorOutput) {
    test::TempDir dir;
    CUPSPrintParamsDefaults tool(
        executable(dir.file("tool"), "#!/bin/sh\necho 'lpadmin: warning' >&2\nexit 0\n"));
    // Exit status 0 counts as success, even with error output.
    EXPECT_NO_THROW(tool.runLpadmin({"-p", "Q"}));
}

TEST(RunLpadminTest, LaunchErrorIsThrownAsItIs) {
    test::TempDir dir;
    CUPSPrintParamsDefaults missing(dir.file("no-such-tool"));
    try {
        missing.runLpadmin({"-p", "Q"});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        // A program that cannot be started gives a std::system_error carrying the errno, not a
        // ServiceError.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

}  // namespace
}  // namespace tessaly
