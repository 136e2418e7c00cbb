#include "http/json-body.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::JSONBody {

namespace {

using json = nlohmann::json;

/// Builds the document the way nlohmann's own DOM parser does, taking
/// strings over rather than copying them.
class MovingDOMBuilder : public nlohmann::json_sax<json> {
  public:
    explicit MovingDOMBuilder(json& root) : root_(root) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    // The parser clears its buffer before the next token, so taking it is safe.
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(value)); }

    bool start_object(std::size_t) override {
        deeper();
        stack_.push_back(place(json::value_t::object));
        return true;
    }
    bool key(string_t& value) override {
        key_ = &(*stack_.back())[std::move(value)];
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        deeper();
        stack_.push_back(place(json::value_t::array));
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        rethrow(error);
        return false;
    }

  private:
    /// One level more is about to open: past the bound the parse stops here.
    void deeper() const {
        if (stack_.size() >= maxNestingDepth) {
            throw NestingTooDeep();
        }
    }

    /// Places a value where the parser is: the root, the next array element,
    /// or the member whose key came last. Returns where it went.
    template <class Value>
    json* place(Value&& value) {
        if (stack_.empty()) {
            root_ = json(std::forward<Value>(value));
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.emplace_back(std::forward<Value>(value));
            return &parent.back();
        }
        *key_ = json(std::forward<Value>(value));
        return key_;
    }

    template <class Value>
    bool add(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    static void rethrow(const nlohmann::detail::exception& error) {
        // Thrown as the type json::parse throws, with the same text.
        if (auto* parse = dynamic_cast<const json::parse_error*>(&error)) {
            throw *parse;
        }
        if (auto* range = dynamic_cast<const json::out_of_range*>(&error)) {
            throw *range;
        }
        throw std::runtime_error(error.what());
    }

    json& root_;
    std::vector<json*> stack_;
    json* key_ = nullptr;
};

json parseMovingStrings(std::string_view text) {
    json root;
    MovingDOMBuilder builder(root);
    json::sax_parse(text.begin(), text.end(), &builder);
    return root;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// What a string literal holds, as far as cutting it out goes.
enum class Shape {
    /// Printable ASCII without escapes: its text is its value.
    plain,
    /// Printable ASCII with escapes of one character (not \u).
    oneCharEscapes,
    /// Anything else: left to the parser.
    other,
};

/// Whether any of the eight bytes in `word` is a quote, a backslash, a
/// control character or not ASCII (each test is exact for the word as a whole).
bool holdsSpecial(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t highs = 0x8080808080808080;
    auto hasZero = [](uint64_t x) { return (x - ones) & ~x & highs; };
    const uint64_t below0x20 = (word - ones * 0x20) & ~word & highs;
    return (below0x20 | (word & highs) | hasZero(word ^ (ones * '"')) |
            hasZero(word ^ (ones * '\\')) | hasZero(word ^ (ones * 0x7F))) != 0;
}

/// Where the string literal starting at `open` (a quote) ends, one past its
/// closing quote; npos when it never does. `shape` tells what it holds.
/// Ordinary characters are passed over eight at a time.
std::size_t stringEnd(std::string_view text, std::size_t open, Shape& shape) {
    shape = Shape::plain;
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = open + 1;
    for (;;) {
        while (size - i >= 8) {
            uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            if (holdsSpecial(word)) {
                break;
            }
            i += 8;
        }
        if (i >= size) {
            return std::string_view::npos;
        }
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '"') {
            return i + 1;
        }
        if (c == '\\') {
            if (i + 1 >= size) {
                return std::string_view::npos;
            }
            const std::string_view oneCharacter = "\"\\/bfnrt";
            if (oneCharacter.find(data[i + 1]) == std::string_view::npos) {
                shape = Shape::other;
            } else if (shape == Shape::plain) {
                shape = Shape::oneCharEscapes;
            }
            i += 2;
            continue;
        }
        if (c < 0x20 || c > 0x7E) {
            shape = Shape::other;
        }
        ++i;
    }
}

/// Where the literal of a member lies, quotes included, and what it holds.
struct Literal {
    std::size_t begin = 0;
    std::size_t end = 0;
    Shape shape = Shape::plain;
};

/// The literal of the one top-level member `key` of the object in `text`,
/// when its value is a string that is not `other`; nothing otherwise (no
/// object, no such member or several, a value of another kind, text that
/// ends early). The text need not be valid: the parse judges that.
std::optional<Literal> memberString(std::string_view text, std::string_view key) {
    std::optional<Literal> found;
    std::vector<char> open;
    // Within the top-level object: whether the next string is a key.
    bool keyNext = false;
    bool matchedKey = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isBlank(c)) {
            continue;
        }
        const bool topLevel = open.size() == 1 && open.back() == '{';
        if (c == '"') {
            Shape shape = Shape::plain;
            const std::size_t end = stringEnd(text, i, shape);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            if (topLevel && keyNext) {
                const bool sameKey =
                    shape == Shape::plain && text.substr(i + 1, end - i - 2) == key;
                // A later duplicate wins in the document: leave those to the parser.
                if (sameKey && (found || matchedKey)) {
                    return std::nullopt;
                }
                matchedKey = sameKey;
                keyNext = false;
            } else if (topLevel && matchedKey) {
                if (shape == Shape::other) {
                    return std::nullopt;
                }
                found = Literal{i, end, shape};
                matchedKey = false;
            }
            i = end - 1;
            continue;
        }
        if (topLevel && matchedKey && c != ':') {
            // The member's value is not a string.
            return std::nullopt;
        }
        if (c == '{' || c == '[') {
            if (open.empty() && c != '{') {
                return std::nullopt;
            }
            // Too deep to be a body at all: the parse refuses it.
            if (open.size() >= maxNestingDepth) {
                return std::nullopt;
            }
            open.push_back(c);
            keyNext = open.size() == 1;
        } else if (c == '}' || c == ']') {
            if (open.empty()) {
                return std::nullopt;
            }
            open.pop_back();
        } else if (c == ',' && topLevel) {
            keyNext = true;
        }
    }
    return found;
}

/// The document of `text` with the literal cut out, when that is the
/// document's own member (the parse reports errors as the whole text would).
std::optional<json> parseWithout(std::string_view text, std::string_view member,
                                 const Literal& literal) {
    std::string rest;
    rest.reserve(text.size() - (literal.end - literal.begin) + 2);
    rest.append(text.substr(0, literal.begin)).append("\"\"").append(text.substr(literal.end));
    json root;
    try {
        root = parseMovingStrings(rest);
    } catch (const json::parse_error&) {
        // Reported as the whole text would be, positions included.
        return std::nullopt;
    }
    // The member found by the scan is not the document's own (the parser
    // stopped before it, at a NUL): the whole text, as the library reads it.
    auto found = root.is_object() ? root.find(member) : root.end();
    if (found == root.end() || *found != "") {
        return std::nullopt;
    }
    root.erase(found);
    return root;
}

}  // namespace

json parse(std::string_view text, std::string_view largeMember) {
    const auto literal = largeMember.empty() ? std::nullopt : memberString(text, largeMember);
    if (!literal || literal->shape != Shape::plain) {
        return parseMovingStrings(text);
    }
    auto root = parseWithout(text, largeMember, *literal);
    if (!root) {
        return parseMovingStrings(text);
    }
    (*root)[largeMember] =
        std::string(text.substr(literal->begin + 1, literal->end - literal->begin - 2));
    return std::move(*root);
}

SplitDocument parseLeaving(std::string_view text, std::string_view member) {
    const auto literal = memberString(text, member);
    // An empty string is left to the readers, who refuse it by its value.
    if (!literal || literal->end - literal->begin <= 2) {
        return SplitDocument{parseMovingStrings(text), std::nullopt, false};
    }
    auto root = parseWithout(text, member, *literal);
    if (!root) {
        return SplitDocument{parseMovingStrings(text), std::nullopt, false};
    }
    return SplitDocument{std::move(*root),
                         text.substr(literal->begin + 1, literal->end - literal->begin - 2),
                         literal->shape == Shape::oneCharEscapes};
}

}  // namespace tessaly::JSONBody
