#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::Base64 {

/// How the text to decode is written.
enum class Escapes {
    /// As it is.
    none,
    /// The inside of a JSON string literal whose escapes are all of one
    /// character (\" \\ \/ \b \f \n \r \t, never \u): "\/" stands for "/",
    /// the others for characters the decoder skips anyway.
    json,
};

/// Standard Base64 (RFC 4648). Characters outside the alphabet (blanks, line
/// breaks, anything else) are skipped; the closing "=" characters may be
/// missing. Nothing when what remains cannot be Base64.
std::optional<std::string> decode(std::string_view text, Escapes escapes = Escapes::none);
/// The length decode() would give, found without decoding; nothing when it
/// would give nothing.
std::optional<std::size_t> decodedSize(std::string_view text);
/// Decodes as decode() does, in one pass, handing the bytes to `piece` a
/// bounded piece at a time instead of holding them all; false (after some
/// pieces, perhaps) when the text is not Base64, which only its end can show.
bool decodeInPieces(std::string_view text, const std::function<void(std::string_view)>& piece,
                    Escapes escapes = Escapes::none);
std::string encode(std::string_view bytes);

/// Base64 text waiting to be decoded: held, or seen where it lies in a
/// larger buffer (a request body), which must then outlive it.
class Text {
  public:
    Text() = default;
    Text(std::string text) : held_(std::move(text)) {}
    Text(const char* text) : held_(text) {}
    /// Views `text` in place, written as `escapes` says.
    static Text viewing(std::string_view text, Escapes escapes);

    /// The characters as written, escapes and all.
    std::string_view written() const { return viewing_ ? view_ : std::string_view(held_); }
    Escapes escapes() const { return escapes_; }
    /// The text itself, escapes resolved.
    std::string value() const;

    friend bool operator==(const Text& text, std::string_view other) {
        return text.escapes_ == Escapes::none ? text.written() == other : text.value() == other;
    }

  private:
    std::string held_;
    std::string_view view_;
    bool viewing_ = false;
    Escapes escapes_ = Escapes::none;
};

}  // namespace tessaly::Base64
