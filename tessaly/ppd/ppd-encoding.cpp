/*
 * Turns the raw bytes of a PPD file into UTF-8 text. toUTF8 drives the rest: it keeps bytes that
 * are already UTF-8, else reads the *LanguageEncoding line with declaredEncoding, maps that name
 * with converterName and hands it to convert. convert runs iconv through a Converter that owns one
 * descriptor for the length of one call. Each failed conversion falls through to the next, ending
 * with ISO-8859-1.
 */
#include "ppd/ppd-encoding.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "text/text.h"

namespace tessaly::PPDEncoding {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return asciiLowercased(a) == asciiLowercased(b);
}

/// One iconv conversion descriptor, closed when done.
class Converter {
  public:
    // iconv_open reports failure by returning (iconv_t)-1, not by throwing, so a Converter can
    // exist without a descriptor; convert tests valid() before any use.
    explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~Converter() {
        // Only a descriptor that iconv_open actually returned is closed.
        if (valid()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> declaredEncoding(std::string_view bytes) {
    constexpr std::string_view keyword = "*LanguageEncoding:";
    std::size_t start = 0;
    // Lines end at either CR or LF; a CRLF pair leaves an empty line between them, which never
    // matches. The keyword must start the line and its case must match.
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, keyword.size()) != keyword) {
            continue;
        }
        std::string value = trimmed(line.substr(keyword.size()));
        // Surrounding quotes are dropped, so *LanguageEncoding: "ISOLatin1" yields ISOLatin1.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = trimmed(std::string_view(value).substr(1, value.size() - 2));
        }
        // The first *LanguageEncoding line decides: an empty value gives nothing even when a later
        // line names an encoding.
        if (value.empty()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::string converterName(std::string_view ppdEncoding) {
    struct Name {
        std::string_view ppd;
        std::string_view converter;
    };
    // Adobe's names. ISOLatin5 follows CUPS, whose PPD compiler writes it for
    // Cyrillic (ISO 8859-5), not Adobe's Latin-5.
    static constexpr Name kNames[] = {
        {"ISOLatin1", "ISO-8859-1"}, {"ISOLatin2", "ISO-8859-2"},  {"ISOLatin5", "ISO-8859-5"},
        {"JIS83-RKSJ", "CP932"},     {"MacStandard", "MACINTOSH"}, {"WindowsANSI", "WINDOWS-1252"},
    };
    // ASCII case is ignored, so isolatin1 also gives ISO-8859-1.
    for (const auto& name : kNames) {
        if (equalsIgnoringCase(ppdEncoding, name.ppd)) {
            return std::string(name.converter);
        }
    }
    // An unknown name goes to iconv unchanged; if iconv does not know it either, convert gives
    // nothing.
    return std::string(ppdEncoding);
}

std::optional<std::string> convert(std::string_view bytes, const std::string& encoding) {
    Converter converter(encoding);
    if (!converter.valid()) {
        return std::nullopt;
    }
    std::string output;
    std::vector<char> buffer(16 * 1024);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    // Each pass converts into the 16 KiB buffer and appends what was written before checking the
    // result. E2BIG only means the buffer filled, so the loop drains it and carries on from where
    // iconv stopped.
    while (inLeft > 0) {
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        output.append(buffer.data(), buffer.size() - outLeft);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // EILSEQ or EINVAL: a byte sequence the encoding does not have.
            return std::nullopt;
        }
    }
    // Flush any shift state.
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    if (iconv(converter.get(), nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    output.append(buffer.data(), buffer.size() - outLeft);
    return output;
}

std::string toUTF8(std::string_view bytes) {
    // A byte order mark is an encoding detail, not part of the first line.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    // The mark is removed for every path, so the UTF-8 text and every converted fallback are both
    // without it.
    if (bytes.substr(0, byteOrderMark.size()) == byteOrderMark) {
        bytes.remove_prefix(byteOrderMark.size());
    }
    if (UnicodeText::isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    if (auto declared = declaredEncoding(bytes)) {
        // "None", "Unicode", a name iconv does not know and bytes the declared encoding rejects
        // all fall through to windows-1252.
        if (!equalsIgnoringCase(*declared, "None") && !equalsIgnoringCase(*declared, "Unicode")) {
            if (auto text = convert(bytes, converterName(*declared))) {
                return *text;
            }
        }
    }
    // This fails when a byte has no character in windows-1252; ISO-8859-1 then takes the bytes.
    if (auto text = convert(bytes, "WINDOWS-1252")) {
        return *text;
    }
    // Every byte is a character in ISO-8859-1, so this always converts.
    return convert(bytes, "ISO-8859-1").value_or(std::string());
}

}  // namespace tessaly::PPDEncoding
