#include <gtest/gtest.h>

#include <string>

#include "print/usb-device-uri.h"
#include "print/usb-text.h"

namespace tessaly {
namespace {

TEST(UsbTextTest, CompletionNeedsCarriageReturnThenLineFeedAtTheEnd) {
    struct Case {
        std::string data;
        bool complete;
    };
    const Case cases[] = {
        {"", false},        {"\n", false},     {"\r\n", true},     {"abc\r\n", true},
        {"abc\n", false},   {"abc\r", false},  {"abc\n\r", false}, {"a\r\nb", false},
        {"\r\n\r\n", true}, {"x\r\r\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbText::dataEndsWithCRLF(c.data), c.complete) << c.data.size();
    }
}

TEST(UsbTextTest, HexPreviewStopsAtTheLimitAndCountsTheRest) {
    EXPECT_EQ(UsbText::hexStringForData("", 256), "");
    EXPECT_EQ(UsbText::hexStringForData(std::string("\x00\x7F\xAB\r\n", 5), 256), "00 7F AB 0D 0A");

    std::string data(300, '\x5A');
    std::string hex = UsbText::hexStringForData(data, 256);
    const std::string suffix = " ...(+44 bytes)";
    ASSERT_GT(hex.size(), suffix.size());
    EXPECT_EQ(hex.substr(hex.size() - suffix.size()), suffix);
    std::string pairs = hex.substr(0, hex.size() - suffix.size());
    EXPECT_EQ(pairs.size(), 256 * 3 - 1);
    EXPECT_EQ(pairs.substr(0, 6), "5A 5A ");
}

TEST(UsbTextTest, EscapedStringShortensAndMarksWhatWasLeftOut) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdef", 4, "abcd..."},
        {"abc", 3, "abc"},
        {"", 5, ""},
        {"a\tb\r\n", 20, "a\\tb\\r\\n"},
        // The escape is one piece: it is left out whole when it does not fit.
        {"ab\r\n", 3, "ab..."},
        {std::string("\x01z", 2), 10, "\\u0001z"},
        {"\x7F", 10, "\\u007F"},
        // A longer output than input carries no "..." even at the limit.
        {"\n", 2, "\\n"},
        // é is one unit; 😀 is two.
        {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9..."},
        {"\xF0\x9F\x98\x80x", 2, "\xF0\x9F\x98\x80..."},
        {"\xF0\x9F\x98\x80x", 1, "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbText::escapedString(c.text, c.limit), c.expected) << c.text;
    }
}

TEST(UsbTextTest, DataPreviewDecodesTextOrSaysItIsNot) {
    EXPECT_EQ(UsbText::escapedStringForData("", 10), "");
    EXPECT_EQ(UsbText::escapedStringForData("OK\r\n", 256), "OK\\r\\n");
    EXPECT_EQ(UsbText::escapedStringForData("\xFF\xFE", 256), "<non-text>");
    EXPECT_EQ(UsbText::decodedText("\xFF\r\n"), std::nullopt);
    EXPECT_EQ(UsbText::decodedText("1.5\r\n"), "1.5\r\n");
}

TEST(UsbDeviceURITest, SerialIsTheFirstQueryItemOfThatExactName) {
    struct Case {
        std::string uri;
        std::string serial;
    };
    const Case cases[] = {
        {"usb://Maker/Model%20X?serial=42", "42"},
        {"usb://Maker/Model?serial=A%2FB&serial=second", "A/B"},
        {"usb://Maker/Model?Serial=42", ""},
        {"usb://Maker/Model?serial=", ""},
        {"usb://Maker/Model?serial", ""},
        {"usb://Maker/Model?interface=1&serial=S+1", "S+1"},
        {"usb://Maker/Model", ""},
        {"usb://bad host/[", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbDeviceURI::queryValueNamed("serial", c.uri), c.serial) << c.uri;
    }
}

TEST(UsbDeviceURITest, PrinterNameIsTheHostElseTheLastPathComponent) {
    struct Case {
        std::string uri;
        std::string name;
    };
    const Case cases[] = {
        {"usb://Maker/Model%20X?serial=42", "Maker"},
        {"usb://Mirelo%20Labs/LT", "Mirelo Labs"},
        {"usb:///Maker/Model%20X", "Model X"},
        {"usb:///Maker/Model/", "Model"},
        {"usb:LT-400", "LT-400"},
        {"usb://?serial=1", ""},
        {"usb:", ""},
        // Percent-decoding that does not give text keeps the raw form.
        {"usb:///Bad%FF", "Bad%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbDeviceURI::usbPrinterNameFromDeviceURI(c.uri), c.name) << c.uri;
    }
}

}  // namespace
}  // namespace tessaly
