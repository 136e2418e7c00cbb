// The type of an upload that came without one: content first, then the name.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "submit/document-sniffer.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

// Checks the order in which an upload's missing type is chosen. A recognised content signature
// wins over the file name, and the name's extension comes next. Printable text falls to
// text/plain, and anything else to application/pdf. Printer command languages (ZPL, EPL, ESC/POS)
// and .zpl, .epl and .prn names all map to the single raw type in kRaw. The name table is tested
// alone through documentTypeFromFileName, the bytes read through readDocumentHead, and
// isDriverlessDevice against device URIs.
const std::string kRaw(kRawDocumentType);

// One parameter row: name becomes the test's suffix through the lambda closing the instantiation,
// head is the document's first bytes and type the expected result.
struct SniffCase {
    const char* name;
    std::string head;
    std::string fileName;
    std::string type;
};

class SniffDocumentTypeTest : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffDocumentTypeTest, ContentBeforeName) {
    EXPECT_EQ(sniffDocumentType(GetParam().head, GetParam().fileName), GetParam().type);
}

// Heads holding a NUL that must survive are built with an explicit length; a plain literal such as
// "\0\1" becomes an empty std::string, so in the byName rows only the name decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, SniffDocumentTypeTest,
    testing::Values(
        SniffCase{"pdfNamedPng", "%PDF-1.7\n%\xe2\xe3", "label.png", "application/pdf"},
        SniffCase{"pngNamedPdf", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "label.pdf", "image/png"},
        SniffCase{"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF", "x", "image/jpeg"},
        SniffCase{"tiffLittleEndian", std::string("II*\0\x08\0", 6), "x", "image/tiff"},
        SniffCase{"tiffBigEndian", std::string("MM\0*\0\0", 6), "x", "image/tiff"},
        SniffCase{"postScript", "%!PS-Adobe-3.0\n", "x.pdf", "application/postscript"},
        SniffCase{"zplNamedPdf", "^XA^FO50,50^FDHi^FS^XZ", "label.pdf", kRaw},
        SniffCase{"zplAfterBlankLines", "\r\n\n  ^XA\n^XZ", "", kRaw},
        SniffCase{"zplTildeCommand", "~DGR:LOGO.GRF,100,10,", "", kRaw},
        SniffCase{"zplDesignerPreamble", "CT~~CD,~CC^~CT~\n^XA", "", kRaw},
        SniffCase{"eplClear", "\nN\nq406\nA50,0,0,1,1,1,N,\"Hi\"\nP1\n", "", kRaw},
        SniffCase{"eplWidthFirst", "q812\r\nQ1218,24\r\nN\r\n", "", kRaw},
        SniffCase{"eplCodePage", "I8,A,001\nN\n", "", kRaw},
        SniffCase{"escPos", "\x1b@Hello\n\x1dV\x00", "receipt", kRaw},
        SniffCase{"zplByName", "hello", "label.ZPL", kRaw},
        SniffCase{"eplByName", "\0\1", "label.epl", kRaw},
        SniffCase{"prnByName", "\0\1", "C:\\out\\job.prn", kRaw},
        SniffCase{"pngByName", "\0\1", "x.PNG", "image/png"},
        SniffCase{"jpegByName", "\0\1", "x.jpeg", "image/jpeg"},
        SniffCase{"tiffByName", "\0\1", "x.tif", "image/tiff"},
        SniffCase{"text", "Hello, printer\r\n\tline two\n", "note", "text/plain"},
        SniffCase{"textNamedPdfStaysPdf", "Hello", "note.pdf", "application/pdf"},
        SniffCase{"lowerCaseIsNotZPL", "^xa^xz", "", "text/plain"},
        SniffCase{"qWithoutDigitsIsNotEPL", "quote\n", "", "text/plain"},
        SniffCase{"unknownBinary", std::string("\0\x01\x02\xff", 4), "blob", "application/pdf"},
        SniffCase{"empty", "", "", "application/pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

// The one extension table: the sniffer falls back to text, then PDF; the
// file store to PDF.
TEST(DocumentTypeFromFileNameTest, KnownExtensionsInAnyCase) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"a.pdf", "application/pdf"},
        {"a.JPG", "image/jpeg"},
        {"dir/a.b.jpeg", "image/jpeg"},
        {"a.Png", "image/png"},
        {"a.TIFF", "image/tiff"},
        {"a.tif", "image/tiff"},
        {"label.ZPL", kRaw},
        {"C:\\out\\job.prn", kRaw},
        {"label.epl", kRaw},
        {"a.gif", std::nullopt},
        {"x.png/report", std::nullopt},
        {"a.png.", std::nullopt},
        {"print-job", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, type] : cases) {
        // Streaming the name identifies the failing row, which the compared values alone would
        // not.
        EXPECT_EQ(documentTypeFromFileName(name), type) << name;
    }
}

TEST(ReadDocumentHeadTest, ReadsAtMostTheFirstBytes) {
    test::TempDir dir("tessaly-sniff");
    const std::string path = test::writeFile(dir.file("doc"), std::string("^XA\0^XZ", 7));
    // A limit of 3 returns just "^XA", the default limit returns all 7 bytes with the embedded
    // NUL, and a missing file yields an empty string rather than an error.
    EXPECT_EQ(readDocumentHead(path, 3), "^XA");
    EXPECT_EQ(readDocumentHead(path), std::string("^XA\0^XZ", 7));
    EXPECT_EQ(readDocumentHead(dir.file("missing")), "");
}

// Only ipp and ipps schemes, in any case, and dnssd services of type _ipp._tcp count as
// driverless; socket, usb, capture, an empty URI and a dnssd _pdl-datastream service do not.
TEST(DriverlessDeviceTest, IPPDevicesOnly) {
    for (const char* uri : {"ipp://127.0.0.1:8000/ipp/print/lp", "IPPS://printer.local/ipp/print",
                            "dnssd://Label._ipp._tcp.local/?uuid=1"}) {
        EXPECT_TRUE(isDriverlessDevice(uri)) << uri;
    }
    for (const char* uri : {"usb://Maker/LX?serial=1", "socket://10.0.0.5:9100", "capture://x",
                            "dnssd://Label._pdl-datastream._tcp.local/", ""}) {
        EXPECT_FALSE(isDriverlessDevice(uri)) << uri;
    }
}

}  // namespace
}  // namespace tessaly
