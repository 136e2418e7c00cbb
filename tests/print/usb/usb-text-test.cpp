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

// The serial as both the private command channel and the printer directory
// read it: the scheduler writes "serial=", a hand-written URI may not.
TEST(UsbDeviceURITest, SerialIsTheFirstQueryItemOfThatNameInAnyCase) {
    struct Case {
        std::string uri;
        std::string serial;
    };
    const Case cases[] = {
        {"usb://Maker/Model%20X?serial=42", "42"},
        {"usb://Maker/LX?Serial=a1", "a1"},  // the value keeps its case
        {"usb://Maker/LX?interface=0&SERIAL=Z9", "Z9"},
        {"usb://Maker/Model?serial=A%2FB&serial=second", "A/B"},
        {"usb://Maker/LX?serial=&serial=B", ""},    // the first serial item decides
        {"usb://Maker/LX?&&serial&serial=C", "C"},  // an item without "=" is passed over
        {"usb://Maker/Model?serial", ""},
        {"usb://Maker/Model?interface=1&serial=S+1", "S+1"},
        {"usb://Maker/LX?serial=50%25off", "50%off"},
        {"usb://Maker/LX?serial=100%", "100%"},  // a broken escape stays as written
        {"usb://Maker/LX?serial=%zz1", "%zz1"},
        {"usb://Maker/LX?serial=%E9", "%E9"},  // not UTF-8 once decoded: as written
        {"usb://Maker/LX?serial=a=b", "a=b"},
        {"usb://Maker/LX?serial=S1#part", "S1"},
        {"usb://Maker/LX?serialnumber=1", ""},
        {"usb://Maker/LX?", ""},
        {"usb://Maker/Model", ""},
        {"usb://bad host/[", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbDeviceURI::queryValueNamed("serial", c.uri), c.serial) << c.uri;
    }
}

TEST(UsbDeviceURITest, ModelIsTheLastPieceOfAUSBURI) {
    struct Case {
        std::string uri;
        std::string model;
    };
    const Case cases[] = {
        {"usb://Maker/LX%20200?serial=1", "LX 200"},
        {"USB://Maker/X", "X"},
        {"usb://Maker/", "Maker"},
        {"usb://Maker//", "Maker"},
        {"usb://", ""},
        {"usb:///?serial=1", ""},
        {"usb://Maker/50%?serial=1", "50%"},
        {"usb://Maker/%E9", "%E9"},  // not UTF-8 once decoded: as written
        {"ipp://host/printers/LX", ""},
        {"file:///dev/null", ""},
        {"usb:/Maker/LX", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbDeviceURI::modelFromDeviceURI(c.uri), c.model) << c.uri;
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
