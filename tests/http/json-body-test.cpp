#include "http/json-body.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

// Whatever nlohmann::json::parse makes of a text, JSONBody::parse makes the
// same: the same document, or a parse_error with the same text.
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
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string expected;
        std::string actual;
        try {
            expected = nlohmann::json::parse(text).dump();
        } catch (const nlohmann::json::parse_error& error) {
            expected = std::string("error: ") + error.what();
        }
        try {
            actual = JSONBody::parse(text).dump();
        } catch (const nlohmann::json::parse_error& error) {
            actual = std::string("error: ") + error.what();
        }
        EXPECT_EQ(actual, expected);
    }
}

TEST(JSONBodyTest, AVeryLongStringArrivesWhole) {
    const std::string payload(5 << 20, 'Q');
    auto json = JSONBody::parse(R"({"fileBase64":")" + payload + R"(","n":1})");
    EXPECT_EQ(json["fileBase64"].get_ref<const std::string&>(), payload);
    EXPECT_EQ(json["n"], 1);
}

}  // namespace
}  // namespace tessaly
