/*
 * Turns request bodies and their fields into the values the endpoints use. On a missing field or
 * one of the wrong kind it throws ServiceError::badRequest with a message for the client.
 * parseBody and parseBodyLeaving run JSONBody's parsers through parseReporting, which turns
 * library errors into messages that give a line and column. The field readers also take other
 * shapes: integers from floats, booleans and decimal strings; doubles from booleans and C-locale
 * strings; a map of settings whose numbers and booleans become text.
 */
#include "http/json-value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/service-error.h"
#include "http/json-body.h"

namespace tessaly::JSONValue {

namespace {

std::string quoted(const std::string& key) {
    return "`" + key + "`";
}

bool isNumberLike(const nlohmann::json& value) {
    return value.is_number() || value.is_boolean();
}

double numberOf(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    return value.get<double>();
}

// Converts a finite double to int64 by truncation, saturating at the range ends.
int64_t truncatedInteger(double number) {
    // NaN becomes 0. The bounds are compared as doubles, where the int64 maximum rounds up to
    // 2^63, so infinities and anything at or past ±2^63 saturate. Everything else truncates toward
    // zero, for example -3.9 gives -3.
    if (std::isnan(number)) {
        return 0;
    }
    if (number >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (number <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(number);
}

// Parses the whole text as a C-locale floating-point number.
std::optional<double> parseDouble(const std::string& text) {
    // strtod would skip leading blanks, so they are refused here; trailing ones already fail the
    // end check below. For example, " 5" and "5 " both give nothing.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    // One C locale is made once and reused, so "1.5" reads with a dot as the decimal point
    // whatever locale the process runs under.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    double number = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return number;
}

bool isSettingKey(const std::string& key) {
    // A key must be 1 to 80 characters, each a letter, digit, underscore, dot or hyphen.
    if (key.empty() || key.size() > 80) {
        return false;
    }
    for (unsigned char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The shortest decimal text that reads back as the same double.
std::string shortestText(double number) {
    char buffer[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double; 64 bytes is more than any double needs.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<int64_t> parseDecimalInteger(const std::string& text) {
    std::size_t start = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    // Empty text, or a sign with no digits after it, is refused.
    if (start >= text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes a leading minus but not a plus; keep the sign ourselves.
    std::string digits = (negative ? "-" : "") + text.substr(start);
    int64_t value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An overflowing value such as "9223372036854775808" makes from_chars report
    // result_out_of_range, so it yields nothing rather than wrapping.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> string(const nlohmann::json& object, const std::string& key,
                                  bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            throw ServiceError::badRequest("missing required field: " + key);
        }
        return std::nullopt;
    }
    // A member that is present but null, not a string, or "" gets this error even when it is
    // optional.
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
        throw ServiceError::badRequest(quoted(key) + " must be a non-empty string");
    }
    return it->get<std::string>();
}

int64_t intValue(const nlohmann::json& value, const std::string& key) {
    if (value.is_number_integer()) {
        // Unsigned values past the int64 maximum clamp to it, for example 18446744073709551615
        // gives INT64_MAX.
        if (value.is_number_unsigned()) {
            auto unsignedValue = value.get<uint64_t>();
            if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return std::numeric_limits<int64_t>::max();
            }
        }
        return value.get<int64_t>();
    }
    // Floats truncate and booleans count as 0 or 1: 2.7 gives 2, true gives 1.
    if (isNumberLike(value)) {
        return truncatedInteger(numberOf(value));
    }
    if (value.is_string()) {
        // Strings count only when they hold whole decimal integers: "42" and "+42" are taken,
        // "4.2" falls through to the error.
        if (auto parsed = parseDecimalInteger(value.get<std::string>())) {
            return *parsed;
        }
    }
    throw ServiceError::badRequest(quoted(key) + " must be an integer");
}

std::optional<double> doubleValue(const nlohmann::json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (isNumberLike(*it)) {
        return numberOf(*it);
    }
    if (it->is_string()) {
        if (auto parsed = parseDouble(it->get<std::string>())) {
            return *parsed;
        }
    }
    throw ServiceError::badRequest(quoted(key) + " must be a number");
}

std::map<std::string, std::string> stringMap(const nlohmann::json* value,
                                             const std::string& field) {
    std::map<std::string, std::string> settings;
    // An absent member, passed as null, gives an empty map rather than an error.
    if (value == nullptr) {
        return settings;
    }
    if (!value->is_object()) {
        throw ServiceError::badRequest(quoted(field) + " must be an object");
    }
    for (const auto& [key, entry] : value->items()) {
        if (!isSettingKey(key)) {
            throw ServiceError::badRequest("invalid print setting key: " + key);
        }
        if (entry.is_string()) {
            settings[key] = entry.get<std::string>();
        } else if (entry.is_boolean()) {
            // Booleans become "1" or "0".
            settings[key] = entry.get<bool>() ? "1" : "0";
        } else if (entry.is_number_integer()) {
            settings[key] = entry.dump();
        } else if (entry.is_number_float()) {
            double number = entry.get<double>();
            // Whole floats below 1e15 in size are written without a fraction, so 3.0 gives "3".
            // Others take the shortest form: 2.5 gives "2.5", 1e20 gives "1e+20".
            if (std::trunc(number) == number && std::fabs(number) < 1e15) {
                settings[key] = std::to_string(static_cast<int64_t>(number));
            } else {
                settings[key] = shortestText(number);
            }
        } else {
            throw ServiceError::badRequest("print setting " + quoted(key) +
                                           " must be string, number, or boolean");
        }
    }
    return settings;
}

namespace {

/// Runs `parse` on a body, turning the library's errors into the client's.
template <class Parse>
auto parseReporting(std::string_view body, Parse&& parse) {
    // An empty body is refused before parsing so that the message names the real cause.
    if (body.empty()) {
        throw ServiceError::badRequest("invalid JSON body: the body is empty");
    }
    try {
        return parse();
    } catch (const nlohmann::json::parse_error& error) {
        // `byte` counts the bytes read up to and including the offending one
        // (one past the end when the body stops too soon).
        const std::size_t offset =
            std::min<std::size_t>(error.byte == 0 ? 0 : error.byte - 1, body.size());
        const std::string_view before = body.substr(0, offset);
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineStart = before.rfind('\n');
        const std::size_t column =
            offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        throw ServiceError::badRequest("invalid JSON body: syntax error at line " +
                                       std::to_string(line) + ", column " + std::to_string(column));
    } catch (const nlohmann::json::out_of_range&) {
        throw ServiceError::badRequest("invalid JSON body: a number is out of range");
    } catch (const JSONBody::NestingTooDeep&) {
        throw ServiceError::badRequest("invalid JSON body: nested deeper than " +
                                       std::to_string(JSONBody::maxNestingDepth) + " levels");
    }
}

}  // namespace

// When largeMember is empty, JSONBody::parse skips the cut-out path and parses the whole text.
nlohmann::json parseBody(std::string_view body, std::string_view largeMember) {
    return parseReporting(body, [&] { return JSONBody::parse(body, largeMember); });
}

// The result's `left` view points into `body`, so the body must outlive the returned document.
JSONBody::SplitDocument parseBodyLeaving(std::string_view body, std::string_view member) {
    return parseReporting(body, [&] { return JSONBody::parseLeaving(body, member); });
}

}  // namespace tessaly::JSONValue
