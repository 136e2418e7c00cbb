// The job routes of the built service over HTTPS against a private scheduler:
// job ids from /print and printImage, job status as the scheduler moves it,
// cancel, who may see a job, typed printer readiness, and label previews.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/labels/image-fixtures.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "tests/support/wait-until.h"
#include "text/base64.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ParsedResponse;

// These five queues are created in `Sandbox::SetUp`, and their device URIs and options make them
// capture, fail, hold or stay unreachable. The two origins are sent as the Origin header to act as
// two different pages.
const std::string kShelf = "Shelf_Capture";  // prints into the capture folder
const std::string kEmpty = "Empty_Label";    // its printer is out of labels: every job fails
const std::string kHeld = "Held_Label";      // holds every job until released
const std::string kPaused = "Paused_Label";  // stopped and started by the tests
const std::string kDriverless = "Driverless_Label";  // an IPP printer (never reached)
const std::string kPage = "https://shop.example";
const std::string kOtherPage = "https://other.example";

// A global environment, so one sandbox scheduler and one running service are shared by every test
// in this file. Jobs from earlier tests stay on the queues, so the tests look jobs up by id or
// count from a size taken beforehand.
class Sandbox : public testing::Environment {
  public:
    void SetUp() override {
        scheduler_ = std::make_unique<test::SandboxScheduler>();
        folder_ = std::make_unique<test::TempDir>("tessaly-jobs");
        // The TLS identity for the service is written into `folder_`.
        const test::PKCS12Fixture identity = test::writePKCS12(folder_->file("id.p12"));
        // One PPD that takes PNG and PDF, reused as the text for all five queues.
        test::PPDFixture ppd;
        ppd.mimeTypes = {"image/png", "application/pdf"};
        const std::string text = test::labelPrinterPPD(ppd);
        scheduler_->addQueue(kShelf, "capture://" + kShelf, text);
        // The failing device, together with the abort-job error policy, lets a failure end the job
        // as aborted instead of stopping the queue.
        scheduler_->addQueue({.name = kEmpty,
                              .deviceURI = "failing://" + kEmpty,
                              .ppd = text,
                              .info = "",
                              .options = {"printer-error-policy=abort-job"}});
        // Holds each new job indefinitely. The cancel and visibility tests rely on jobs staying in
        // the "held" state.
        scheduler_->addQueue({.name = kHeld,
                              .deviceURI = "capture://" + kHeld,
                              .ppd = text,
                              .info = "",
                              .options = {"job-hold-until-default=indefinite"}});
        scheduler_->addQueue(kPaused, "capture://" + kPaused, text);
        scheduler_->addQueue(kDriverless, "ipp://127.0.0.1:9/ipp/print/label", text);
        auto serviceFolder = std::make_unique<test::TempDir>("tessaly-jobs-service");
        // The service gets its own folder, the identity and the scheduler's environment, so it
        // submits to this sandbox scheduler and not the machine's.
        test::ProcessEnvironment environment =
            test::serviceEnvironment(serviceFolder->path(), identity, scheduler_->environment());
        // Points the service's driver directory at `folder_`, the folder that also holds the
        // identity.
        environment["TESSALY_DRIVER_DIR"] = folder_->path();
        // The running service takes ownership of its folder, so the folder lives as long as the
        // service.
        service_ = std::make_unique<test::RunningService>(environment, std::move(serviceFolder));
    }
    // Tears down in reverse order of creation: the service that uses the scheduler goes first, and
    // the folders last.
    void TearDown() override {
        service_.reset();
        scheduler_.reset();
        folder_.reset();
    }

    test::SandboxScheduler& scheduler() { return *scheduler_; }

    /// One request; `origin` becomes the Origin header, as a page's fetch sends it.
    ParsedResponse send(const std::string& method, const std::string& target,
                        const std::optional<std::string>& origin = std::nullopt,
                        const std::string& body = "") {
        // With no origin, no Origin header is sent, which is how a program calls. A JSON content
        // type is sent only when there is a body.
        std::map<std::string, std::string> headers;
        if (origin) {
            headers["Origin"] = *origin;
        }
        if (!body.empty()) {
            headers["Content-Type"] = "application/json";
        }
        return test::request(service_->process().port(), method, target, headers, body);
    }

  private:
    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TempDir> folder_;
    std::unique_ptr<test::RunningService> service_;
};

// `AddGlobalTestEnvironment` takes ownership of the new environment and returns it. Registering at
// static initialization makes `SetUp` run before any test, and the cast gives the tests `send` and
// `scheduler`.
Sandbox* const sandbox = static_cast<Sandbox*>(testing::AddGlobalTestEnvironment(new Sandbox));

// A 40 × 20 quadrant PNG built on first use and reused. The tests compare captured job bytes
// against it.
const std::string& label() {
    static const std::string png =
        test::makePNG(40, 20, [](int x, int y) { return test::quadrants(x, y, 40, 20); });
    return png;
}

/// POST /print of the label picture; the 202 answer.
json printLabel(const std::string& queue, const std::optional<std::string>& origin = {}) {
    // Declares the type as image/png, so this path does not depend on sniffing the content.
    const json body = {{"printerID", queue},
                       {"fileName", "label.png"},
                       {"mimeType", "image/png"},
                       {"fileBase64", Base64::encode(label())}};
    const ParsedResponse response = sandbox->send("POST", "/print", origin, body.dump());
    EXPECT_EQ(response.status, 202) << response.body;
    // Returns the parsed body even when the status was not 202. The EXPECT records the failure but
    // does not stop the caller.
    return response.json();
}

/// GET /jobs/{id} until the job is in `state` (or the time runs out); the last answer.
json waitForState(int id, const std::string& state) {
    // Polls for up to 20 s. If the state never appears, the last answer is still returned, so
    // callers check the state again themselves.
    json job;
    test::waitUntil(
        [&] {
            job = sandbox->send("GET", "/jobs/" + std::to_string(id)).json();
            return job.value("state", "") == state;
        },
        20s);
    return job;
}

/// The entry of `queue` in a printer list, by the member that names it.
json entryOf(const json& printers, const std::string& nameKey, const std::string& queue) {
    // Returns the first entry whose `nameKey` member equals `queue`, or a null json when none
    // matches.
    for (const json& printer : printers) {
        if (printer.value(nameKey, "") == queue) {
            return printer;
        }
    }
    return json();
}

TEST(JobRoutesTest, PrintAnswersTheJobWhichCompletes) {
    const json answer = printLabel(kShelf);
    // Checks the type before the conversion to int at the next line.
    ASSERT_TRUE(answer["jobID"].is_number_integer()) << answer.dump();
    const int id = answer["jobID"];
    EXPECT_EQ(answer["jobURI"], "/jobs/" + std::to_string(id));
    // The members callers already read are all still there.
    for (const char* key : {"accepted", "printerID", "filePath", "mimeType", "status", "message"}) {
        EXPECT_TRUE(answer.contains(key)) << key;
    }
    EXPECT_EQ(answer["message"], "submitted to system print queue");

    const json job = waitForState(id, "completed");
    EXPECT_EQ(job["state"], "completed") << job.dump();
    EXPECT_EQ(job["jobID"], id);
    EXPECT_EQ(job["printerID"], kShelf);
    EXPECT_EQ(job["finished"], true);
    EXPECT_TRUE(job["createdAt"].is_string()) << job.dump();
    EXPECT_TRUE(job["completedAt"].is_string()) << job.dump();

    // The capture list for a queue grows across tests, so the newest capture is the one at the
    // back.
    const auto captured = sandbox->scheduler().waitForCapturedJobs(kShelf);
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(captured.back().jobID, id);
    EXPECT_EQ(captured.back().data, label());

    // The plugin route wraps the same job object that GET /jobs returned in an envelope with
    // status 2000.
    const json plugin = sandbox->send("GET", "/api/GetJob?jobID=" + std::to_string(id)).json();
    EXPECT_EQ(plugin["status"], 2000);
    EXPECT_EQ(plugin["data"], job);
}

TEST(JobRoutesTest, AFailingPrinterAbortsTheJobWithItsReason) {
    const int id = printLabel(kEmpty)["jobID"];
    const json job = waitForState(id, "aborted");
    ASSERT_EQ(job["state"], "aborted") << job.dump() << sandbox->scheduler().errorLog();
    EXPECT_EQ(job["finished"], true);
    EXPECT_FALSE(job["reasons"].empty()) << job.dump();
    // The printer's own words for why.
    EXPECT_EQ(job["message"], "Out of labels");

    // The printer's own reason reaches its entry, typed.
    const json printer =
        entryOf(sandbox->send("GET", "/printers").json()["printers"], "id", kEmpty);
    // Looks for this exact typed reason among the printer's reasons, whatever else is listed
    // beside it.
    EXPECT_NE(std::find(printer["reasons"].begin(), printer["reasons"].end(),
                        json{{"keyword", "media-empty"}, {"severity", "error"}}),
              printer["reasons"].end())
        << printer.dump();
    EXPECT_EQ(printer["ready"], false);
}

// Each case pairs one way of cancelling with a check of cancelling again. The plain route refuses
// with HTTP 400 and `error`, and the plugin route answers 200 with status 4000 and `message`.
TEST(JobRoutesTest, AHeldJobCanBeCancelledOnceEitherWay) {
    struct Case {
        const char* name;
        std::function<json(int)> cancel;
        std::function<std::string(int)> cancelAgainError;
    };
    const std::vector<Case> cases = {
        {"plain route",
         [](int id) {
             const ParsedResponse response = sandbox->send("DELETE", "/jobs/" + std::to_string(id));
             EXPECT_EQ(response.status, 200) << response.body;
             return response.json();
         },
         [](int id) {
             const ParsedResponse response = sandbox->send("DELETE", "/jobs/" + std::to_string(id));
             EXPECT_EQ(response.status, 400);
             return response.json().value("error", "");
         }},
        {"plugin envelope",
         [](int id) {
             const json envelope =
                 sandbox->send("POST", "/api/CancelJob", std::nullopt, json{{"jobID", id}}.dump())
                     .json();
             EXPECT_EQ(envelope["status"], 2000) << envelope.dump();
             return envelope["data"];
         },
         [](int id) {
             const json envelope =
                 sandbox->send("POST", "/api/CancelJob", std::nullopt, json{{"jobID", id}}.dump())
                     .json();
             EXPECT_EQ(envelope["status"], 4000);
             return envelope.value("message", "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new held job for each case, so the second way is not tried on a job the first one
        // already cancelled.
        const int id = printLabel(kHeld)["jobID"];
        EXPECT_EQ(waitForState(id, "held")["state"], "held");
        const json cancelled = c.cancel(id);
        EXPECT_EQ(cancelled["state"], "canceled") << cancelled.dump();
        EXPECT_EQ(cancelled["jobID"], id);
        // The second cancel of the same id names the job and the state it ended in.
        EXPECT_EQ(c.cancelAgainError(id),
                  "job " + std::to_string(id) + " has already ended (canceled)");
    }
    // Both jobs were cancelled while held, so nothing reached the capture for `kHeld`.
    EXPECT_TRUE(sandbox->scheduler().capturedJobs(kHeld).empty());
}

TEST(JobRoutesTest, APageSeesOnlyItsOwnOriginsJobs) {
    // `pageJob` carries the page's origin and `programJob` none. `foreignJob` is put straight onto
    // the scheduler, so the service did not submit it.
    const int pageJob = printLabel(kHeld, kPage)["jobID"];
    const int programJob = printLabel(kHeld)["jobID"];
    const test::TempDir lpFolder("tessaly-jobs-lp");
    const std::string file = test::writeFile(lpFolder.file("x.png"), label());
    const int foreignJob = sandbox->scheduler().holdJob(kHeld, file);

    struct Case {
        int id;
        std::optional<std::string> origin;
        int status;
    };
    // The expectations: a page sees its own job but not another page's or a program's, a program
    // sees page jobs and its own, and nobody sees the job the service did not submit.
    const std::vector<Case> cases = {
        {pageJob, kPage, 200},    {pageJob, kOtherPage, 404},      {pageJob, std::nullopt, 200},
        {programJob, kPage, 404}, {programJob, std::nullopt, 200}, {foreignJob, std::nullopt, 404},
    };
    for (const auto& c : cases) {
        const std::string target = "/jobs/" + std::to_string(c.id);
        SCOPED_TRACE(target + " from " + c.origin.value_or("a program"));
        EXPECT_EQ(sandbox->send("GET", target, c.origin).status, c.status);
        // A job hidden from a caller also answers 404 to DELETE, so cancelling cannot be used to
        // find it.
        if (c.status == 404) {
            // Nor may it cancel the job.
            EXPECT_EQ(sandbox->send("DELETE", target, c.origin).status, 404);
        }
    }

    const auto listed = [](const std::optional<std::string>& origin, const std::string& query) {
        std::vector<int> ids;
        const json answer = sandbox->send("GET", "/jobs" + query, origin).json();
        for (const json& job : answer["jobs"]) {
            ids.push_back(job["jobID"]);
        }
        return ids;
    };
    EXPECT_EQ(listed(kPage, ""), std::vector<int>{pageJob});
    EXPECT_EQ(listed(kOtherPage, ""), std::vector<int>{});
    // The unfiltered list for `kHeld` puts `programJob` before `pageJob`, which was submitted
    // first, so it is newest first. `foreignJob` does not appear, since it is not visible.
    const std::vector<int> all = listed(std::nullopt, "?printerID=" + kHeld);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], programJob);
    EXPECT_EQ(all[1], pageJob);
    // With `limit=1`, only the newest visible job is listed.
    EXPECT_EQ(listed(std::nullopt, "?printerID=" + kHeld + "&limit=1"),
              std::vector<int>{programJob});
    // Cancels the held jobs at the scheduler, so they do not stay held for later tests.
    sandbox->scheduler().cancelJobs(kHeld);
}

TEST(JobRoutesTest, BadJobIdsAreTheCallersFault) {
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string message;
    };
    // Plain routes use the HTTP status for the fault. The plugin routes answer 200 and carry the
    // fault as `message` in the body.
    const std::vector<Case> cases = {
        {"GET", "/jobs/abc", 400, "jobID must be a positive integer"},
        {"GET", "/jobs/0", 400, "jobID must be a positive integer"},
        {"DELETE", "/jobs/-2", 400, "jobID must be a positive integer"},
        {"GET", "/jobs/999999", 404, "job 999999 not found"},
        {"GET", "/jobs?limit=0", 400, "limit must be between 1 and 1000"},
        {"GET", "/api/GetJob", 200, "missing required query parameter: jobID"},
        {"GET", "/api/GetJob?jobID=x", 200, "jobID must be a positive integer"},
        {"POST", "/api/CancelJob", 200, "missing required field: jobID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const ParsedResponse response =
            sandbox->send(c.method, c.target, std::nullopt, c.method == "POST" ? "{}" : "");
        EXPECT_EQ(response.status, c.status);
        const json body = response.json();
        // Plain routes put the text in `error` and plugin routes in `message`, so whichever is
        // present is compared.
        EXPECT_EQ(body.contains("error") ? body["error"] : body["message"], c.message)
            << response.body;
    }
}

TEST(PrinterReadinessTest, AQueueStoppedWithAReasonIsNotReady) {
    // Reads the `kPaused` entry from both printer lists: `/printers` names it by `id` and the
    // plugin list by `printerName`.
    const auto entries = [] {
        return std::pair{
            entryOf(sandbox->send("GET", "/printers").json()["printers"], "id", kPaused),
            entryOf(
                sandbox->send("GET", "/api/GetPrinters?isOnline=false").json()["data"]["printers"],
                "printerName", kPaused)};
    };
    auto [ready, readyPlugin] = entries();
    EXPECT_EQ(ready["ready"], true) << ready.dump();
    EXPECT_EQ(ready["reasons"], json::array());
    EXPECT_EQ(readyPlugin["ready"], true) << readyPlugin.dump();

    // The queue is re-enabled right after reading, before any expectation runs, so a failed check
    // cannot leave it stopped for later tests.
    sandbox->scheduler().disableQueue(kPaused, "media-empty");
    auto [stopped, stoppedPlugin] = entries();
    sandbox->scheduler().enableQueue(kPaused);
    for (const json& entry : {stopped, stoppedPlugin}) {
        EXPECT_EQ(entry["ready"], false) << entry.dump();
        EXPECT_EQ(entry["message"], "media-empty");
        // The typed reason is "paused" with error severity, while the reason given when disabling
        // is carried as the message.
        EXPECT_EQ(entry["reasons"], json::parse(R"([{"keyword": "paused", "severity": "error"}])"));
    }
    // Existing members are unchanged.
    EXPECT_EQ(stopped["stateMessage"], "media-empty");
    EXPECT_EQ(stopped["stateReasons"], "paused");
}

TEST(PrintImageJobTest, ReturnJobAnswersTheJobAndPreviewEqualsWhatPrints) {
    const json request = {{"printerName", kShelf},
                          {"data", Base64::encode(label())},
                          {"printWidth", 30},
                          {"printHeight", 15}};

    json preview = request;
    preview["preview"] = true;
    // The count of captures on `kShelf` before this test, since earlier tests also printed there.
    const std::size_t before = sandbox->scheduler().capturedJobs(kShelf).size();
    const json shown = sandbox->send("POST", "/api/printImage", kPage, preview.dump()).json();
    ASSERT_EQ(shown["status"], 2000) << shown.dump();
    const json& data = shown["data"];
    // 30 × 15 mm at the queue's 203 dpi.
    EXPECT_EQ(data["widthDots"], 240);
    EXPECT_EQ(data["heightDots"], 120);
    EXPECT_EQ(data["dpi"], 203);
    EXPECT_EQ(data["printerID"], kShelf);
    EXPECT_EQ(data["queue"], kShelf);
    const std::string prefix = "data:image/png;base64,";
    const std::string url = data.value("image", "");
    // `rfind(prefix, 0)` returns 0 only when the URL starts with the prefix.
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
    const std::optional<std::string> previewPNG = Base64::decode(url.substr(prefix.size()));
    ASSERT_TRUE(previewPNG);

    json print = request;
    print["returnJob"] = true;
    const json printed = sandbox->send("POST", "/api/printImage", kPage, print.dump()).json();
    ASSERT_EQ(printed["status"], 2000) << printed.dump();
    EXPECT_EQ(printed["data"]["widthDots"], 240);
    EXPECT_EQ(printed["data"]["heightDots"], 120);
    EXPECT_EQ(printed["data"]["dpi"], 203);
    EXPECT_EQ(printed["data"]["printerID"], kShelf);
    EXPECT_EQ(printed["data"]["queue"], kShelf);
    ASSERT_TRUE(printed["data"]["jobID"].is_number_integer()) << printed.dump();
    const int id = printed["data"]["jobID"];

    // The preview printed nothing: the one new job is the printed one, and its picture is the
    // preview's.
    const auto captured = sandbox->scheduler().waitForCapturedJobs(kShelf, before + 1);
    ASSERT_EQ(captured.size(), before + 1);
    EXPECT_EQ(captured.back().jobID, id);
    // The printed bytes equal the decoded preview image, so the preview shows what prints.
    EXPECT_EQ(captured.back().data, *previewPNG);
    // The job was submitted with the page's origin, so that page may read it.
    EXPECT_EQ(sandbox->send("GET", "/jobs/" + std::to_string(id), kPage).status, 200);

    // Without returnJob `data` is as it always was; the queue rides beside it.
    const json plain =
        sandbox->send("POST", "/api/printImage", std::nullopt, request.dump()).json();
    // Without `returnJob`, `data` stays `true` and the queue name is added at the top level.
    EXPECT_EQ(plain["data"], true) << plain.dump();
    EXPECT_EQ(plain["queue"], kShelf) << plain.dump();
}

// One document to print. `error` is the expected refusal text when `type` is empty.
struct UntypedDocumentCase {
    const char* name;
    std::string queue;
    std::string fileName;
    std::string data;
    /// The type the job reached the printer as; "" when the service refuses it.
    std::string type;
    std::string error;
};

// Declared here so the first test can call it before its definition further down.
void expectDocument(const UntypedDocumentCase& c, const std::optional<std::string>& mimeType);

TEST(UntypedDocumentTest, ContentChoosesTheTypeAndPrinterLanguagesGoRaw) {
    const std::string png = label();
    // Minimal PDF, ZPL and EPL texts whose content the service must recognize.
    const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
    const std::string zpl = "^XA^FO50,50^A0N,40,40^FDHello^FS^XZ\n";
    const std::string epl = "\nN\nq406\nA50,50,0,3,1,1,N,\"Hello\"\nP1\n";
    // The explicit length of 11 keeps the trailing zero byte, which would otherwise end the C
    // string.
    const std::string escpos = std::string("\x1b@Hello\n\x1dV\x00", 11);
    const std::string raw = "application/vnd.cups-raw";
    // Content chooses the type over the file name, and printer languages go raw. A ".zpl" name
    // alone also sends "hello" raw. On the driverless queue, ZPL is refused.
    const std::vector<UntypedDocumentCase> cases = {
        {"pdf named .bin", kShelf, "label.bin", pdf, "application/pdf", ""},
        {"png named .pdf", kShelf, "label.pdf", png, "image/png", ""},
        {"zpl named .pdf", kShelf, "label.pdf", zpl, raw, ""},
        {"epl without a name", kShelf, "print-job", epl, raw, ""},
        {"escpos receipt", kShelf, "receipt", escpos, raw, ""},
        {"zpl by its name only", kShelf, "label.zpl", "hello", raw, ""},
        {"plain text", kShelf, "note", "Hello\n", "text/plain", ""},
        {"zpl on a driverless printer", kDriverless, "label.zpl", zpl, "",
         "printer " + kDriverless +
             " is driverless and takes no printer language (ZPL, EPL, ESC/POS); send PDF or a "
             "picture"},
    };
    for (const auto& c : cases) {
        expectDocument(c, std::nullopt);
    }
}

/// Prints `c` (declared as `mimeType` when given) and checks what reached the printer.
void expectDocument(const UntypedDocumentCase& c, const std::optional<std::string>& mimeType) {
    SCOPED_TRACE(c.name);
    {
        json body = {{"printerID", c.queue},
                     {"fileName", c.fileName},
                     {"fileBase64", Base64::encode(c.data)}};
        // A `mimeType` is sent only when the caller gives one, so undeclared cases leave the
        // member out.
        if (mimeType) {
            body["mimeType"] = *mimeType;
        }
        const ParsedResponse response = sandbox->send("POST", "/print", std::nullopt, body.dump());
        // An empty expected type means the service must refuse the upload with 400 and the given
        // error.
        if (c.type.empty()) {
            EXPECT_EQ(response.status, 400) << response.body;
            EXPECT_EQ(response.json().value("error", ""), c.error);
            return;
        }
        ASSERT_EQ(response.status, 202) << response.body;
        EXPECT_EQ(response.json()["mimeType"], c.type);
        const int id = response.json()["jobID"];
        std::optional<test::CapturedJob> captured;
        // Searches the queue's captures for this job id, since other jobs on the same queue are
        // captured too.
        test::waitUntil(
            [&] {
                for (const auto& job : sandbox->scheduler().capturedJobs(c.queue)) {
                    if (job.jobID == id) {
                        captured = job;
                    }
                }
                return captured.has_value();
            },
            20s);
        ASSERT_TRUE(captured) << sandbox->scheduler().errorLog();
        EXPECT_EQ(captured->contentType, c.type);
        // The scheduler's filters turn text into a page; everything else arrives as sent.
        if (c.type != "text/plain") {
            EXPECT_EQ(captured->data, c.data);
        }
    }
}

// A declared type is taken, unless the content plainly says otherwise; and
// no declared type lets a printer language reach a driverless printer.
TEST(DeclaredDocumentTest, ATypeThatContradictsTheContentOrSkipsTheRawCheckIsRefused) {
    const std::string png = label();
    const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
    const std::string zpl = "^XA^FO50,50^A0N,40,40^FDHello^FS^XZ\n";
    const std::string raw = "application/vnd.cups-raw";
    // Builds the refusal text for content of one type declared as another.
    const auto contradiction = [](const std::string& content, const std::string& declared) {
        return "the file's content is " + content + " but `mimeType` is " + declared +
               "; send the matching type or leave `mimeType` out";
    };
    const std::string driverless =
        "printer " + kDriverless +
        " is driverless and takes no printer language (ZPL, EPL, ESC/POS); send PDF or a picture";
    struct Case {
        UntypedDocumentCase document;
        std::string mimeType;
    };
    // A declared type that disagrees with the content is refused. Raw or octet-stream to the
    // driverless queue is refused too. A matching declaration is taken, and an empty type is
    // treated as absent, so the PDF content decides the type.
    const std::vector<Case> cases = {
        {{"pdf as html", kShelf, "label.pdf", pdf, "",
          contradiction("application/pdf", "text/html")},
         "text/html"},
        {{"pdf as text", kShelf, "a.txt", pdf, "", contradiction("application/pdf", "text/plain")},
         "text/plain"},
        {{"png as pdf", kShelf, "label.png", png, "",
          contradiction("image/png", "application/pdf")},
         "application/pdf"},
        {{"zpl as pdf", kShelf, "label", zpl, "", contradiction(raw, "application/pdf")},
         "application/pdf"},
        {{"pdf sent raw", kShelf, "label", pdf, "", contradiction("application/pdf", raw)}, raw},
        {{"zpl sent raw to a driverless printer", kDriverless, "label", zpl, "", driverless}, raw},
        {{"text sent raw to a driverless printer", kDriverless, "a", "Hello\n", "", driverless},
         raw},
        {{"zpl as octet-stream to a driverless printer", kDriverless, "label", zpl, "", driverless},
         "application/octet-stream"},
        {{"png declared alike", kShelf, "x.bin", png, "image/png", ""}, "image/png"},
        {{"zpl sent raw", kShelf, "label", zpl, raw, ""}, raw},
        // An empty type is no type: the content tells it.
        {{"pdf with an empty type", kShelf, "label", pdf, "application/pdf", ""}, ""},
    };
    for (const auto& c : cases) {
        expectDocument(c.document, c.mimeType);
    }
}

}  // namespace
}  // namespace tessaly
