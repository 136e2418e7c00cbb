#include "http/json-body.h"

#include <stdexcept>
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
        throw std::runtime_error(error.what());
    }

    json& root_;
    std::vector<json*> stack_;
    json* key_ = nullptr;
};

}  // namespace

json parse(std::string_view text) {
    json root;
    MovingDOMBuilder builder(root);
    json::sax_parse(text.begin(), text.end(), &builder);
    return root;
}

}  // namespace tessaly::JSONBody
