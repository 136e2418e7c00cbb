/*
 * Reads a queue's printer description and parses it into a PPDInfo. read builds the candidates in
 * order: the queue PPD files named after the printers, then the scheduler's copy of each queue
 * through the thread's PPDRequestScope, then the family PPD in the driver folder. The first one
 * that reads is converted to UTF-8 and handed to parse. parse walks the lines once, collecting
 * defaults, metadata, filter lines, option groups, page geometry and custom size limits, and then
 * assembles the record with options in name order. readLabelVersionMarker picks the highest
 * version among the marker files in the driver folder, ranked by compareVersionsDescending.
 */
#include "ppd/ppd-reader.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>
#include <tuple>

#include "core/paths.h"
#include "core/service-error.h"
#include "ppd/ppd-encoding.h"
#include "ppd/ppd-request-scope.h"
#include "ppd/queue-name.h"
#include "text/text.h"

namespace tessaly::PPDReader {

namespace {

// familyPPDPath joins this name to the driver folder, and read always tries that path last.
constexpr std::string_view kFamilyPPDName = "Corvina.ppd";
// A marker file is named "<version>_Label_version", and the version is the name without this
// suffix.
constexpr std::string_view kVersionMarkerSuffix = "_Label_version";

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps a count longer than the text, so a prefix longer than the text simply fails to
    // match.
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because substr throws when its start lies past the end.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// Splits at the first '/' that ends a non-empty piece; empty pieces are
/// dropped and do not count as the split. "a/b/c" gives "a" and "b/c".
std::vector<std::string_view> splitAtFirstSlash(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') {
            continue;
        }
        // A slash at the start or right after another slash yields no piece; start just moves past
        // it. For "/a/b", the first slash is skipped, "a" is cut at the second, and "b" is the
        // remainder.
        const bool appended = i > start;
        if (appended) {
            pieces.push_back(text.substr(start, i - start));
        }
        start = i + 1;
        if (appended) {
            break;
        }
    }
    // The remainder is kept whole with any later slashes: "a//" gives "a" and "/".
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

// Maps an empty translation to absent, so an option or choice without one has no display name.
std::optional<std::string> nonEmpty(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

/// A whole C-locale decimal number, optionally with an exponent.
std::optional<double> parseDouble(std::string_view text) {
    // The grammar is checked by hand first, so inputs that strtod would also take, such as leading
    // spaces, "inf", "nan", hex forms or trailing text, give none. Both "5." and ".5" pass.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t mantissaDigits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    // A lone sign or "." has no digits.
    if (mantissaDigits == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        // An exponent marker needs digits: "1e" and "1e+" give none.
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    // Created once and kept, so '.' is the decimal point whatever locale the process has set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The view is not null-terminated, so strtod_l gets a terminated copy.
    const std::string copy(text);
    const double value = strtod_l(copy.c_str(), nullptr, cLocale);
    // A value too large for a double, such as "1e999", comes back infinite and is refused.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Trims, then strips one pair of enclosing quotes; a single lone quote is kept, and spaces inside
// the quotes stay.
std::string cleanValue(std::string_view value) {
    std::string_view trimmed = UnicodeText::trim(value);
    if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    }
    return std::string(trimmed);
}

/// The value of a *Default line: a choice keyword, possibly followed by "/"
/// and a translation ("300dpi/300 DPI"), which is not part of it. A quoted
/// value is a string, not a keyword, and is kept whole.
std::string defaultChoice(std::string_view value) {
    std::string_view trimmed = UnicodeText::trim(value);
    if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
        return cleanValue(trimmed);
    }
    // Without a '/', find returns npos and the whole trimmed text is the keyword.
    return std::string(UnicodeText::trim(trimmed.substr(0, trimmed.find('/'))));
}

/// The value a Foomatic filter is always given for `name`:
/// "*FoomaticRIPOptionSetting Resolution=180dpi: ..." gives 180dpi for Resolution.
std::optional<std::string> filterOptionSetting(std::string_view line, std::string_view name) {
    // The '=' in the prefix means only this exact name matches. The value is the text between '='
    // and the first ':', trimmed, and an empty value gives none.
    const std::string prefix = "*FoomaticRIPOptionSetting " + std::string(name) + "=";
    if (!startsWith(line, prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(prefix.size());
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return nonEmpty(UnicodeText::trim(rest.substr(0, colon)));
}

struct OpenUI {
    std::string name;
    std::optional<std::string> displayName;
    std::string kind;
};

std::optional<OpenUI> parseOpenUI(std::string_view line) {
    constexpr std::string_view prefix = "*OpenUI ";
    // The name part is everything before the first colon: "*OpenUI *PageSize/Media Size: PickOne"
    // gives PageSize, "Media Size" and kind PickOne.
    const std::size_t colon = line.find(':');
    if (!startsWith(line, prefix) || colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view head = UnicodeText::trim(line.substr(prefix.size(), colon - prefix.size()));
    if (startsWith(head, "*")) {
        head.remove_prefix(1);
    }
    const auto pieces = splitAtFirstSlash(head);
    OpenUI result;
    if (!pieces.empty()) {
        result.name = std::string(UnicodeText::trim(pieces[0]));
    }
    if (pieces.size() > 1) {
        result.displayName = nonEmpty(UnicodeText::trim(pieces[1]));
    }
    if (result.name.empty()) {
        return std::nullopt;
    }
    // The kind is the text after the colon, unquoted.
    result.kind = cleanValue(line.substr(colon + 1));
    return result;
}

std::optional<PPDInfo::Option::Choice> parseChoice(std::string_view line,
                                                   const std::string& optionName) {
    // The trailing space ensures that option Page does not claim "*PageSize ..." lines. Only the
    // part before the first colon is read: "*PageSize w288h432/4x6: ..." gives w288h432 with
    // display name "4x6".
    const std::string prefix = "*" + optionName + " ";
    const std::size_t colon = line.find(':');
    if (!startsWith(line, prefix) || colon == std::string_view::npos || colon < prefix.size()) {
        return std::nullopt;
    }
    const auto pieces =
        splitAtFirstSlash(UnicodeText::trim(line.substr(prefix.size(), colon - prefix.size())));
    if (pieces.empty()) {
        return std::nullopt;
    }
    PPDInfo::Option::Choice choice;
    choice.value = std::string(UnicodeText::trim(pieces[0]));
    if (pieces.size() > 1) {
        choice.displayName = nonEmpty(UnicodeText::trim(pieces[1]));
    }
    if (choice.value.empty()) {
        return std::nullopt;
    }
    return choice;
}

struct CustomPageSizeLimit {
    std::string dimension;
    std::optional<double> minimum;
    std::optional<double> maximum;
};

std::optional<CustomPageSizeLimit> parseCustomPageSizeLimit(std::string_view line) {
    constexpr std::string_view prefix = "*ParamCustomPageSize ";
    const std::size_t colon = line.find(':');
    if (!startsWith(line, prefix) || colon == std::string_view::npos) {
        return std::nullopt;
    }
    // Splits the text after the colon at spaces and tabs, and runs of them yield no empty values.
    std::vector<std::string_view> values;
    const std::string_view rest = line.substr(colon + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == ' ' || rest[i] == '\t') {
            if (i > start) {
                values.push_back(rest.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    // "*ParamCustomPageSize Width: 1 points 36 288" gives four values, and the third and fourth
    // (36 and 288) are the minimum and maximum. Extra values are ignored, and a limit that does
    // not parse is absent.
    if (values.size() < 4) {
        return std::nullopt;
    }
    // Order and value type (the first two values) are not needed: the limits
    // are taken as points whatever the type says.
    // "Width/Largeur" names the parameter Width: the keyword is the text
    // before "/", the rest its translation.
    std::string_view dimension = line.substr(prefix.size(), colon - prefix.size());
    dimension = dimension.substr(0, dimension.find('/'));
    return CustomPageSizeLimit{std::string(UnicodeText::trim(dimension)), parseDouble(values[2]),
                               parseDouble(values[3])};
}

// Used only as a fallback for maxima. Metadata values are already unquoted, so "288" parses.
std::optional<double> doubleMetadata(const std::map<std::string, std::string>& metadata,
                                     const std::string& key) {
    auto found = metadata.find(key);
    if (found == metadata.end()) {
        return std::nullopt;
    }
    return parseDouble(found->second);
}

// Holds one option while its group is being read. defaultValue is the default already seen when
// the group opened.
struct OptionBuilder {
    std::string name;
    std::optional<std::string> displayName;
    std::string kind;
    std::optional<std::string> defaultValue;
    std::vector<PPDInfo::Option::Choice> choices;
};

/// Some vendors' files spell the keyword of a default line in another case
/// than the option's ("*DefaultColorMODEL" for ColorModel); such a line still
/// names that option's default when no line matches exactly.
std::optional<std::string> defaultIgnoringCase(const std::map<std::string, std::string>& defaults,
                                               const std::string& name) {
    // When several keywords differ only in case, the first in the map's byte order wins.
    const std::string lower = asciiLowercased(name);
    for (const auto& [keyword, value] : defaults) {
        if (asciiLowercased(keyword) == lower) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable is treated like an unset one, so an empty CUPS_SERVERROOT falls back to
    // /etc/cups/ppd/.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

/// The whole file's bytes, or the reason it cannot be read.
std::string readFileBytes(const std::string& path, std::string& failure) {
    // A non-empty failure is the only error signal: an empty file returns empty text with no
    // failure and is then parsed like any other. O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = std::strerror(errno);
        return {};
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A read interrupted by a signal is simply retried.
            if (errno == EINTR) {
                continue;
            }
            failure = std::strerror(errno);
            ::close(fd);
            return {};
        }
        // A count of zero is end of file; the bytes are appended in chunks of up to 64 KiB until
        // then.
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

std::vector<int64_t> versionNumbers(std::string_view version) {
    std::vector<int64_t> numbers;
    std::size_t start = 0;
    // Running to size inclusive flushes the last piece. Empty pieces are skipped, so "1..2" gives
    // the same numbers as "1.2".
    for (std::size_t i = 0; i <= version.size(); ++i) {
        if (i < version.size() && version[i] != '.') {
            continue;
        }
        const std::string_view piece = version.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) {
            continue;
        }
        // A piece that is not a plain decimal integer (3b, or too large) counts as 0.
        std::size_t j = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
        const bool negative = piece[0] == '-';
        int64_t value = 0;
        // A sign with no digits ("-") is invalid and counts as 0.
        bool valid = j < piece.size();
        for (; valid && j < piece.size(); ++j) {
            const char c = piece[j];
            if (c < '0' || c > '9') {
                valid = false;
                break;
            }
            const int digit = c - '0';
            // Stops before value * 10 + digit could pass the int64 maximum. An overlong piece
            // counts as 0, so "2.10.3b" gives 2, 10, 0.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
                valid = false;
                break;
            }
            value = value * 10 + digit;
        }
        numbers.push_back(valid ? (negative ? -value : value) : 0);
    }
    return numbers;
}

}  // namespace

PPDInfo parse(const std::string& text, const std::string& path) {
    const auto pieces = UnicodeText::splitLines(text);

    std::map<std::string, std::string> metadata;
    std::vector<std::string> filters;
    std::map<std::string, std::string> defaults;
    std::map<std::string, OptionBuilder> builders;
    std::optional<std::string> currentOption;
    PPDInfo::MediaLimits limits;
    std::optional<std::string> filterResolution;
    std::optional<int> headDots;
    std::map<std::string, std::string> paperDimensions;
    std::map<std::string, std::string> imageableAreas;

    for (std::string_view piece : pieces) {
        const std::string_view line = UnicodeText::trim(piece);
        // Blank lines and the continuation lines of values that span several
        // lines do not begin with "*"; such values keep only their first line.
        if (!startsWith(line, "*") || startsWith(line, "*%")) {
            continue;
        }
        // Only the first matching line counts. The line still falls through the checks below, but
        // its key contains a space, so it matches none of them.
        if (!filterResolution) {
            filterResolution = filterOptionSetting(line, "Resolution");
        }
        if (!headDots) {
            // "BytesPerLine=16": the head prints a line of 128 dots.
            if (auto bytes = filterOptionSetting(line, "BytesPerLine")) {
                // strtol yields 0 for text without leading digits, and the range check rejects
                // that. It also keeps count * 8 well within int: "16" gives 128 dots.
                const long count = std::strtol(bytes->c_str(), nullptr, 10);
                if (count > 0 && count < 10000) {
                    headDots = static_cast<int>(count * 8);
                }
            }
        }
        // A later line for the same dimension replaces the earlier limits. Other parameters, such
        // as offsets, are consumed and dropped.
        if (auto limit = parseCustomPageSizeLimit(line)) {
            if (limit->dimension == "Width") {
                limits.minWidthPoints = limit->minimum;
                limits.maxWidthPoints = limit->maximum;
            } else if (limit->dimension == "Height") {
                limits.minHeightPoints = limit->minimum;
                limits.maxHeightPoints = limit->maximum;
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (startsWith(line, "*Default") && colon != std::string_view::npos) {
            // Eight is the length of "*Default": "*DefaultPageSize: w288h432" stores w288h432
            // under PageSize, and a later line for the same keyword replaces it. A bare
            // "*Default:" has an empty keyword and falls through to metadata.
            const std::string_view keyword = UnicodeText::trim(line.substr(8, colon - 8));
            if (!keyword.empty()) {
                defaults[std::string(keyword)] = defaultChoice(line.substr(colon + 1));
                continue;
            }
        }
        if (colon != std::string_view::npos) {
            // The key is the text between "*" and the first colon. Keys holding a space or a slash
            // are choice or geometry lines and are left for the checks below. "*CloseUI:
            // *PageSize" has the key CloseUI, so it must be excluded here to reach the group
            // handling.
            const std::string_view key = UnicodeText::trim(line.substr(1, colon - 1));
            if (!key.empty() && !startsWith(key, "OpenUI") && !startsWith(key, "CloseUI") &&
                !UnicodeText::containsWhitespaceOrNewline(key) &&
                key.find('/') == std::string_view::npos) {
                metadata[std::string(key)] = cleanValue(line.substr(colon + 1));
                // A driver may name several filters; the metadata keeps only the last.
                if (key == "cupsFilter" || key == "cupsFilter2") {
                    // filters keeps every such line in file order.
                    filters.push_back(metadata[std::string(key)]);
                }
                continue;
            }
        }
        if (auto openUI = parseOpenUI(line)) {
            OptionBuilder builder;
            builder.name = openUI->name;
            builder.displayName = openUI->displayName;
            builder.kind = openUI->kind;
            // Records the default seen so far. A default line that appears after the group is
            // picked up when the record is assembled.
            if (auto found = defaults.find(openUI->name); found != defaults.end()) {
                builder.defaultValue = found->second;
            }
            // A second group of the same name starts the option over.
            builders[openUI->name] = std::move(builder);
            currentOption = openUI->name;
            continue;
        }
        // Choice lines after this point belong to no option and are ignored. An OpenUI that
        // arrives without a CloseUI simply becomes the current option.
        if (startsWith(line, "*CloseUI:")) {
            currentOption.reset();
            continue;
        }
        // Page geometry stands outside any option group.
        if (auto size = parseChoice(line, "PaperDimension")) {
            // The colon is known to exist because parseChoice required it: "*PaperDimension
            // w288h432/4x6: "288 432"" stores "288 432" under w288h432.
            paperDimensions[size->value] = cleanValue(line.substr(colon + 1));
            continue;
        }
        if (auto size = parseChoice(line, "ImageableArea")) {
            imageableAreas[size->value] = cleanValue(line.substr(colon + 1));
            continue;
        }
        // Inside a group, only lines beginning with "*<option name> " add choices, in file order.
        if (currentOption) {
            if (auto choice = parseChoice(line, *currentOption)) {
                builders[*currentOption].choices.push_back(std::move(*choice));
            }
        }
    }

    PPDInfo info;
    info.path = path;
    // The count includes blank, comment and continuation lines.
    info.lineCount = static_cast<int64_t>(pieces.size());
    // std::map keeps the names in byte order, which for UTF-8 is code point order.
    for (auto& [name, builder] : builders) {
        PPDInfo::Option option;
        option.name = name;
        option.displayName = std::move(builder.displayName);
        option.kind = std::move(builder.kind);
        // A default line counts wherever it stands, before or after its group.
        if (auto found = defaults.find(name); found != defaults.end()) {
            option.defaultValue = found->second;
        } else if (builder.defaultValue) {
            option.defaultValue = std::move(builder.defaultValue);
        } else {
            // This is the last resort; it may still find nothing and leave the default absent.
            option.defaultValue = defaultIgnoringCase(defaults, name);
        }
        option.choices = std::move(builder.choices);
        info.options.push_back(std::move(option));
    }
    // Maxima from ParamCustomPageSize win over MaxMediaWidth and MaxMediaHeight, and minima have
    // no fallback. mediaLimits is always set, even when every member is unknown.
    if (!limits.maxWidthPoints) {
        limits.maxWidthPoints = doubleMetadata(metadata, "MaxMediaWidth");
    }
    if (!limits.maxHeightPoints) {
        limits.maxHeightPoints = doubleMetadata(metadata, "MaxMediaHeight");
    }
    info.mediaLimits = limits;
    info.metadata = std::move(metadata);
    info.defaults = std::move(defaults);
    info.filterResolution = std::move(filterResolution);
    info.headDots = headDots;
    info.filters = std::move(filters);
    info.paperDimensions = std::move(paperDimensions);
    info.imageableAreas = std::move(imageableAreas);
    return info;
}

std::string queuePPDFolder() {
    if (auto root = environment("CUPS_SERVERROOT")) {
        // The root goes through withoutTrailingSlash before "/ppd/" is appended.
        return withoutTrailingSlash(*root) + "/ppd/";
    }
    return "/etc/cups/ppd/";
}

std::string familyPPDPath(const std::string& driverFolder) {
    return driverFolder + "/" + std::string(kFamilyPPDName);
}

std::vector<std::string> candidatePaths(const std::vector<std::string>& printerNames,
                                        const std::string& driverFolder) {
    std::vector<std::string> paths;
    const auto add = [&](std::string path) {
        // Exact duplicates are dropped and first-seen order is kept: "Q" and " Q " yield one path.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(std::move(path));
        }
    };
    const std::string folder = queuePPDFolder();
    for (const auto& name : printerNames) {
        const std::string_view trimmed = UnicodeText::trim(name);
        // A name is only ever a file name inside the queue folder, never a path.
        if (trimmed.empty() || trimmed.find('/') != std::string_view::npos ||
            trimmed.find('\0') != std::string_view::npos) {
            continue;
        }
        add(folder + std::string(trimmed) + ".ppd");
    }
    add(familyPPDPath(driverFolder));
    return paths;
}

std::vector<std::string> schedulerQueueNames(const std::vector<std::string>& printerNames) {
    std::vector<std::string> names;
    for (const auto& name : printerNames) {
        const std::string_view trimmed = UnicodeText::trim(name);
        if (!isQueueName(trimmed)) {
            continue;
        }
        // Keeps the first spelling seen; later names that differ only in ASCII case are dropped.
        const std::string lower = asciiLowercased(trimmed);
        const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
            return asciiLowercased(other) == lower;
        });
        if (!seen) {
            names.emplace_back(trimmed);
        }
    }
    return names;
}

PPDInfo read(const std::vector<std::string>& printerNames, const std::string& driverFolder) {
    std::vector<std::string> notes;
    // Only a failure to open or read adds a note. Any text that reads wins, because parse always
    // returns a record.
    const auto readFile = [&](const std::string& path) -> std::optional<PPDInfo> {
        std::string failure;
        const std::string bytes = readFileBytes(path, failure);
        if (!failure.empty()) {
            notes.push_back(path + ": " + failure);
            return std::nullopt;
        }
        return parse(PPDEncoding::toUTF8(bytes), path);
    };
    std::vector<std::string> paths = candidatePaths(printerNames, driverFolder);
    // The family PPD stays the last candidate, after the scheduler's copies.
    const std::string family = paths.back();
    paths.pop_back();
    // With the names ["Q"] and no CUPS_SERVERROOT, this tries /etc/cups/ppd/Q.ppd. The scheduler's
    // Q is tried next if a scope is open, and the family PPD last.
    for (const auto& path : paths) {
        if (auto info = readFile(path)) {
            return std::move(*info);
        }
    }
    // The folder is cheaper to read, but the scheduler serves the same files
    // to users who may not read the folder, and from other hosts.
    if (PPDRequestScope* scope = PPDRequestScope::current()) {
        for (const auto& queue : schedulerQueueNames(printerNames)) {
            // Each queue is fetched at most once per scope, so repeated reads within one request
            // reuse the same answer, including a failure.
            const QueuePPD& fetched = scope->fetch(queue);
            if (fetched.bytes) {
                // The scheduler's location becomes the record's path.
                return parse(PPDEncoding::toUTF8(*fetched.bytes), fetched.location);
            }
            notes.push_back(fetched.location + ": " + fetched.failure);
        }
    }
    if (auto info = readFile(family)) {
        return std::move(*info);
    }
    // Notes follow the order in which candidates were tried, joined with "; ".
    std::string message = "PPD file not found or not readable: ";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        message += (i == 0 ? "" : "; ") + notes[i];
    }
    throw ServiceError::notFound(message);
}

std::optional<std::string> readLabelVersionMarker(const std::string& driverFolder) {
    std::error_code error;
    // An unreadable or missing folder gives none, not an error.
    std::filesystem::directory_iterator entries(driverFolder, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<std::string> versions;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Entries of any type count, and the length test needs a non-empty version in front of the
        // suffix.
        if (endsWith(name, kVersionMarkerSuffix) && name.size() > kVersionMarkerSuffix.size()) {
            versions.push_back(name.substr(0, name.size() - kVersionMarkerSuffix.size()));
        }
    }
    if (versions.empty()) {
        return std::nullopt;
    }
    // Sorting leaves the highest version first: "1.10" comes before "1.9", because 10 is greater
    // than 9.
    std::stable_sort(versions.begin(), versions.end(), compareVersionsDescending);
    return versions.front();
}

bool compareVersionsDescending(const std::string& a, const std::string& b) {
    const auto left = versionNumbers(a);
    const auto right = versionNumbers(b);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Missing trailing numbers count as 0, so "1.2" and "1.2.0" tie on numbers.
        const int64_t x = i < left.size() ? left[i] : 0;
        const int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    // Numeric ties fall back to the byte order of the strings, descending, so "1.2.0" comes before
    // "1.2". Equal strings return false, which keeps the ordering strict for sorting.
    if (a == b) {
        return false;
    }
    return a > b;
}

}  // namespace tessaly::PPDReader
