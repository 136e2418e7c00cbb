#include "http/json-body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {
namespace {

std::string libraryResult(const std::string& text) {
    try {
        return nlohmann::json::parse(text).dump();
    } catch (const nlohmann::json::parse_error& error) {
        return std::string("error: ") + error.what();
    }
}

std::string bodyResult(const std::string& text, std::string_view largeMember) {
    try {
        return JSONBody::parse(text, largeMember).dump();
    } catch (const nlohmann::json::parse_error& error) {
        return std::string("error: ") + error.what();
    }
}

// Whatever nlohmann::json::parse makes of a text, JSONBody::parse makes the
// same: the same document, or a parse_error with the same text (positions
// included), whether or not a large member is cut out first.
TEST(JSONBodyTest, ParsesExactlyAsTheLibraryDoes) {
    const std::string texts[] = {
        R"({"printerID":"Q","fileBase64":"QUJD","copies":2,"settings":{"A":"1"}})",
        R"({"a":[1,-2,3.5,true,false,null,"s",[],{}],"b":{"c":{"d":[{"e":1}]}}})",
        R"({"dup":1,"dup":2})",
        R"("just a string")",
        R"(18446744073709551615)",
        R"([[["deep"]],{"k":[]}])",
        R"({"escaped":"line\nbreak \u00e9 \"q\""})",
        R"({"a":1,})",
        R"({"a":1} trailing)",
        R"({"unterminated":"abc)",
        "",
        R"({"bad":tru})",
        // The large member in its usual and unusual shapes.
        R"( { "fileBase64" : "QUJD/+==" , "n" : [ "fileBase64" ] } )",
        R"({"fileBase64":"QUJD\/+=="})",
        R"({"fileBase64":"QUJD","fileBase64":"RUZH"})",
        R"({"settings":{"fileBase64":"QUJD"},"fileBase64":"RUZH"})",
        R"({"settings":{"fileBase64":"QUJD"}})",
        R"({"fileBase64":12})",
        R"({"fileBase64":["QUJD"]})",
        R"({"file\u0042ase64":"QUJD"})",
        R"([{"fileBase64":"QUJD"}])",
        R"({"x":"}{","fileBase64":"QUJD","y":"\",\"fileBase64\":"})",
        "{\"fileBase64\":\"QU\tJD\"}",
        "{\"fileBase64\":\"QUJD\u00e9\"}",
        "{\"fileBase64\":\"Q\xc3\xa9\"}",
        R"({"fileBase64":"QUJD","n":1,})",
        R"({"fileBase64":"QUJD")",
        R"({"fileBase64":"QUJD)",
        R"({"fileBase64":"QUJD"}})",
        // The library stops at a NUL: the member after it is not the document's.
        std::string("1E3\0{\"fileBase64\":\"QUJD\"}", 25),
        std::string("{\"a\":1}\0,\"fileBase64\":\"QUJD\"}", 29),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string expected = libraryResult(text);
        EXPECT_EQ(bodyResult(text, ""), expected);
        EXPECT_EQ(bodyResult(text, "fileBase64"), expected);
    }
}

TEST(JSONBodyTest, AVeryLongStringArrivesWhole) {
    const std::string payload(5 << 20, 'Q');
    auto json = JSONBody::parse(R"({"fileBase64":")" + payload + R"(","n":1})", "fileBase64");
    EXPECT_EQ(json["fileBase64"].get_ref<const std::string&>(), payload);
    EXPECT_EQ(json["n"], 1);
}

struct LeavingCase {
    std::string text;
    /// The member's text left in place, or nothing when it is parsed as usual.
    std::optional<std::string> left;
    bool escaped = false;
};

// The large member is left in the text only in the shapes whose characters
// can be read in place; the document is the library's without it, and any
// other shape is the library's document whole.
TEST(JSONBodyTest, LeavesOnlyReadableStringsInPlace) {
    const LeavingCase cases[] = {
        {R"({"printerID":"Q","data":"QUJD","copies":2})", "QUJD"},
        {R"( { "data" : "QUJD/+==" , "n" : [ "data" ] } )", "QUJD/+=="},
        {R"({"data":"QUJD\/+=="})", R"(QUJD\/+==)", true},
        {R"({"data":"QU\r\nJD\"\\\b\f\t"})", R"(QU\r\nJD\"\\\b\f\t)", true},
        // Longer than a word, with the escape in the middle of one.
        {R"({"data":"QUJDQUJDQUJDQUJD\/QUJDQUJD"})", R"(QUJDQUJDQUJDQUJD\/QUJDQUJD)", true},
        {R"({"data":"QUJD\u0041"})", std::nullopt},
        {"{\"data\":\"QUJD\xc3\xa9\"}", std::nullopt},
        {"{\"data\":\"QUJD\x7f\"}", std::nullopt},
        {R"({"data":""})", std::nullopt},
        {R"({"data":12})", std::nullopt},
        {R"({"data":"QUJD","data":"RUZH"})", std::nullopt},
        {R"({"settings":{"data":"QUJD"}})", std::nullopt},
        {R"({"x":"\"data\":\"Q\"","data":"RUZH"})", "RUZH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto split = JSONBody::parseLeaving(c.text, "data");
        ASSERT_EQ(split.left.has_value(), c.left.has_value());
        nlohmann::json expected = nlohmann::json::parse(c.text);
        if (c.left) {
            EXPECT_EQ(*split.left, *c.left);
            EXPECT_EQ(split.leftEscaped, c.escaped);
            // A view of the text itself, not a copy.
            EXPECT_GE(split.left->data(), c.text.data());
            EXPECT_LE(split.left->data() + split.left->size(), c.text.data() + c.text.size());
            expected.erase("data");
        }
        EXPECT_EQ(split.document, expected);
    }
}

// Bad text is refused with the library's own error, positions included,
// even when the fault lies inside the member that would be left in place.
TEST(JSONBodyTest, LeavingRefusesAsTheLibraryDoes) {
    const std::string texts[] = {
        "{\"data\":\"QU\tJD\"}", R"({"data":"QUJD\x41"})", R"({"data":"QUJD","n":1,})",
        R"({"data":"QUJD")",     R"({"data":"QUJD)",       R"({"data":"QUJD"}})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string got = "(parsed)";
        try {
            JSONBody::parseLeaving(text, "data");
        } catch (const nlohmann::json::parse_error& error) {
            got = std::string("error: ") + error.what();
        }
        EXPECT_EQ(got, libraryResult(text));
    }
}

}  // namespace
}  // namespace tessaly
