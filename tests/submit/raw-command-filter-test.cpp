// Printer commands that reconfigure a printer, found in uploads, and what the
// router does with a print that carries them for a page, a program and an
// origin allowed raw commands.

#include "submit/raw-command-filter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/origin-policy.h"
#include "tests/support/temp-dir.h"
#include "text/base64.h"

namespace tessaly {
namespace {

// One row of the case table; both suites below run every row.
struct PayloadCase {
    const char* name;
    std::string document;
    /// The command named in the refusal; "" when the upload passes.
    std::string command;
    // Left empty, the request body carries no mimeType field at all, because print() adds it only
    // when set.
    std::optional<std::string> mimeType = std::nullopt;
};

// Rows with an empty command must pass both the filter and the route. Rows with a command must be
// refused for a page with exactly that "language command" text. pdfWithCommandBytes and
// pdfDeclaredRaw carry the same ^JUF bytes but expect different outcomes, and the declared MIME
// type is the only other difference.
const PayloadCase payloads[] = {
    // Labels as designers and drivers write them pass.
    {"zplLabel", "^XA^FO50,50^A0N,40,40^FDHello^FS^XZ", ""},
    {"zplLabelSettings", "~SD15^XA^MD10^PR4^LL400^PW600^MNY^JZY^ML800^FDx^FS^XZ", ""},
    {"zplDesignerPreamble", "CT~~CD,~CC^~CT~\n^XA~TA000~JSN^LT0^MNW^FDok^FS^PQ1^XZ", ""},
    {"zplCommandLettersAsFieldData", "^XA^FDJUF NC KP JR^FS^XZ", ""},
    {"zplStoredGraphic", "~DGR:LOGO.GRF,4,1,FFFF\n^XA^XGR:LOGO.GRF^FS^XZ", ""},
    {"eplLabel", "\nN\nq812\nQ1218,24\nA50,0,0,1,1,1,N,\"Hello\"\nFK\"LABEL\"\nP1\n", ""},
    {"escposReceipt", std::string("\x1b@Hello\n\x1dV\x00", 11), ""},
    {"postscriptPage",
     "%!PS\n/Helvetica findfont 12 scalefont setfont 72 72 moveto (exitservers) show showpage\n",
     ""},
    {"plainText", "Invoice 17: 3 x label ^ 2, total 5\n", ""},
    {"pdfWithCommandBytes", "%PDF-1.4\n% ^XA^JUF^XZ @PJL\n%%EOF\n", ""},
    // Reconfiguring commands are refused, however they are spelt.
    {"zplFactoryReset", "^XA^JUF^XZ", "ZPL ^JUF"},
    {"zplSaveSettings", "^XA^MD30^JUS^XZ", "ZPL ^JUS"},
    {"zplLowerCase", "^xa^jun^xz", "ZPL ^JUN"},
    {"zplSplitByLineBreaks", "^XA^J\r\nU\nA^XZ", "ZPL ^JUA"},
    {"zplNetwork", "^XA^NC1^NPP^XZ", "ZPL ^NC"},
    {"zplNetworkAddress", "^XA^NSS,192.168.0.9,255.255.255.0,192.168.0.1^XZ", "ZPL ^NS"},
    {"zplRestart", "~JR", "ZPL ~JR"},
    {"zplPassword", "^XA^KP9999^XZ", "ZPL ^KP"},
    {"zplPrinterName", "^XA^KNfront desk,door^XZ", "ZPL ^KN"},
    {"zplEraseMemory", "~JB", "ZPL ~JB"},
    {"zplChangedCaret", "^XA^CC!!JUF!XZ", "ZPL !JUF"},
    {"zplChangedTilde", "^CT#\n#JR", "ZPL #JR"},
    {"zplAfterALabel", "^XA^FDok^FS^XZ\n^XA^WIA,192.168.0.8^XZ", "ZPL ^WI"},
    {"eplFactoryDefaults", "N\n^default\n", "EPL ^default"},
    {"eplRestart", "N\r\n^@\r\n", "EPL ^@"},
    {"eplSerialPort", "Y96,N,8,1\n", "EPL Y"},
    {"eplDeleteAllForms", "FK\"*\"\n", "EPL FK\"*\""},
    {"escposStoredSettings", std::string("\x1b@\x1d(E\x03\x00\x01IN", 10), "ESC/POS GS ( E"},
    {"pjlSet", "\x1b%-12345X@PJL SET DENSITY=5\r\n", "PJL @PJL"},
    {"pjlLowerCase", "@pjl default darkness=30\n", "PJL @PJL"},
    {"postscriptExitserver", "%!PS\nserverdict begin 0 exitserver\n", "PostScript exitserver"},
    {"postscriptStartjob", "%!PS\ntrue 0 startjob pop\n", "PostScript startjob"},
    {"postscriptSystemParams", "%!PS\n<< /Password () >> setsystemparams\n",
     "PostScript setsystemparams"},
    {"pdfDeclaredRaw", "%PDF-1.4\n^XA^JUF^XZ\n", "ZPL ^JUF", "application/vnd.cups-raw"},
};

class PayloadTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, FindsTheReconfiguringCommand) {
    const PayloadCase& payload = GetParam();
    // When the document does not reach the printer as sent, the test accepts no refusal at all, so
    // such a row must expect "".
    if (!reachesPrinterAsIs(payload.document, payload.mimeType)) {
        EXPECT_EQ(payload.command, "");
        return;
    }
    const auto found = findReconfiguringCommand(payload.document);
    // The language and the command are joined by one space: language "ZPL" with command "^JUF"
    // gives "ZPL ^JUF". No command found compares as "".
    EXPECT_EQ(found ? found->language + " " + found->command : "", payload.command);
}

/// The print route as the service registers it, behind an origin list.
class PrintRouteTest : public testing::TestWithParam<PayloadCase> {
  protected:
    PrintRouteTest() {
        // Only this origin is granted raw commands, although the policy at its declaration lists
        // both origins.
        policy_.useRawPermission(
            [](const std::string& origin) { return origin == "https://raw.example"; });
        router_.setOriginPolicy(&policy_);
        router_.add(
            "POST", "/print", ErrorShape::plain,
            [this](const HTTPRequest&) {
                // The handler counts the requests that get past the raw-command check; a refused
                // print never increments this.
                ++printed_;
                return HTTPResponse::json(202, {{"accepted", true}});
            },
            Access::print, printRequestAccess);
    }

    HTTPResponse print(const std::optional<std::string>& origin) {
        // The document travels base64-encoded in JSON, so binary rows such as the ESC/POS ones
        // reach the route byte for byte.
        nlohmann::json body = {{"printerID", "Label"},
                               {"fileBase64", Base64::encode(GetParam().document)}};
        if (GetParam().mimeType) {
            body["mimeType"] = *GetParam().mimeType;
        }
        HTTPRequest request;
        request.method = "POST";
        request.path = "/print";
        request.body = body.dump();
        // The host header matches the address the policy is built with.
        request.headers["host"] = "127.0.0.1:20825";
        if (origin) {
            request.headers["origin"] = *origin;
        }
        return router_.route(request);
    }

    test::TempDir folder_;
    // Members are built in declaration order, so folder_ must come before logger_, which writes
    // into it. router_ is declared last, so it is destroyed before the policy and log it uses.
    EventLog logger_{300, test::writeFile(folder_.file("out.log"), "")};
    OriginPolicy policy_{"https://shop.example https://raw.example", "127.0.0.1", std::nullopt};
    Router router_{logger_, std::nullopt};
    int printed_ = 0;
};

TEST_P(PrintRouteTest, RefusedForPagesOnlyUnlessAllowedRaw) {
    const PayloadCase& payload = GetParam();
    // A program, and a page allowed raw commands, print whatever they send.
    EXPECT_EQ(print(std::nullopt).status, 202);
    EXPECT_EQ(print("https://raw.example").status, 202);
    const HTTPResponse page = print("https://shop.example");
    if (payload.command.empty()) {
        EXPECT_EQ(page.status, 202);
        // All three calls reached the handler.
        EXPECT_EQ(printed_, 3);
        return;
    }
    // Only the program call and the raw-allowed call reached the handler; the page was stopped
    // before it.
    EXPECT_EQ(printed_, 2);
    EXPECT_EQ(page.status, 403);
    // The page may read why: the refusal names the command and how to allow it.
    EXPECT_EQ(page.allowOrigin, "https://shop.example");
    // value() yields "" when the body has no error field, so the checks below fail instead of
    // throwing.
    const std::string error = nlohmann::json::parse(page.body).value("error", "");
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the prefix and the command.
    EXPECT_EQ(
        error.rfind("raw printer command refused for web pages: " + payload.command + " (", 0), 0u)
        << error;
    // The message must also name the command that would grant this page raw access.
    EXPECT_NE(error.find("`tessaly origins allow https://shop.example --raw`"), std::string::npos)
        << error;
}

// Each test is named after its row name, so a failure names the payload.
INSTANTIATE_TEST_SUITE_P(Payloads, PayloadTest, testing::ValuesIn(payloads),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Payloads, PrintRouteTest, testing::ValuesIn(payloads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
