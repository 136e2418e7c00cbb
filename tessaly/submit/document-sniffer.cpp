/*
 * Guesses an upload's document type. It tries fixed prefixes for PDF and PostScript, ImageDecoder
 * for pictures, and line checks for ZPL, EPL and ESC/POS, then the file extension table, then a
 * text check, with PDF as the last answer. readDocumentHead supplies the bytes these checks read.
 * isDriverlessDevice separately tells whether a device URI is IPP.
 */
#include "submit/document-sniffer.h"

#include <algorithm>
#include <fstream>

#include "labels/image-decoder.h"
#include "text/text.h"

namespace tessaly {

namespace {

// ASCII only and independent of the locale, unlike std::isupper.
bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view withoutLeadingBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n')) {
        text.remove_prefix(1);
    }
    return text;
}

/// ZPL: a "^" or "~" command (two upper-case letters) first, or the
/// "CT~~CD," preamble label designers put before it.
bool looksLikeZPL(std::string_view text) {
    // Leading blanks and line breaks are skipped, so a CR LF before "^XA" still counts, while
    // lower-case "^xa" does not.
    text = withoutLeadingBlanks(text);
    if (text.starts_with("CT~~CD,")) {
        return true;
    }
    return text.size() >= 3 && (text[0] == '^' || text[0] == '~') && isUpper(text[1]) &&
           isUpper(text[2]);
}

/// EPL2: the first line clears the image buffer ("N") or sets the label
/// ("q" width, "Q" height and gap, "I8," code page).
bool looksLikeEPL(std::string_view text) {
    text = withoutLeadingBlanks(text);
    // The first line has to end within the head, so a head with no line break is never EPL. "q812"
    // and "Q203,24" pass, but "q812,5" does not, since only Q may continue after its digits with a
    // comma.
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string_view line = text.substr(0, end);
    if (line == "N" || line.starts_with("I8,")) {
        return true;
    }
    if (line.size() >= 2 && (line[0] == 'q' || line[0] == 'Q') && isDigit(line[1])) {
        std::size_t i = 1;
        while (i < line.size() && isDigit(line[i])) {
            ++i;
        }
        return i == line.size() || (line[0] == 'Q' && line[i] == ',');
    }
    return false;
}

/// ESC/POS: a receipt printer's job starts by resetting it (ESC @).
bool looksLikeESCPOS(std::string_view text) {
    // Unlike the other checks, this one skips no leading blanks.
    return text.starts_with("\x1b@");
}

/// Printable UTF-8 with line breaks and tabs, nothing else.
bool looksLikeText(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    // Only control bytes other than line feed, carriage return, tab and form feed disqualify the
    // head, along with DEL; bytes from 0x80 up pass as they are.
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') {
            return false;
        }
        if (c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string extension(std::string_view fileName) {
    // Both slash kinds end a folder name. "scans\Label.PDF" gives "pdf", and a name without a dot
    // gives "", which no table entry matches.
    const std::size_t slash = fileName.find_last_of("/\\");
    const std::string_view name =
        slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? "" : UnicodeText::lowercased(name.substr(dot + 1));
}

}  // namespace

std::optional<std::string> documentTypeFromFileName(std::string_view fileName) {
    struct Extension {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Extension kExtensions[] = {
        {"pdf", "application/pdf"}, {"png", "image/png"},      {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"tif", "image/tiff"},     {"tiff", "image/tiff"},
        {"zpl", kRawDocumentType},  {"epl", kRawDocumentType}, {"prn", kRawDocumentType},
    };
    const std::string ext = extension(fileName);
    for (const Extension& known : kExtensions) {
        if (ext == known.extension) {
            return std::string(known.type);
        }
    }
    return std::nullopt;
}

std::optional<std::string> documentTypeFromContent(std::string_view head) {
    struct Magic {
        std::string_view prefix;
        std::string_view type;
    };
    // Pictures are told by ImageDecoder, which reads them; these are the documents.
    static constexpr Magic kMagic[] = {
        {"%PDF-", "application/pdf"},
        {"%!PS", "application/postscript"},
        {"\x04%!PS", "application/postscript"},
    };
    // These prefixes are tried before ImageDecoder, and the printer-language guesses only after
    // it, so a picture ImageDecoder knows is never taken for raw printer data.
    for (const Magic& magic : kMagic) {
        if (head.starts_with(magic.prefix)) {
            return std::string(magic.type);
        }
    }
    if (const auto picture = ImageDecoder::formatOf(head)) {
        return std::string(ImageDecoder::mimeType(*picture));
    }
    if (looksLikeZPL(head) || looksLikeEPL(head) || looksLikeESCPOS(head)) {
        return std::string(kRawDocumentType);
    }
    return std::nullopt;
}

std::string sniffDocumentType(std::string_view head, const std::string& fileName) {
    // Content wins over the name: ZPL sent as label.txt goes raw, while plain text named notes.pdf
    // is taken for PDF by its name before the text check.
    if (auto shown = documentTypeFromContent(head)) {
        return std::move(*shown);
    }
    if (auto named = documentTypeFromFileName(fileName)) {
        return std::move(*named);
    }
    if (looksLikeText(head)) {
        return "text/plain";
    }
    return "application/pdf";
}

std::string readDocumentHead(const std::string& path, std::size_t size) {
    std::ifstream file(path, std::ios::binary);
    std::string head(size, '\0');
    file.read(head.data(), static_cast<std::streamsize>(size));
    // A short file fails the read, and gcount then gives how many bytes arrived. A file that
    // cannot be opened reads none, giving "".
    head.resize(file ? size
                     : static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return head;
}

bool isDriverlessDevice(std::string_view deviceURI) {
    const std::string uri = UnicodeText::lowercased(deviceURI);
    return uri.starts_with("ipp://") || uri.starts_with("ipps://") ||
           (uri.starts_with("dnssd://") && uri.find("._ipp") != std::string::npos);
}

}  // namespace tessaly
