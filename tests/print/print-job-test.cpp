/*
 * Tests PrintJobRequest::parse and PrintJobResult::jsonObject. A parameterized table checks that
 * each bad body fails as badRequest with an exact message, and the order of the checks shows in
 * which error wins. Further tests cover the defaults, the loose coercions for strings, numbers and
 * booleans, and the upload held as a view into the body. The last test checks the exact field set
 * of the result JSON.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/service-error.h"
#include "print/print-job.h"

namespace tessaly {
namespace {

// name becomes the test's suffix through the lambda in INSTANTIATE_TEST_SUITE_P, so each one must
// be a unique identifier.
struct RejectCase {
    const char* name;
    std::string body;
    std::string message;
};

class PrintJobRequestRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(PrintJobRequestRejects, WithTheFieldsMessage) {
    try {
        PrintJobRequest::parse(GetParam().body);
        FAIL() << "accepted " << GetParam().body;
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        EXPECT_EQ(error.message(), GetParam().message);
    }
}

const RejectCase kRejectCases[] = {
    {"NotJSON", "{\"printerID\": ", "invalid JSON body: syntax error at line 1, column 15"},
    {"NotJSONOnLineThree", "{\n  \"printerID\": \"P\",\n  x}",
     "invalid JSON body: syntax error at line 3, column 3"},
    {"EmptyBody", "", "invalid JSON body: the body is empty"},
    {"NumberOutOfRange", R"({"printerID": "P", "copies": 1e999})",
     "invalid JSON body: a number is out of range"},
    {"NotAnObject", R"([1, 2])", "request body must be a JSON object"},
    {"NoPrinter", R"({"fileBase64": "QQ==", "copies": 0})", "missing required field: printerID"},
    {"NullPrinter", R"({"printerID": null})", "`printerID` must be a non-empty string"},
    {"NoFile", R"({"printerID": "P"})", "either `fileBase64` or `filePath` is required"},
    {"EmptyUpload", R"({"printerID": "P", "fileBase64": ""})",
     "`fileBase64` must be a non-empty string"},
    {"NumericPath", R"({"printerID": "P", "filePath": 7})",
     "`filePath` must be a non-empty string"},
    {"FileNameNotString", R"({"printerID": "P", "fileBase64": "QQ==", "fileName": 7})",
     "`fileName` must be a non-empty string"},
    {"MimeTypeNotString", R"({"printerID": "P", "fileBase64": "QQ==", "mimeType": true})",
     "`mimeType` must be a non-empty string"},
    {"ZeroCopies", R"({"printerID": "P", "fileBase64": "QQ==", "copies": 0})",
     "`copies` must be between 1 and 999"},
    {"TooManyCopies", R"({"printerID": "P", "fileBase64": "QQ==", "copies": "1000"})",
     "`copies` must be between 1 and 999"},
    {"CopiesNotInteger", R"({"printerID": "P", "fileBase64": "QQ==", "copies": "two"})",
     "`copies` must be an integer"},
    {"CopiesNull", R"({"printerID": "P", "fileBase64": "QQ==", "copies": null})",
     "`copies` must be an integer"},
    {"WidthAlone", R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": 288})",
     "`pageWidth` and `pageHeight` must be provided together"},
    {"HeightAlone", R"({"printerID": "P", "fileBase64": "QQ==", "pageHeight": 288})",
     "`pageWidth` and `pageHeight` must be provided together"},
    {"ZeroWidth", R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": 0, "pageHeight": 100})",
     "page size must be positive"},
    {"NegativeHeight",
     R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": 10, "pageHeight": -1})",
     "page size must be positive"},
    {"InfiniteWidth",
     R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": "inf", "pageHeight": 100})",
     "page size must be positive"},
    {"NaNHeight",
     R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": 1, "pageHeight": "nan"})",
     "page size must be positive"},
    {"TallerThanAnyFormat",
     R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": 72, "pageHeight": 14401})",
     "`pageWidth` and `pageHeight` must be between 0 and 14400 points (5080 mm)"},
    {"WiderThanAnyFormat",
     R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": "1e300", "pageHeight": 72})",
     "`pageWidth` and `pageHeight` must be between 0 and 14400 points (5080 mm)"},
    {"WidthWithUnit",
     R"({"printerID": "P", "fileBase64": "QQ==", "pageWidth": "72pt", "pageHeight": 100})",
     "`pageWidth` must be a number"},
    {"SettingsNull", R"({"printerID": "P", "fileBase64": "QQ==", "settings": null})",
     "`settings` must be an object"},
    {"SettingKeyWithBlank", R"({"printerID": "P", "fileBase64": "QQ==", "settings": {"a b": "1"}})",
     "invalid print setting key: a b"},
    {"SettingValueArray", R"({"printerID": "P", "fileBase64": "QQ==", "settings": {"Cut": []}})",
     "print setting `Cut` must be string, number, or boolean"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PrintJobRequestRejects, testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintJobRequest, DefaultsOfAMinimalRequest) {
    const auto request =
        PrintJobRequest::parse(R"({"printerID": " Office ", "filePath": "/x.pdf"})");
    EXPECT_EQ(request.printerID, " Office ");
    EXPECT_EQ(request.filePath, "/x.pdf");
    EXPECT_EQ(request.fileBase64, std::nullopt);
    EXPECT_EQ(request.fileName, "print-job");
    EXPECT_EQ(request.mimeType, std::nullopt);
    EXPECT_EQ(request.copies, 1);
    EXPECT_EQ(request.pageWidth, std::nullopt);
    EXPECT_EQ(request.pageHeight, std::nullopt);
    EXPECT_TRUE(request.settings.empty());
    EXPECT_TRUE(request.fitToPage);
}

// Empty strings are absent fields: the default name, no declared type.
TEST(PrintJobRequest, AnEmptyNameOrTypeIsNoNameOrType) {
    const auto request = PrintJobRequest::parse(
        R"({"printerID": "P", "fileBase64": "QQ==", "fileName": "", "mimeType": "",
            "pageWidth": 14400, "pageHeight": "14400"})");
    EXPECT_EQ(request.fileName, "print-job");
    EXPECT_EQ(request.mimeType, std::nullopt);
    EXPECT_EQ(request.pageWidth, 14400);
    EXPECT_EQ(request.pageHeight, 14400);
}

TEST(PrintJobRequest, EveryField) {
    // fileBase64 and filePath are both kept as given. Setting values become strings: true gives
    // "1", 12 gives "12" and 2.5 gives "2.5". copies "3" and pageWidth "288" are read from
    // strings.
    const auto request = PrintJobRequest::parse(R"({
        "printerID": "Office_Label", "fileBase64": "JVBERi0=", "filePath": "/ignored.pdf",
        "fileName": "label.png", "mimeType": "image/png", "copies": "3",
        "pageWidth": "288", "pageHeight": 432.5,
        "settings": {"Darkness": 12, "zeMediaTracking": "Web", "Cut": true, "Speed": 2.5},
        "fitToPage": false})");
    EXPECT_EQ(request.fileBase64, "JVBERi0=");
    EXPECT_EQ(request.filePath, "/ignored.pdf");
    EXPECT_EQ(request.fileName, "label.png");
    EXPECT_EQ(request.mimeType, "image/png");
    EXPECT_EQ(request.copies, 3);
    EXPECT_EQ(request.pageWidth, 288.0);
    EXPECT_EQ(request.pageHeight, 432.5);
    EXPECT_EQ(request.settings,
              (std::map<std::string, std::string>{
                  {"Cut", "1"}, {"Darkness", "12"}, {"Speed", "2.5"}, {"zeMediaTracking", "Web"}}));
    EXPECT_FALSE(request.fitToPage);
}

// The upload is not copied out of the body: it is seen where it lies,
// escapes and all, while every other field is read as usual.
TEST(PrintJobRequest, TheUploadStaysInTheBody) {
    const std::string body =
        R"({"printerID": "P", "fileBase64": "JVBE\/Ri0=", "copies": 2, "fileName": "a\/b.pdf"})";
    const auto request = PrintJobRequest::parse(body);
    ASSERT_TRUE(request.fileBase64.has_value());
    // written() keeps the escape as it appears in the body, while comparing against a plain string
    // compares the unescaped form.
    EXPECT_EQ(request.fileBase64->written(), R"(JVBE\/Ri0=)");
    EXPECT_EQ(request.fileBase64->escapes(), Base64::Escapes::json);
    EXPECT_EQ(request.fileBase64, "JVBE/Ri0=");
    // The pointer check proves fileBase64 points into body, so body must outlive the parsed
    // request.
    EXPECT_EQ(request.fileBase64->written().data(), body.data() + body.find("JVBE"));
    EXPECT_EQ(request.copies, 2);
    EXPECT_EQ(request.fileName, "a/b.pdf");
}

TEST(PrintJobRequest, CopiesAndFitToPageForms) {
    struct Case {
        std::string extra;
        int64_t copies;
        bool fitToPage;
    };
    // Copies are truncated (2.9 becomes 2), a leading plus sign is read, and true counts as 1.
    const Case cases[] = {
        {R"("copies": 999)", 999, true},
        {R"("copies": 2.9)", 2, true},
        {R"("copies": "+7")", 7, true},
        {R"("copies": true)", 1, true},
        {R"("fitToPage": "false")", 1, true},  // only a JSON boolean turns it off
        {R"("fitToPage": null)", 1, true},
        // 0 and 1 are booleans too; other numbers are not and leave the default.
        {R"("fitToPage": 0)", 1, false},
        {R"("fitToPage": 1)", 1, true},
        {R"("fitToPage": 0.0)", 1, false},
        {R"("fitToPage": 2)", 1, true},
        {R"("fitToPage": -1)", 1, true},
        {R"("fitToPage": "0")", 1, true},
        {R"("fitToPage": true)", 1, true},
        {R"("fitToPage": false)", 1, false},
    };
    for (const auto& c : cases) {
        const auto request =
            PrintJobRequest::parse(R"({"printerID": "P", "fileBase64": "QQ==", )" + c.extra + "}");
        EXPECT_EQ(request.copies, c.copies) << c.extra;
        EXPECT_EQ(request.fitToPage, c.fitToPage) << c.extra;
    }
}

TEST(PrintJobResult, JSONHasExactlyTheSixFieldsAndTheJobWhenKnown) {
    // The fields follow the order accepted, printerID, filePath, mimeType, status, message, jobID,
    // queue. A nullopt job and an empty queue leave only six keys.
    PrintJobResult result{true,
                          "Office_Label",
                          "/tmp/tessaly/jobs/A-x.pdf",
                          "application/pdf",
                          -9,
                          "print job submitted",
                          std::nullopt,
                          ""};
    const auto json = result.jsonObject();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"accepted": true, "printerID": "Office_Label",
        "filePath": "/tmp/tessaly/jobs/A-x.pdf", "mimeType": "application/pdf", "status": -9,
        "message": "print job submitted"})"));
    EXPECT_TRUE(json.at("status").is_number_integer());

    // A known job adds both jobID and a jobURI built from it, giving 8 keys.
    result.jobID = 17;
    const auto withJob = result.jsonObject();
    EXPECT_EQ(withJob["jobID"], 17);
    EXPECT_EQ(withJob["jobURI"], "/jobs/17");
    EXPECT_EQ(withJob.size(), 8u);

    // The queue that took the job, when the print service named it.
    result.queue = "Office_Label";
    EXPECT_EQ(result.jsonObject()["queue"], "Office_Label");
    EXPECT_EQ(result.jsonObject().size(), 9u);
}

}  // namespace
}  // namespace tessaly
