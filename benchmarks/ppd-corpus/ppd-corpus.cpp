// Reads PPD files with the service's reader and with libcups' PPD API side by
// side, and prints where they disagree, by class, and the time per file of
// each. See README.md beside this file.
//
//   ppd-corpus [--all] PATH...   PATH: a PPD file or a folder searched for *.ppd;
//                                --all prints every example, not three per class
//
// Exit status 0 when every disagreement belongs to an explained class, 1
// otherwise, 2 for bad usage.
#include <cups/ppd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ppd/ppd-encoding.h"
#include "ppd/ppd-reader.h"

namespace {

namespace fs = std::filesystem;
using tessaly::PPDInfo;
using Clock = std::chrono::steady_clock;

/// What one reader says about one file.
struct Reading {
    // Resolution is in dpi; an empty field means the reader states nothing, which for resolution
    // and page size counts as differing from any stated value.
    std::optional<int64_t> resolution;
    std::optional<std::string> pageSize;
    /// Min and max custom width, then height, in points; none when unstated.
    std::optional<std::pair<double, double>> customWidth;
    std::optional<std::pair<double, double>> customHeight;
    /// Option keyword -> default choice; JCL options excluded.
    std::map<std::string, std::string> optionDefaults;
};

// Turns a null C string from libcups into no value, so absent attributes need no separate check.
std::optional<int64_t> firstInteger(const char* text) {
    return text == nullptr ? std::nullopt : PPDInfo::firstInteger(text);
}

// Takes the service reader's view: a custom width or height range only when both its minimum and
// maximum are known, and an option only when it has a default, so options without one surface
// later as their own class.
Reading ours(const PPDInfo& info) {
    Reading reading;
    reading.resolution = info.defaultResolutionDPI();
    reading.pageSize = info.defaultPageSize();
    if (const auto& limits = info.mediaLimits) {
        if (limits->minWidthPoints && limits->maxWidthPoints) {
            reading.customWidth = std::pair(*limits->minWidthPoints, *limits->maxWidthPoints);
        }
        if (limits->minHeightPoints && limits->maxHeightPoints) {
            reading.customHeight = std::pair(*limits->minHeightPoints, *limits->maxHeightPoints);
        }
    }
    for (const auto& option : info.options) {
        if (option.defaultValue) {
            reading.optionDefaults[option.name] = *option.defaultValue;
        }
    }
    return reading;
}

// Reads libcups after ppdMarkDefaults: the resolution is the first integer of the marked
// Resolution choice or, only when the file has no Resolution option at all, of DefaultResolution;
// a Resolution option with nothing marked leaves it empty. The page size falls back to
// DefaultPageSize without that condition.
Reading theirs(ppd_file_t* ppd) {
    Reading reading;
    if (ppd_choice_t* marked = ppdFindMarkedChoice(ppd, "Resolution")) {
        reading.resolution = firstInteger(marked->choice);
    } else if (ppdFindOption(ppd, "Resolution") == nullptr) {
        if (ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultResolution", nullptr)) {
            reading.resolution = firstInteger(attr->value);
        }
    }
    if (ppd_choice_t* marked = ppdFindMarkedChoice(ppd, "PageSize")) {
        reading.pageSize = marked->choice;
    } else if (ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultPageSize", nullptr)) {
        reading.pageSize = attr->value;
    }
    // Without *ParamCustomPageSize lines libcups leaves its limits at zero.
    if (ppd->variable_sizes && ppd->custom_max[0] > 0) {
        // Index 0 of custom_min and custom_max holds the width limits, index 1 the height limits.
        reading.customWidth = std::pair<double, double>(ppd->custom_min[0], ppd->custom_max[0]);
    }
    if (ppd->variable_sizes && ppd->custom_max[1] > 0) {
        reading.customHeight = std::pair<double, double>(ppd->custom_min[1], ppd->custom_max[1]);
    }
    for (ppd_option_t* option = ppdFirstOption(ppd); option != nullptr;
         option = ppdNextOption(ppd)) {
        // *JCLOpenUI groups are outside the service's reader.
        if (option->section == PPD_ORDER_JCL) {
            continue;
        }
        if (option->defchoice[0] != '\0') {
            reading.optionDefaults[option->keyword] = option->defchoice;
        }
    }
    return reading;
}

/// A kind of disagreement, and whether this page explains it.
struct Class {
    // name is both the key in Totals::classes and the printed text; a class noted under a name
    // missing from kClasses is counted but never printed and never affects the exit status. why is
    // printed only for explained classes.
    const char* name;
    bool explained;
    const char* why;
};

const Class kClasses[] = {
    {"libcups refuses the file", true,
     "libcups' strict checks (for example a missing *PageSize group, or lines too long); the "
     "service's reader reads what it can and is not compared on such files"},
    {"resolution: filter's fixed resolution, libcups names none", true,
     "Foomatic hides a Resolution option with one choice and passes it to its filter "
     "(*FoomaticRIPOptionSetting Resolution=…); libcups knows no resolution, the driver renders "
     "at that one"},
    {"resolution", false, ""},
    {"default page size", false, ""},
    {"custom size limits", false, ""},
    {"option default", false, ""},
    {"option without a default in the service's reader", false, ""},
};

struct Tally {
    std::size_t count = 0;
    std::vector<std::string> examples;
};

// files counts files that opened and skipped those that did not; the sums feed the means, the
// per-file vectors the medians, and filterResolutions counts files per dpi taken from a filter
// setting.
struct Totals {
    std::size_t files = 0;
    std::size_t skipped = 0;
    double oursSeconds = 0;
    double theirsSeconds = 0;
    std::vector<double> oursPerFile;
    std::vector<double> theirsPerFile;
    std::map<std::string, Tally> classes;
    std::map<int64_t, std::size_t> filterResolutions;
};

// Set by --all while the arguments are read, before any file is compared, so it applies to every
// file whatever its position on the command line.
bool allExamples = false;

// Every disagreement raises its class's count; its example is kept only while fewer than three are
// held, unless --all was given. operator[] creates the class on first use.
void note(Totals& totals, const char* cls, const std::string& example) {
    Tally& tally = totals.classes[cls];
    ++tally.count;
    if (allExamples || tally.examples.size() < 3) {
        tally.examples.push_back(example);
    }
}

// Absent values print as (none); a range prints as min..max with %g, so 72 and 1296 give 72..1296.
std::string text(const std::optional<std::string>& value) { return value.value_or("(none)"); }
std::string text(const std::optional<std::pair<double, double>>& range) {
    if (!range) {
        return "(none)";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g..%g", range->first, range->second);
    return buffer;
}
std::string text(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "(none)";
}

/// libcups keeps the limits as floats: compare at that precision. Limits
/// libcups does not state are not compared.
bool sameLimits(const std::optional<std::pair<double, double>>& ours,
                const std::optional<std::pair<double, double>>& reference) {
    // Only a range libcups states is checked, so a range stated by the service's reader alone
    // passes. Both sides are cast to float because libcups stores floats: 612.3 read as a float
    // and widened differs from the double 612.3, but both round to the same float.
    if (!reference) {
        return true;
    }
    return ours && static_cast<float>(ours->first) == static_cast<float>(reference->first) &&
           static_cast<float>(ours->second) == static_cast<float>(reference->second);
}

void compare(const std::string& path, Totals& totals) {
    std::ifstream in(path, std::ios::binary);
    // An unopenable file is counted as skipped and timed by neither reader.
    if (!in) {
        ++totals.skipped;
        return;
    }
    ++totals.files;

    // The service's reader: the file's bytes, converted, parsed.
    const auto oursStart = Clock::now();
    // The service's time covers reading the bytes, converting them to UTF-8 and parsing, while
    // libcups below reads the file itself.
    in.seekg(0);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const PPDInfo info = tessaly::PPDReader::parse(tessaly::PPDEncoding::toUTF8(bytes), path);
    const double oursTime = std::chrono::duration<double>(Clock::now() - oursStart).count();

    // libcups: open, mark the defaults, close.
    const auto theirsStart = Clock::now();
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (ppd != nullptr) {
        ppdMarkDefaults(ppd);
    }
    double theirsTime = std::chrono::duration<double>(Clock::now() - theirsStart).count();
    std::optional<Reading> reference;
    if (ppd != nullptr) {
        reference = theirs(ppd);
        // Closing is added to the libcups time, while the extraction by theirs() just above stays
        // outside it.
        const auto closeStart = Clock::now();
        ppdClose(ppd);
        theirsTime += std::chrono::duration<double>(Clock::now() - closeStart).count();
    }
    // Both times are recorded even when libcups refuses the file, so every opened file contributes
    // to the means and medians.
    totals.oursSeconds += oursTime;
    totals.theirsSeconds += theirsTime;
    totals.oursPerFile.push_back(oursTime);
    totals.theirsPerFile.push_back(theirsTime);

    // A refused file is noted with libcups' error and line and compared no further.
    if (!reference) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        note(totals, "libcups refuses the file",
             path + ": " + ppdErrorString(status) + " on line " + std::to_string(line));
        return;
    }
    const Reading reading = ours(info);
    if (reading.resolution != reference->resolution) {
        // A mismatch is put down to a filter setting only when the service's reader found a filter
        // resolution, libcups names none and the service's reader has no Resolution default. Since
        // the values differ and libcups has none, the service's reader holds one, so the
        // dereference below has a value.
        const bool fromFilter = info.filterResolution && !reference->resolution &&
                                info.defaults.count("Resolution") == 0;
        if (fromFilter) {
            ++totals.filterResolutions[*reading.resolution];
        }
        note(totals,
             fromFilter ? "resolution: filter's fixed resolution, libcups names none"
                        : "resolution",
             path + ": " + text(reading.resolution) + " vs " + text(reference->resolution));
    }
    if (reading.pageSize != reference->pageSize) {
        note(totals, "default page size",
             path + ": " + text(reading.pageSize) + " vs " + text(reference->pageSize));
    }
    if (!sameLimits(reading.customWidth, reference->customWidth) ||
        !sameLimits(reading.customHeight, reference->customHeight)) {
        note(totals, "custom size limits",
             path + ": " + text(reading.customWidth) + " x " + text(reading.customHeight) +
                 " vs " + text(reference->customWidth) + " x " + text(reference->customHeight));
    }
    // Only options libcups reports are walked, so an option known only to the service's reader is
    // never flagged.
    for (const auto& [name, choice] : reference->optionDefaults) {
        auto found = reading.optionDefaults.find(name);
        if (found == reading.optionDefaults.end()) {
            note(totals, "option without a default in the service's reader", path + ": " + name);
        } else if (found->second != choice) {
            note(totals, "option default",
                 path + ": " + name + " " + found->second + " vs " + choice);
        }
    }
}

// Takes the upper middle for an even count, so four values give the third smallest; empty input
// gives 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Folders are searched recursively for regular files ending in .ppd or .PPD only, with errors
// swallowed through the error_code. Any other path, existing or not, is added as given, and
// compare counts it as skipped if it cannot be opened.
void collect(const fs::path& path, std::vector<std::string>& files) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".ppd" || extension == ".PPD")) {
                files.push_back(entry.path().string());
            }
        }
    } else {
        files.push_back(path.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--all") {
            allExamples = true;
        } else {
            collect(argument, files);
        }
    }
    if (files.empty()) {
        std::cerr << "usage: ppd-corpus [--all] PPD-FILE-OR-FOLDER...\n";
        return 2;
    }
    // Sorting makes the order of files, and so which examples are kept, the same on every run.
    std::sort(files.begin(), files.end());

    Totals totals;
    for (const auto& file : files) {
        compare(file, totals);
    }

    std::printf("%zu PPD files read (%zu unreadable)\n", totals.files, totals.skipped);
    // The means divide by at least 1, so a run where no file opened prints 0 instead of dividing
    // by zero; times are shown in microseconds.
    std::printf("time per file, mean / median: service reader %.1f / %.1f us, libcups %.1f / %.1f us\n",
                1e6 * totals.oursSeconds / std::max<std::size_t>(totals.files, 1),
                1e6 * median(totals.oursPerFile),
                1e6 * totals.theirsSeconds / std::max<std::size_t>(totals.files, 1),
                1e6 * median(totals.theirsPerFile));
    bool unexplained = false;
    std::printf("disagreements by class:\n");
    for (const Class& cls : kClasses) {
        auto found = totals.classes.find(cls.name);
        const std::size_t count = found == totals.classes.end() ? 0 : found->second.count;
        std::printf("  %-60s %6zu%s\n", cls.name, count,
                    count > 0 ? (cls.explained ? "  (explained)" : "  UNEXPLAINED") : "");
        if (count == 0) {
            continue;
        }
        // Only a class with at least one disagreement and no explanation makes the exit status 1.
        unexplained = unexplained || !cls.explained;
        if (cls.explained) {
            std::printf("      why: %s\n", cls.why);
        }
        for (const auto& example : found->second.examples) {
            std::printf("      e.g. %s\n", example.c_str());
        }
    }
    // Lists each dpi and how many files took it from a filter setting.
    if (!totals.filterResolutions.empty()) {
        std::printf("resolutions taken from the filter setting:");
        for (const auto& [dpi, count] : totals.filterResolutions) {
            std::printf(" %lld dpi x %zu", static_cast<long long>(dpi), count);
        }
        std::printf("\n");
    }
    return unexplained ? 1 : 0;
}
