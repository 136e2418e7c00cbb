#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::PPDEncoding {

// PPD files predate UTF-8: many declare ISOLatin1, WindowsANSI or a Japanese
// encoding in *LanguageEncoding, and older ones carry accented translation
// strings in Latin-1 without saying so. The parser works on UTF-8, so every
// file is converted first rather than passed over.

/// The value of the file's *LanguageEncoding line, if it has one.
std::optional<std::string> declaredEncoding(std::string_view bytes);

/// The converter name for a PPD encoding name (ISOLatin1 gives ISO-8859-1,
/// JIS83-RKSJ gives CP932, ...); any other name is passed on as it is.
std::string converterName(std::string_view ppdEncoding);

/// `bytes` converted from `encoding` (a converter name) to UTF-8; nothing when
/// the encoding is unknown or the bytes are not valid in it.
std::optional<std::string> convert(std::string_view bytes, const std::string& encoding);

/// The file's text as UTF-8, without a UTF-8 byte order mark, in this order:
///   1. bytes that are valid UTF-8 are taken as they are (plain ASCII is valid
///      in every declared encoding, and a file that is valid UTF-8 is almost
///      never meant as Latin-1);
///   2. otherwise the declared *LanguageEncoding, when the converter knows it
///      and the bytes are valid in it ("None" and "Unicode" declare nothing);
///   3. otherwise windows-1252, the usual encoding of undeclared accented
///      text, and finally ISO-8859-1, which accepts every byte.
/// Never fails.
std::string toUTF8(std::string_view bytes);

}  // namespace tessaly::PPDEncoding
