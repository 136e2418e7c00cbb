#include "host/json-body.h"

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

/// Where the string literal starting at `open` (a quote) ends, one past its
/// closing quote; npos when it never does. `plain` tells whether it holds
/// only printable ASCII and no escapes, so that its text is its value.
std::size_t stringEnd(std::string_view text, std::size_t open, bool& plain) {
    plain = true;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            return i + 1;
        }
        if (c == '\\') {
            plain = false;
            ++i;
        } else if (c < 0x20 || c > 0x7E) {
            plain = false;
        }
    }
    return std::string_view::npos;
}

/// The literal (quotes included) of the one top-level member `key` of the
/// object in `text`, when its value is a plain string; nothing otherwise
/// (no object, no such member or several, a value of another kind, escapes,
/// text that ends early). The text need not be valid: the parse judges that.
std::optional<std::pair<std::size_t, std::size_t>> plainMemberString(std::string_view text,
                                                                     std::string_view key) {
    std::optional<std::pair<std::size_t, std::size_t>> found;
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
            bool plain = false;
            const std::size_t end = stringEnd(text, i, plain);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            if (topLevel && keyNext) {
                const bool sameKey = plain && text.substr(i + 1, end - i - 2) == key;
                // A later duplicate wins in the document: leave those to the parser.
                if (sameKey && (found || matchedKey)) {
                    return std::nullopt;
                }
                matchedKey = sameKey;
                keyNext = false;
            } else if (topLevel && matchedKey) {
                if (!plain) {
                    return std::nullopt;
                }
                found = std::make_pair(i, end);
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

}  // namespace

json parse(std::string_view text, std::string_view largeMember) {
    const auto literal = largeMember.empty() ? std::nullopt : plainMemberString(text, largeMember);
    if (!literal) {
        return parseMovingStrings(text);
    }
    const auto [begin, end] = *literal;
    std::string rest;
    rest.reserve(text.size() - (end - begin) + 2);
    rest.append(text.substr(0, begin)).append("\"\"").append(text.substr(end));
    json root;
    try {
        root = parseMovingStrings(rest);
    } catch (const json::parse_error&) {
        // Reported as the whole text would be, positions included.
        return parseMovingStrings(text);
    }
    // The member found by the scan is not the document's own (the parser
    // stopped before it, at a NUL): the whole text, as the library reads it.
    auto member = root.is_object() ? root.find(largeMember) : root.end();
    if (member == root.end() || *member != "") {
        return parseMovingStrings(text);
    }
    *member = std::string(text.substr(begin + 1, end - begin - 2));
    return root;
}

}  // namespace tessaly::JSONBody
