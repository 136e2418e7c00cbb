/*
 * Tests JSONValue's field readers and its body parsers. Each refusal is checked as a ServiceError
 * of kind badRequest with an exact message. failureOf turns a throwing read into that message, or
 * "" when the read succeeds, so every case compares plain strings. The cases fix which JSON types
 * each reader coerces (numbers, booleans, digit strings) and which it refuses. They also fix the
 * key and value rules of settings maps, and the nesting bound that parseBody and parseBodyLeaving
 * share.
 */
#include "http/json-value.h"

#include <gtest/gtest.h>

#include "core/service-error.h"

namespace tessaly {
namespace {

using nlohmann::json;

// The message of the ServiceError::badRequest that `read` throws, or "" when
// it throws nothing.
template <class Read>
std::string failureOf(Read read) {
    // Only ServiceError is caught; any other exception escapes and fails the test as an error
    // rather than as a message mismatch.
    try {
        read();
    } catch (const ServiceError& error) {
        // A non-fatal check: a wrong kind is recorded, but the description is still returned so
        // that the message comparison also runs.
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        return error.description();
    }
    // Every expected refusal message below is non-empty, so a read that wrongly succeeds shows up
    // as a mismatch against "".
    return "";
}

TEST(JSONValueTest, StringField) {
    json object = json::parse(R"({"name": "Label 1", "blank": " ", "empty": "", "null": null,
                                  "number": 3, "flag": true, "list": [], "map": {}})");
    // A single blank is accepted: the reader refuses only the empty string, and it trims nothing.
    EXPECT_EQ(JSONValue::string(object, "name", true), "Label 1");
    EXPECT_EQ(JSONValue::string(object, "blank", true), " ");
    // An absent optional field yields nullopt instead of throwing; only `required` turns absence
    // into "missing required field".
    EXPECT_EQ(JSONValue::string(object, "absent", false), std::nullopt);
    EXPECT_EQ(failureOf([&] { JSONValue::string(object, "absent", true); }),
              "missing required field: absent");
    // Each of these is refused the same way whether required or not: a present value of the wrong
    // type or an empty string is an error even for an optional field, and JSON null counts as
    // present, not absent.
    for (const char* key : {"empty", "null", "number", "flag", "list", "map"}) {
        EXPECT_EQ(failureOf([&] { JSONValue::string(object, key, true); }),
                  std::string("`") + key + "` must be a non-empty string");
        EXPECT_EQ(failureOf([&] { JSONValue::string(object, key, false); }),
                  std::string("`") + key + "` must be a non-empty string");
    }
}

struct IntCase {
    const char* value;  // JSON text
    std::optional<int64_t> result;
};

TEST(JSONValueTest, IntValue) {
    // Numbers are truncated toward zero (3.9 to 3, -2.9 to -2) and booleans become 1 and 0.
    // Strings are taken only as an optional sign followed by digits that fit in int64: INT64_MAX
    // is accepted, one more is refused. Blanks, a decimal point, an exponent, an empty string or a
    // lone sign are refused.
    const IntCase cases[] = {
        {"7", 7},
        {"-7", -7},
        {"3.0", 3},
        {"3.9", 3},
        {"-2.9", -2},
        {"true", 1},
        {"false", 0},
        {"\"+7\"", 7},
        {"\"-12\"", -12},
        {"\"9223372036854775807\"", INT64_MAX},
        {"\"-9223372036854775808\"", INT64_MIN},
        {"\"9223372036854775808\"", std::nullopt},
        {"\" 7\"", std::nullopt},
        {"\"7.0\"", std::nullopt},
        {"\"1e2\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        json value = json::parse(c.value);
        if (c.result) {
            // intValue reads the given value directly; "printSpeed" only names the field in the
            // error message.
            EXPECT_EQ(JSONValue::intValue(value, "printSpeed"), *c.result) << c.value;
        } else {
            EXPECT_EQ(failureOf([&] { JSONValue::intValue(value, "printSpeed"); }),
                      "`printSpeed` must be an integer")
                << c.value;
        }
    }
}

struct DoubleCase {
    const char* value;
    std::optional<double> result;
};

TEST(JSONValueTest, DoubleField) {
    // Unlike intValue, a string may hold a decimal or an exponent ("1e2" gives 100), but the whole
    // string must be the number: a leading blank or a unit suffix is refused.
    const DoubleCase cases[] = {
        {"12.5", 12.5},
        {"3", 3.0},
        {"true", 1.0},
        {"false", 0.0},
        {"\"12.5\"", 12.5},
        {"\"1e2\"", 100.0},
        {"\"-0.25\"", -0.25},
        {"\" 12.5\"", std::nullopt},
        {"\"12.5mm\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        // doubleValue reads a member of an object, so each case is wrapped as the "width" member
        // of a one-member object.
        json object = {{"width", json::parse(c.value)}};
        if (c.result) {
            EXPECT_EQ(JSONValue::doubleValue(object, "width"), *c.result) << c.value;
        } else {
            EXPECT_EQ(failureOf([&] { JSONValue::doubleValue(object, "width"); }),
                      "`width` must be a number")
                << c.value;
        }
    }
    // A missing member is no error: the result is nullopt.
    EXPECT_EQ(JSONValue::doubleValue(json::object(), "width"), std::nullopt);
}

TEST(JSONValueTest, StringMapAcceptsSafeKeysAndScalarValues) {
    json settings = json::parse(R"({"Darkness": "12", "Speed": 8, "Ratio": 1.5, "Whole": 4.0,
                                    "On": true, "Off": false, "a.b_c-d": "x"})");
    // Whole doubles print without a fraction (4.0 gives "4"), booleans as "1" and "0", and strings
    // unchanged. Keys may mix letters with dots, underscores and hyphens.
    std::map<std::string, std::string> expected = {
        {"Darkness", "12"}, {"Speed", "8"}, {"Ratio", "1.5"}, {"Whole", "4"},
        {"On", "1"},        {"Off", "0"},   {"a.b_c-d", "x"}};
    EXPECT_EQ(JSONValue::stringMap(&settings, "settings"), expected);
    // A null pointer stands for an absent field and gives an empty map, not an error.
    EXPECT_TRUE(JSONValue::stringMap(nullptr, "settings").empty());

    // 80 characters is the longest key accepted; StringMapRejects shows that 81 is refused.
    json longest = {{std::string(80, 'k'), "v"}};
    EXPECT_EQ(JSONValue::stringMap(&longest, "settings").size(), 1u);
}

TEST(JSONValueTest, StringMapRejects) {
    // A non-object is refused as a whole. A bad key (too long, holding a blank or non-ASCII bytes,
    // or empty) is echoed after the colon. A null, array or object value names its key in
    // backquotes.
    const std::pair<json, std::string> cases[] = {
        {json(nullptr), "`settings` must be an object"},
        {json::array(), "`settings` must be an object"},
        {json("text"), "`settings` must be an object"},
        {json{{std::string(81, 'k'), "v"}}, "invalid print setting key: " + std::string(81, 'k')},
        {json{{"has blank", "v"}}, "invalid print setting key: has blank"},
        {json{{"caf\xC3\xA9", "v"}}, "invalid print setting key: caf\xC3\xA9"},
        {json{{"", "v"}}, "invalid print setting key: "},
        {json{{"Key", nullptr}}, "print setting `Key` must be string, number, or boolean"},
        {json{{"Key", json::array()}}, "print setting `Key` must be string, number, or boolean"},
        {json{{"Key", json::object()}}, "print setting `Key` must be string, number, or boolean"},
    };
    for (const auto& [value, message] : cases) {
        const json& settings = value;  // clang 14 captures no structured binding
        EXPECT_EQ(failureOf([&] { JSONValue::stringMap(&settings, "settings"); }), message)
            << value.dump();
    }
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Nesting is bounded: at the bound a body parses, one level more is refused
// with a clear message, and so is a flood of brackets, at once, through both
// readers (the one that leaves an upload in place scans the text first).
TEST(JSONValueTest, NestingDeeperThanTheBoundIsRefused) {
    // The bound is 64, as the expected message states; the tests derive depth from the constant so
    // that both agree.
    const std::size_t depth = JSONBody::maxNestingDepth;
    // Builds an object with a "data" string and an "x" member nested through alternating arrays
    // and objects. With levels 3 the text is {"data":..,"x":[{"k":inner}]}, which is three
    // containers around inner. So nested(depth, "1") sits exactly at the bound and nested(depth,
    // "[1]") is one past it.
    auto nested = [](std::size_t levels, const std::string& inner) {
        std::string text = "{\"data\": \"QUJD\", \"x\": ";
        for (std::size_t i = 1; i < levels; ++i) {
            text += i % 2 ? "[" : "{\"k\": ";
        }
        text += inner;
        // i starts at levels - 1 and stops before 0, so levels 1 closes nothing; i % 2 pairs each
        // closer with the opener of the same i.
        for (std::size_t i = levels - 1; i >= 1; --i) {
            text += i % 2 ? "]" : "}";
        }
        return text + "}";
    };
    const std::string message = "invalid JSON body: nested deeper than 64 levels";
    // Both readers must accept exactly the bound, so neither counts one level more than the other.
    EXPECT_NO_THROW(JSONValue::parseBody(nested(depth, "1")));
    EXPECT_NO_THROW(JSONValue::parseBodyLeaving(nested(depth, "1"), "data"));
    struct Case {
        const char* name;
        std::string body;
    };
    // The floods are unterminated and the last case has trailing text, yet each expects the
    // nesting message, not a syntax error: depth is refused before the rest of the text is judged.
    const Case cases[] = {
        {"oneLevelMore", nested(depth, "[1]")},
        {"bracketFlood", std::string(20 << 20, '[')},
        {"objectFlood", "{\"data\": \"QUJD\", \"x\": " + std::string(1 << 20, '[')},
        {"deepButBrokenLater", nested(depth, "[1]") + "trailing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { JSONValue::parseBody(c.body); }), message);
        EXPECT_EQ(failureOf([&] { JSONValue::parseBodyLeaving(c.body, "data"); }), message);
        // parseBody with a large-member name goes through the cutting-out path and must refuse in
        // the same words.
        EXPECT_EQ(failureOf([&] { JSONValue::parseBody(c.body, "data"); }), message);
    }
}

}  // namespace
}  // namespace tessaly
