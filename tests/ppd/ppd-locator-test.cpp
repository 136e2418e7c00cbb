/*
 * Checks how PPDReader finds a PPD. It covers the folder and family paths built from
 * CUPS_SERVERROOT and the driver folder, the candidate paths derived from queue names, and the
 * order in which those candidates are read. The PPDLocator fixture points CUPS_SERVERROOT at a
 * temporary folder, so each test writes its own queue and family files. Other tests cover which
 * version marker in a driver folder is chosen, and the version ordering that choice relies on.
 * SchedulerPPDs adds a fake scheduler, installed through PPDRequestScope, to check when queues are
 * asked for, how answers are reused within one scope, and how each candidate's failure ends up in
 * one notFound error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "core/service-error.h"
#include "ppd/ppd-reader.h"
#include "ppd/ppd-request-scope.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using test::ScopedEnvironment;
using test::TempDir;
using test::writeFile;

TEST(PPDFolders, DefaultsWithoutEnvironment) {
    // With the variable unset, the built-in server root is used and the folder keeps its trailing
    // slash.
    ScopedEnvironment serverRoot("CUPS_SERVERROOT", std::nullopt);
    EXPECT_EQ(PPDReader::queuePPDFolder(), "/etc/cups/ppd/");
}

TEST(PPDFolders, EnvironmentAndDriverFolderChooseTheFolders) {
    // The trailing slash in the variable is not doubled: "/srv/cups/" becomes "/srv/cups/ppd/",
    // not "/srv/cups//ppd/".
    ScopedEnvironment serverRoot("CUPS_SERVERROOT", "/srv/cups/");
    EXPECT_EQ(PPDReader::queuePPDFolder(), "/srv/cups/ppd/");
    // The family path is the driver folder joined to one fixed file name, whatever the queue.
    EXPECT_EQ(PPDReader::familyPPDPath("/opt/driver"), "/opt/driver/Corvina.ppd");
}

class PPDLocator : public testing::Test {
  protected:
    // Mirrors the path the reader is expected to build: server root, then the ppd folder, then the
    // queue name with ".ppd".
    std::string queuePPD(const std::string& queue) const {
        return dir_.path() + "/cups/ppd/" + queue + ".ppd";
    }
    std::string family() const { return dir_.path() + "/driver/Corvina.ppd"; }
    std::string driverDir() const { return dir_.path() + "/driver"; }

    TempDir dir_{"tessaly-ppd"};
    // Declared after dir_ so that dir_ already exists when this initializer calls path(). Members
    // are destroyed in reverse order, so the variable is restored before the folder is removed.
    ScopedEnvironment serverRoot_{"CUPS_SERVERROOT", dir_.path() + "/cups"};
};

TEST_F(PPDLocator, CandidatePaths) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    // Each expected list holds one queue candidate per distinct usable name, in first-seen order
    // after trimming, followed by the family path. The family path comes last even when no name is
    // usable or none is given. Device URIs, paths with slashes and names holding a NUL give no
    // queue candidate.
    const Case cases[] = {
        {"repeatsAndBlanks",
         {"  Printer_1 \n", "Printer_1", "Printer_1"},
         {queuePPD("Printer_1"), family()}},
        {"orderKept", {"B", "A", "B"}, {queuePPD("B"), queuePPD("A"), family()}},
        {"deviceURIHasNoCandidate",
         {"usb://Maker/LX%20200?serial=1", "Q"},
         {queuePPD("Q"), family()}},
        {"pathTraversalHasNoCandidate", {"../../etc/passwd", "/abs"}, {family()}},
        {"nulHasNoCandidate", {std::string("Q\0x", 3)}, {family()}},
        {"emptyAndBlankNames", {"", " \t"}, {family()}},
        {"noNames", {}, {family()}},
    };
    // The case name is streamed into the failure message so that a failing row can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(PPDReader::candidatePaths(c.names, driverDir()), c.expected) << c.name;
    }
}

// Both files exist, so the result shows that the queue candidate is tried before the family file.
TEST_F(PPDLocator, QueuePPDWinsOverFamily) {
    writeFile(queuePPD("Office"), "*FileVersion: \"queue\"\n");
    writeFile(family(), "*FileVersion: \"family\"\n");
    const PPDInfo info = PPDReader::read({"Office"}, driverDir());
    EXPECT_EQ(info.path, queuePPD("Office"));
    EXPECT_EQ(info.metadata.at("FileVersion"), "queue");
}

// "First" has no file and is passed over without error, while "Third" is never reached because
// "Second" reads first.
TEST_F(PPDLocator, FirstNameWithAReadablePPDWins) {
    writeFile(queuePPD("Second"), "*FileVersion: \"2\"\n");
    writeFile(queuePPD("Third"), "*FileVersion: \"3\"\n");
    EXPECT_EQ(PPDReader::read({"First", "Second", "Third"}, driverDir()).path, queuePPD("Second"));
}

TEST_F(PPDLocator, FamilyPPDWhenTheQueueHasNone) {
    writeFile(family(), "*FileVersion: \"family\"\n");
    const PPDInfo info = PPDReader::read({"Missing"}, driverDir());
    EXPECT_EQ(info.path, family());
    EXPECT_EQ(info.metadata.at("FileVersion"), "family");
}

TEST_F(PPDLocator, Latin1PPDIsConvertedNotPassedOver) {
    // "Noirceur élevée" in Latin-1, without a *LanguageEncoding line.
    writeFile(queuePPD("Latin"),
              "*FileVersion: \"latin\"\n*OpenUI *Darkness/Noirceur \xE9lev\xE9\x65: PickOne\n");
    writeFile(family(), "*FileVersion: \"family\"\n");
    // The family file is written too, so the path check proves that the Latin-1 queue file was
    // used after conversion rather than skipped.
    const PPDInfo info = PPDReader::read({"Latin"}, driverDir());
    EXPECT_EQ(info.path, queuePPD("Latin"));
    // The expected display name is the UTF-8 form of the same text.
    EXPECT_EQ(info.options.at(0).displayName, "Noirceur \xC3\xA9lev\xC3\xA9\x65");
}

TEST_F(PPDLocator, ByteOrderMarkIsNotPartOfTheFirstLine) {
    writeFile(family(), "\xEF\xBB\xBF*FileVersion: \"bom\"\n");
    // With no names, the family file is the only candidate. The key still reads as FileVersion
    // because the mark is stripped from the first line.
    EXPECT_EQ(PPDReader::read({}, driverDir()).metadata.at("FileVersion"), "bom");
}

TEST_F(PPDLocator, NothingReadableNamesEveryCandidate) {
    std::filesystem::create_directories(queuePPD("Folder"));  // a folder, not a file
    try {
        // Neither queue candidate can be read, and the family file was never written, so all three
        // candidates fail.
        PPDReader::read({"Missing", "Folder"}, driverDir());
        FAIL() << "expected notFound";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
        // The message lists each candidate as "path: reason", joined with "; ", in candidate order
        // with the family path last. The reasons are the system's error texts.
        EXPECT_EQ(error.message(), "PPD file not found or not readable: " + queuePPD("Missing") +
                                       ": No such file or directory; " + queuePPD("Folder") +
                                       ": Is a directory; " + family() +
                                       ": No such file or directory");
    }
}

TEST_F(PPDLocator, VersionMarkers) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::optional<std::string> expected;
    };
    // A marker is an entry named exactly "<version>_Label_version". Matching is case-sensitive, no
    // extension is allowed, and folders count too. The highest version wins, entries with an empty
    // version are ignored, and no marker gives nullopt.
    const Case cases[] = {
        {"numericNotTextOrder", {"1.2.9_Label_version", "1.2.10_Label_version"}, "1.2.10"},
        {"equalNumbersLongerTextFirst", {"2_Label_version", "2.0_Label_version"}, "2.0"},
        {"emptyVersionIgnored", {"_Label_version", "0.1_Label_version"}, "0.1"},
        {"onlyEmptyVersion", {"_Label_version"}, std::nullopt},
        {"otherEntriesIgnored",
         {"Corvina.ppd", "3.0_Label_version.txt", "1.0_label_version"},
         std::nullopt},
        {"folderMarker", {"dir:4.1_Label_version", "4.0_Label_version"}, "4.1"},
        {"noEntries", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder, so markers from one row never reach the next.
        TempDir driver("tessaly-driver");
        for (const auto& entry : c.entries) {
            // A "dir:" prefix in a case entry asks for a folder named by the rest of the entry;
            // rfind at position 0 is a starts-with test.
            if (entry.rfind("dir:", 0) == 0) {
                std::filesystem::create_directories(driver.file(entry.substr(4)));
            } else {
                writeFile(driver.file(entry), "");
            }
        }
        EXPECT_EQ(PPDReader::readLabelVersionMarker(driver.path()), c.expected) << c.name;
    }
}

TEST_F(PPDLocator, MissingDriverFolderHasNoVersion) {
    // This fixture never creates the driver folder, so a missing folder gives nullopt rather than
    // an error.
    EXPECT_EQ(PPDReader::readLabelVersionMarker(driverDir()), std::nullopt);
}

TEST(PPDVersionOrder, CompareVersionsDescending) {
    struct Case {
        std::string a;
        std::string b;
        bool aFirst;
    };
    // aFirst is true when a must come before b. Equal texts give false, as a strict order
    // requires. In these cases, texts such as "3b", "1..2" and "-1" are never put ahead of the
    // text they are compared with.
    const Case cases[] = {
        {"1.2.10", "1.2.9", true}, {"1.2.9", "1.2.10", false}, {"2.0", "2", true},
        {"2", "2.0", false},       {"1.0", "1.0", false},      {"3b", "1", false},
        {"1..2", "1.2", false},    {"1.2", "1..2", true},      {"10", "9.9.9", true},
        {"1.0.1", "1", true},      {"-1", "0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PPDReader::compareVersionsDescending(c.a, c.b), c.aFirst) << c.a << " vs " << c.b;
    }
}

TEST(PPDVersionOrder, SortingIsAStrictOrder) {
    // stable_sort needs a strict weak order; mixed texts must sort the same way
    // from any starting order.
    std::vector<std::string> versions = {"2", "2.0", "1.10", "1.9", "3b", "0", "1.9.0", "10", "x"};
    std::vector<std::string> expected = versions;
    std::stable_sort(expected.begin(), expected.end(), PPDReader::compareVersionsDescending);
    // A fixed seed makes the twenty shuffles the same on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(versions.begin(), versions.end(), random);
        std::stable_sort(versions.begin(), versions.end(), PPDReader::compareVersionsDescending);
        EXPECT_EQ(versions, expected);
    }
    // Numeric comparison puts "10" ahead of "2.0", "1.10" and the rest.
    EXPECT_EQ(expected.front(), "10");
}

// The scheduler's copies, asked for inside a request scope.
class SchedulerPPDs : public PPDLocator {
  protected:
    /// A scheduler that serves the queues in `served` and counts each question.
    QueuePPDFetch scheduler() {
        // Records every queue asked for. The location is built from the queue name whether or not
        // it is served, so failure messages can name it.
        return [this](const std::string& queue) {
            asked.push_back(queue);
            QueuePPD ppd;
            ppd.location = "http://localhost:631/printers/" + queue + ".ppd";
            if (auto found = served.find(queue); found != served.end()) {
                ppd.bytes = found->second;
            } else {
                ppd.failure = "The printer or class does not exist.";
            }
            return ppd;
        };
    }

    // Queue name to PPD text; queues not listed here get the failure text.
    std::map<std::string, std::string> served;
    // Every queue name the fake scheduler was asked for, in order, repeats included.
    std::vector<std::string> asked;
};

TEST_F(SchedulerPPDs, QueueNamesAskedFor) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    // Names are trimmed and kept in order. Repeats that differ only in case keep the first
    // spelling. Names with blanks, forbidden characters or 128 or more bytes are dropped, while
    // 127 bytes and non-ASCII UTF-8 pass.
    const Case cases[] = {
        {"trimmedInOrder", {" Office ", "Desk"}, {"Office", "Desk"}},
        {"repeatsIgnoringCase", {"Office", "office", "OFFICE"}, {"Office"}},
        {"displayNamesAndModelsWithBlanks", {"Office Label", "Maker LX 200", "Q"}, {"Q"}},
        {"forbiddenCharacters",
         {"a/b", "a\\b", "a?b", "a'b", "a\"b", "a#b", std::string("a\0b", 3), "a\x7F", "t\tb"},
         {}},
        {"tooLong", {std::string(128, 'q'), std::string(127, 'q')}, {std::string(127, 'q')}},
        {"utf8IsAllowed", {"B\xC3\xBCro"}, {"B\xC3\xBCro"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PPDReader::schedulerQueueNames(c.names), c.expected) << c.name;
    }
}

TEST_F(SchedulerPPDs, FetchedWhenTheFolderHasNone) {
    served["Office"] = "*FileVersion: \"scheduler\"\n*DefaultResolution: 300dpi\n";
    writeFile(family(), "*FileVersion: \"family\"\n");
    PPDRequestScope scope(scheduler());
    // "Office Label" contains a blank, so only "Office" is asked for. The result's path is the
    // scheduler location, not a file path.
    const PPDInfo info = PPDReader::read({"Office Label", "Office"}, driverDir());
    EXPECT_EQ(info.path, "http://localhost:631/printers/Office.ppd");
    EXPECT_EQ(info.metadata.at("FileVersion"), "scheduler");
    EXPECT_EQ(info.defaultResolutionDPI(), 300);
}

TEST_F(SchedulerPPDs, FolderFirstFamilyLast) {
    served["Office"] = "*FileVersion: \"scheduler\"\n";
    writeFile(queuePPD("Desk"), "*FileVersion: \"folder\"\n");
    writeFile(family(), "*FileVersion: \"family\"\n");
    PPDRequestScope scope(scheduler());
    // Every folder candidate before any question to the scheduler.
    EXPECT_EQ(PPDReader::read({"Office", "Desk"}, driverDir()).metadata.at("FileVersion"),
              "folder");
    // The folder file for "Desk" was found before the scheduler was needed, so "Office" was never
    // asked for.
    EXPECT_TRUE(asked.empty());
    // The scheduler before the family PPD.
    EXPECT_EQ(PPDReader::read({"Office"}, driverDir()).metadata.at("FileVersion"), "scheduler");
    // "Gone" is not served, so the family file is the last resort.
    EXPECT_EQ(PPDReader::read({"Gone"}, driverDir()).metadata.at("FileVersion"), "family");
}

TEST_F(SchedulerPPDs, FetchedOncePerScope) {
    served["Office"] = "*FileVersion: \"1\"\n";
    {
        PPDRequestScope scope(scheduler());
        PPDReader::read({"Office"}, driverDir());
        // Answers are reused within a scope, matched without regard to case, so "office" reuses
        // the "Office" answer.
        PPDReader::read({"office"}, driverDir());
        EXPECT_THROW(PPDReader::read({"Gone"}, driverDir()), ServiceError);
        // A failed answer is reused too. "Gone" is asked for once, and both reads throw because no
        // family file exists in this test.
        EXPECT_THROW(PPDReader::read({"Gone"}, driverDir()), ServiceError);
        EXPECT_EQ(asked, (std::vector<std::string>{"Office", "Gone"}));
    }
    // The queue changed between requests: the next one sees the change.
    served["Office"] = "*FileVersion: \"2\"\n";
    PPDRequestScope next(scheduler());
    EXPECT_EQ(PPDReader::read({"Office"}, driverDir()).metadata.at("FileVersion"), "2");
    // The new scope starts with no stored answers, so "Office" is asked for again and the count
    // rises from 2 to 3.
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(SchedulerPPDs, NothingAskedOutsideAScope) {
    served["Office"] = "*FileVersion: \"scheduler\"\n";
    { PPDRequestScope closed(scheduler()); }
    // Once the scope is closed no scheduler is used, and with nothing on disk the read fails.
    EXPECT_THROW(PPDReader::read({"Office"}, driverDir()), ServiceError);
    EXPECT_TRUE(asked.empty());
}

TEST_F(SchedulerPPDs, FetchedPPDIsConverted) {
    served["Latin"] = "*LanguageEncoding: ISOLatin1\n*OpenUI *Darkness/Fonc\xE9: PickOne\n";
    PPDRequestScope scope(scheduler());
    // With a LanguageEncoding line, fetched bytes are converted to UTF-8 just as folder files are.
    EXPECT_EQ(PPDReader::read({"Latin"}, driverDir()).options.at(0).displayName, "Fonc\xC3\xA9");
}

TEST_F(SchedulerPPDs, FailureNamesEveryCandidateInOrder) {
    PPDRequestScope scope(scheduler());
    try {
        // Both names get folder candidates, but only "Office" is asked of the scheduler, because
        // "Office Label" contains a blank.
        PPDReader::read({"Office", "Office Label"}, driverDir());
        FAIL() << "expected notFound";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
        // Scheduler entries sit after every folder candidate and before the family path, and show
        // the location followed by the scheduler's failure text.
        EXPECT_EQ(error.message(),
                  "PPD file not found or not readable: " + queuePPD("Office") +
                      ": No such file or directory; " + queuePPD("Office Label") +
                      ": No such file or directory; http://localhost:631/printers/Office.ppd: "
                      "The printer or class does not exist.; " +
                      family() + ": No such file or directory");
    }
}

}  // namespace
}  // namespace tessaly
