/*
 * Decides whether a POST /print upload carries printer commands whose effect outlasts the job.
 * printRequestAccess parses the body and decodes the base64 file. It then asks reachesPrinterAsIs
 * whether the bytes would bypass the queue's filters, and only then runs findReconfiguringCommand.
 * That function tries one finder per language in a fixed order and returns the first hit. The
 * finders share no state; findZPL keeps its prefix characters only for the length of one scan.
 */
#include "submit/raw-command-filter.h"

#include <array>
#include <cctype>
#include <exception>

#include "labels/image-decoder.h"
#include "print/print-job.h"
#include "submit/document-sniffer.h"
#include "text/base64.h"

namespace tessaly {

namespace {

// Goes through unsigned char because std::toupper on a negative char, which any byte above 0x7F in
// binary data would be, is undefined.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

/// ZPL commands that outlast the label: the two command letters (either
/// prefix, "^" or "~", since a printer that does not know one form ignores
/// it anyway) and what they do. Label-format settings (darkness, speed,
/// label length, media) are left alone: they last until the printer is
/// restarted unless ^JU saves them, and ^JU is refused.
struct ZPLCommand {
    std::array<char, 2> letters;
    std::string_view effect;
};

constexpr std::string_view networkSettings = "changes the printer's network settings";
constexpr std::string_view wirelessSettings = "changes the printer's wireless settings";
constexpr std::string_view identitySettings =
    "changes the printer's name, password or front-panel settings";

// findZPL compares upper-cased input letters against these pairs, so every entry has to be written
// in upper case to ever match.
constexpr ZPLCommand zplCommands[] = {
    {{'J', 'U'}, "saves, restores or resets the printer's configuration"},
    {{'J', 'R'}, "restarts the printer"},
    {{'J', 'B'}, "erases the printer's memory"},
    {{'I', 'D'}, "deletes objects stored in the printer"},
    {{'C', 'M'}, "re-letters the printer's memory drives"},
    {{'N', 'B'}, networkSettings},
    {{'N', 'C'}, networkSettings},
    {{'N', 'D'}, networkSettings},
    {{'N', 'I'}, networkSettings},
    {{'N', 'N'}, networkSettings},
    {{'N', 'P'}, networkSettings},
    {{'N', 'S'}, networkSettings},
    {{'N', 'T'}, networkSettings},
    {{'N', 'W'}, networkSettings},
    {{'W', 'A'}, wirelessSettings},
    {{'W', 'E'}, wirelessSettings},
    {{'W', 'I'}, wirelessSettings},
    {{'W', 'L'}, wirelessSettings},
    {{'W', 'P'}, wirelessSettings},
    {{'W', 'R'}, wirelessSettings},
    {{'W', 'S'}, wirelessSettings},
    {{'W', 'X'}, wirelessSettings},
    {{'K', 'C'}, identitySettings},
    {{'K', 'D'}, identitySettings},
    {{'K', 'L'}, identitySettings},
    {{'K', 'N'}, identitySettings},
    {{'K', 'P'}, identitySettings},
    {{'K', 'V'}, identitySettings},
    {{'K', 'B'}, "discharges the printer's battery"},
    {{'M', 'P'}, "locks the printer's front-panel functions"},
    {{'S', 'C'}, "changes the printer's serial-port settings"},
    {{'S', 'T'}, "sets the printer's clock"},
    {{'S', 'X'}, "changes where the printer sends alerts"},
    {{'S', 'Q'}, "changes where the printer sends alerts"},
    {{'J', 'I'}, "starts a program on the printer"},
    {{'R', 'O'}, "resets the printer's counters"},
};

// Both prefixes start as the ZPL defaults on every call and change only as ^CC or ^CT is met
// earlier in the same text.
std::optional<ReconfiguringCommand> findZPL(std::string_view text) {
    char caret = '^';
    char tilde = '~';
    const std::size_t size = text.size();
    // The next character after `at`, past the line breaks the printer drops.
    auto next = [&](std::size_t& at) -> std::optional<char> {
        // Skipping CR and LF here makes "^\nJ\r\nU" read as JU, the way the printer reads it.
        while (at < size && (text[at] == '\r' || text[at] == '\n')) {
            ++at;
        }
        if (at >= size) {
            return std::nullopt;
        }
        return text[at++];
    };
    for (std::size_t i = 0; i < size; ++i) {
        const char prefix = text[i];
        if (prefix != caret && prefix != tilde) {
            continue;
        }
        std::size_t at = i + 1;
        const auto first = next(at);
        const auto second = next(at);
        // Fewer than two characters remain after this prefix, so no command can start anywhere
        // further on either, and the scan stops.
        if (!first || !second) {
            break;
        }
        const char a = upper(*first);
        const char b = upper(*second);
        // A ~CC changes the caret just as ^CC does, because only the letters are tested. For
        // example, "^CC#" followed by "#JUS" makes '#' the caret, and "#JUS" is then found. With
        // no character left after the letters, the prefixes stay as they were.
        if (a == 'C' && (b == 'C' || b == 'T')) {
            // ^CC and ^CT (or ~CC, ~CT) name new prefix characters.
            if (auto replacement = next(at)) {
                (b == 'C' ? caret : tilde) = *replacement;
            }
            // Resumes just past the replacement character, so that character is never taken for a
            // prefix itself.
            i = at - 1;
            continue;
        }
        for (const ZPLCommand& command : zplCommands) {
            if (command.letters[0] == a && command.letters[1] == b) {
                // Keeps the prefix as it was sent but upper-cases the letters, so "~jr" is
                // reported as "~JR".
                std::string written{prefix, a, b};
                if (a == 'J' && b == 'U') {
                    // ^JUF, ^JUS…: the letter says which, all of them are refused.
                    if (auto which = next(at);
                        which && std::isalpha(static_cast<unsigned char>(*which))) {
                        // "^jus" is reported as "^JUS"; a non-letter after JU leaves "^JU".
                        written += upper(*which);
                    }
                }
                return ReconfiguringCommand{"ZPL", written, std::string(command.effect)};
            }
        }
    }
    return std::nullopt;
}

/// EPL2 commands are lines of their own, written exactly.
std::optional<ReconfiguringCommand> findEPL(std::string_view text) {
    // Lines are split on LF only; the CR of a CRLF ending is trimmed below, so both kinds of line
    // compare equal.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // After the last line this passes the end of the text, which ends the loop.
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line == "^default") {
            return ReconfiguringCommand{"EPL", "^default",
                                        "resets the printer to its factory settings"};
        }
        if (line == "^@") {
            return ReconfiguringCommand{"EPL", "^@", "restarts the printer"};
        }
        // Matches "Y96,N,8,1" and "YS…", but not "YES", whose second character is neither a digit
        // nor S.
        if (line.size() >= 2 && line[0] == 'Y' &&
            (std::isdigit(static_cast<unsigned char>(line[1])) || line[1] == 'S')) {
            return ReconfiguringCommand{"EPL", "Y", "changes the printer's serial-port settings"};
        }
        // The quoted asterisk is matched literally as a prefix, so FK"*" followed by anything on
        // the same line counts.
        for (std::string_view erase : {"FK\"*\"", "GK\"*\"", "EK\"*\""}) {
            if (line.starts_with(erase)) {
                return ReconfiguringCommand{"EPL", std::string(erase),
                                            "deletes everything of its kind stored in the printer"};
            }
        }
    }
    return std::nullopt;
}

/// ESC/POS commands that write the printer's non-volatile memory.
std::optional<ReconfiguringCommand> findESCPOS(std::string_view text) {
    struct Sequence {
        std::string_view bytes;
        std::string_view name;
        std::string_view effect;
    };
    // Each sequence is searched anywhere in the bytes and matched exactly. The first entry of this
    // table that occurs wins, not the earliest occurrence in the text.
    static constexpr Sequence sequences[] = {
        {"\x1d(E", "GS ( E", "changes the printer's stored settings"},
        {"\x1d(C", "GS ( C", "edits the printer's user memory"},
        {"\x1cg1", "FS g 1", "writes the printer's user memory"},
        {"\x1cq", "FS q", "replaces the pictures stored in the printer"},
    };
    for (const Sequence& sequence : sequences) {
        if (text.find(sequence.bytes) != std::string_view::npos) {
            return ReconfiguringCommand{"ESC/POS", std::string(sequence.name),
                                        std::string(sequence.effect)};
        }
    }
    return std::nullopt;
}

/// Any PJL: a label printer's job never needs it, and its SET, DEFAULT,
/// INITIALIZE and file-system commands change the printer for everyone.
std::optional<ReconfiguringCommand> findPJL(std::string_view text) {
    // The length test keeps at + 3 inside the text before the three letters are read; "@pjl"
    // counts as much as "@PJL".
    for (std::size_t at = text.find('@'); at != std::string_view::npos;
         at = text.find('@', at + 1)) {
        if (text.size() - at >= 4 && upper(text[at + 1]) == 'P' && upper(text[at + 2]) == 'J' &&
            upper(text[at + 3]) == 'L') {
            return ReconfiguringCommand{"PJL", "@PJL",
                                        "printer job language, which can change the printer's "
                                        "settings and files"};
        }
    }
    return std::nullopt;
}

bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

/// PostScript operators whose effect outlives the job, written as names.
std::optional<ReconfiguringCommand> findPostScript(std::string_view text) {
    struct Operator {
        std::string_view name;
        std::string_view effect;
    };
    static constexpr Operator operators[] = {
        {"exitserver", "leaves the job's protection: what follows changes the printer for good"},
        {"startjob", "leaves the job's protection: what follows changes the printer for good"},
        {"setsystemparams", "changes the printer's system parameters"},
        {"setdevparams", "changes the printer's device parameters"},
        {"deletefile", "deletes files stored in the printer"},
        {"renamefile", "renames files stored in the printer"},
        {"setpassword", "changes the printer's password"},
        {"setprintername", "renames the printer"},
        {"setsccbatch", "changes the printer's serial-port settings"},
        {"setsccinteractive", "changes the printer's serial-port settings"},
        {"setdefaulttimeouts", "changes the printer's time-outs"},
        {"setdostartpage", "changes the printer's start-up page"},
    };
    // Operators are tried in table order. The boundary test rejects "xsetpassword" and
    // "setpassword2" but accepts "/setpassword" or " setpassword", since '/' and spaces are not
    // name characters.
    for (const Operator& op : operators) {
        for (std::size_t at = text.find(op.name); at != std::string_view::npos;
             at = text.find(op.name, at + 1)) {
            const std::size_t end = at + op.name.size();
            if ((at == 0 || !isNameCharacter(text[at - 1])) &&
                (end == text.size() || !isNameCharacter(text[end]))) {
                return ReconfiguringCommand{"PostScript", std::string(op.name),
                                            std::string(op.effect)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Joins the fields in the form shown for the struct, so none of them should be empty.
std::string ReconfiguringCommand::description() const {
    return language + " " + command + " (" + effect + ")";
}

std::optional<ReconfiguringCommand> findReconfiguringCommand(std::string_view document) {
    // The first language with a hit decides, so a document holding both a ZPL and a PJL command is
    // reported as ZPL.
    for (auto find : {findZPL, findEPL, findESCPOS, findPJL, findPostScript}) {
        if (auto found = find(document)) {
            return found;
        }
    }
    return std::nullopt;
}

// Only the first 64 bytes go to the picture check, and the PDF check looks only at the leading
// "%PDF-".
bool reachesPrinterAsIs(std::string_view document, const std::optional<std::string>& declaredType) {
    std::optional<std::string> rendered;
    if (document.starts_with("%PDF-")) {
        rendered = "application/pdf";
    } else if (auto picture = ImageDecoder::formatOf(document.substr(0, 64))) {
        rendered = std::string(ImageDecoder::mimeType(*picture));
    }
    // A PDF or a picture goes through the queue's filters, which draw it;
    // declared as something else (a raw type) it would be sent as it is.
    return !rendered || (declaredType && *declaredType != *rendered);
}

// Parses the body on its own, separately from the route's later parse, so a failure here only
// means falling back to print access.
RequestAccess printRequestAccess(const HTTPRequest& request) {
    try {
        const PrintJobRequest job = PrintJobRequest::parse(request.body);
        if (!job.fileBase64) {
            // A named file is the route's to open; nothing of it is read here.
            return {Access::print, ""};
        }
        // A decode failure gives an empty optional and so plain print access below.
        const auto document = Base64::decode(job.fileBase64->written(), job.fileBase64->escapes());
        if (!document || !reachesPrinterAsIs(*document, job.mimeType)) {
            return {Access::print, ""};
        }
        // Reached only for bytes that go to the printer unfiltered; the command's description is
        // what the answer names.
        if (auto command = findReconfiguringCommand(*document)) {
            return {Access::rawCommands, command->description()};
        }
    } catch (const std::exception&) {
        // The route answers a body it cannot read with its own error.
    }
    return {Access::print, ""};
}

}  // namespace tessaly
