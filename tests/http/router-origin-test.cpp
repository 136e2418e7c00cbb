// The router's origin check: which requests are pages, what each asks to
// do, and answers that wait for the user without holding the caller.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/origin-policy.h"
#include "http/router.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-until.h"

namespace tessaly {
namespace {

using Headers = std::map<std::string, std::string>;

HTTPRequest makeRequest(std::string method, std::string path, Headers headers) {
    HTTPRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    request.headers["host"] = "127.0.0.1:20825";
    return request;
}

/// What the connection would send for an answer that stays open.
class RecordingWriter : public StreamWriter {
  public:
    // Appends under the lock and always reports success, so a stream writing here never sees a
    // failed write; bytes may come from the thread that finished the answer, not only the test
    // thread.
    bool write(std::string bytes) override {
        std::lock_guard guard(lock_);
        sent_ += bytes;
        return true;
    }
    // Sets the flag and notifies while holding the same lock that waitForEnd checks under, so a
    // waiter cannot read the flag and then miss the wake-up.
    void end() override {
        std::lock_guard guard(lock_);
        ended_ = true;
        changed_.notify_all();
    }
    // Returns whether end() was seen within 30 seconds; callers wrap it in ASSERT_TRUE so a stream
    // that never ends fails the test instead of hanging it.
    bool waitForEnd() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return ended_; });
    }
    std::string sent() {
        std::lock_guard guard(lock_);
        return sent_;
    }
    // Reads the flag without waiting, for tests that expect the stream to have ended inside
    // start() itself.
    bool ended() {
        std::lock_guard guard(lock_);
        return ended_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string sent_;
    bool ended_ = false;
};

class RouterOriginTest : public testing::Test {
  protected:
    // Each handler records its name in ran_ and answers 200, so a test can tell which handlers
    // actually ran and in what order.
    void addRoutes(Router& router) {
        // ran("x") returns a handler bound to that name; the push is under lock_ because a handler
        // may run on the thread that answered a question rather than on the caller of route().
        auto ran = [this](const std::string& name) {
            return [this, name](const HTTPRequest&) {
                std::lock_guard guard(lock_);
                ran_.push_back(name);
                return HTTPResponse::json(200, {{"route", name}});
            };
        };
        router.addFamily("/api/", ErrorShape::envelope);
        router.add("GET", "/printers", ErrorShape::plain, ran("printers"));
        // A GET registered with Access::print: the access asked for follows the registration, not
        // the method, as the GetWeight case in the second test checks.
        router.add("GET", "/api/GetWeight", ErrorShape::envelope, ran("weight"), Access::print);
        router.add("POST", "/api/SetPrintParams", ErrorShape::envelope, ran("params"),
                   Access::settings);
        // The last argument picks the access per request: a body of exactly "RAW" asks for
        // rawCommands with a description, any other body asks for print with none.
        router.add("POST", "/print", ErrorShape::plain, ran("print"), Access::print,
                   [](const HTTPRequest& request) {
                       return request.body == "RAW"
                                  ? RequestAccess{Access::rawCommands, "ZPL ^JUF (resets)"}
                                  : RequestAccess{Access::print, ""};
                   });
    }
    // Returns a copy taken under the lock, so comparisons do not race with handlers still running.
    std::vector<std::string> ran() {
        std::lock_guard guard(lock_);
        return ran_;
    }

    test::TempDir folder_;
    EventLog logger_{300, test::writeFile(folder_.file("out.log"), "")};
    std::mutex lock_;
    std::vector<std::string> ran_;
};

TEST_F(RouterOriginTest, ARequestSayingItComesFromAnotherSiteIsAPage) {
    struct Case {
        const char* name;
        std::string allowed;  // TESSALY_ALLOWED_ORIGINS
        Headers headers;
        int status;
        std::string allowOrigin;
    };
    // In these cases cross-site and "Same-Site" count as a page, while "none", "same-origin" or no
    // sec-fetch-site do not; a page without an Origin is refused 403 under a list or "ask", and
    // only "*" admits it, answering with allowOrigin "*".
    const Case cases[] = {
        {"crossSiteWithoutOrigin",
         "https://shop.example",
         {{"sec-fetch-site", "cross-site"}},
         403,
         ""},
        {"sameSiteWithoutOrigin",
         "https://shop.example",
         {{"sec-fetch-site", "Same-Site"}},
         403,
         ""},
        {"crossSiteAsked", "ask", {{"sec-fetch-site", "cross-site"}}, 403, ""},
        {"crossSiteEveryOrigin", "*", {{"sec-fetch-site", "cross-site"}}, 200, "*"},
        {"crossSiteNamingAListedOrigin",
         "https://shop.example",
         {{"sec-fetch-site", "cross-site"}, {"origin", "https://shop.example"}},
         200,
         "https://shop.example"},
        // The user's own address bar and programs are not pages.
        {"typedByTheUser", "https://shop.example", {{"sec-fetch-site", "none"}}, 200, ""},
        {"sameOrigin", "https://shop.example", {{"sec-fetch-site", "same-origin"}}, 200, ""},
        {"program", "https://shop.example", {}, 200, ""},
    };
    // Each case gets its own policy and router, so nothing carries over between cases; five of the
    // eight are admitted, which is the handler count checked after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OriginPolicy policy(c.allowed, "127.0.0.1", std::nullopt);
        Router router(logger_, std::nullopt);
        router.setOriginPolicy(&policy);
        addRoutes(router);
        const HTTPResponse response = router.route(makeRequest("GET", "/printers", c.headers));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.allowOrigin, c.allowOrigin);
        // No case waits: admitted or refused, the answer is complete when route() returns.
        EXPECT_FALSE(response.stream);
        if (c.status == 403) {
            EXPECT_EQ(nlohmann::json::parse(response.body).value("error", ""),
                      "origin not allowed: a page that sent no Origin");
        }
    }
    // Only the allowed ones ran.
    EXPECT_EQ(ran().size(), 5u);
}

TEST_F(RouterOriginTest, AGetThatActsOnAPrinterAsksWhatPrintingAsks) {
    std::mutex askedLock;
    std::vector<Access> asked;
    // "ask" with no listed origin sends every origin here to the callback, which records the
    // access it was asked for and denies.
    OriginPolicy policy("ask", "127.0.0.1", std::nullopt);
    policy.useAsking(
        [&](const std::string&, Access access) {
            std::lock_guard guard(askedLock);
            asked.push_back(access);
            return OriginAnswer::deny;
        },
        [](const std::string&) { return std::nullopt; }, [](const std::string&, bool, bool) {},
        {8, 8});
    Router router(logger_, std::nullopt);
    router.setOriginPolicy(&policy);
    addRoutes(router);
    struct Case {
        std::string method;
        std::string path;
        Headers headers;
        std::string body;
        Access access;
    };
    const Case cases[] = {
        {"GET", "/printers", {}, "", Access::read},
        {"GET", "/api/GetWeight", {}, "", Access::print},
        {"POST", "/api/SetPrintParams", {}, "{}", Access::settings},
        {"POST", "/print", {}, "{}", Access::print},
        {"POST", "/print", {}, "RAW", Access::rawCommands},
        {"OPTIONS", "/print", {{"access-control-request-method", "POST"}}, "", Access::print},
    };
    // Each case uses a new origin, page1.example, page2.example and so on, so asked.back() is the
    // question this case raised.
    int page = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
        Headers headers = c.headers;
        headers["origin"] = "https://page" + std::to_string(++page) + ".example";
        HTTPRequest request = makeRequest(c.method, c.path, headers);
        request.body = c.body;
        const HTTPResponse response = router.route(request);
        // An unknown origin under "ask" yields a stream instead of a finished response; route()
        // does not wait for the answer.
        ASSERT_TRUE(response.stream);
        RecordingWriter writer;
        // The no-op deleter lends the stack writer without giving ownership; waitForEnd below
        // keeps the iteration from ending before the stream is done with it.
        response.stream->start(std::shared_ptr<StreamWriter>(&writer, [](StreamWriter*) {}));
        ASSERT_TRUE(writer.waitForEnd());
        EXPECT_EQ(writer.sent().rfind("HTTP/1.1 ", 0), 0u);
        std::lock_guard guard(askedLock);
        // The OPTIONS case shows a preflight is asked the access of the method it announces: POST
        // /print gives print.
        EXPECT_EQ(asked.back(), c.access);
    }
    // Every question was denied, so no handler ran, GetWeight's included.
    EXPECT_TRUE(ran().empty());
}

// A question the test answers when it likes.
class WaitingForTheUser : public RouterOriginTest {
  protected:
    // The callback records its origin, wakes waitForQuestions, then blocks its own thread until
    // answer() or TearDown stores an answer for that origin.
    void SetUp() override {
        policy_.useAsking(
            [this](const std::string& origin, Access) {
                std::unique_lock guard(questionLock_);
                asked_.push_back(origin);
                questionChanged_.notify_all();
                questionChanged_.wait(guard, [&] { return answers_.count(origin) > 0; });
                return answers_[origin];
            },
            [](const std::string&) { return std::nullopt; }, [](const std::string&, bool, bool) {},
            {2, 8});
        router_.setOriginPolicy(&policy_);
        addRoutes(router_);
    }
    // Denies every origin still unanswered (emplace leaves given answers alone) and wakes the
    // blocked callbacks so none waits on members about to be destroyed.
    void TearDown() override {
        std::lock_guard guard(questionLock_);
        for (const auto& origin : asked_) {
            answers_.emplace(origin, OriginAnswer::deny);
        }
        questionChanged_.notify_all();
    }
    void answer(const std::string& origin, OriginAnswer answer) {
        std::lock_guard guard(questionLock_);
        answers_[origin] = answer;
        questionChanged_.notify_all();
    }
    // True once at least count questions have arrived, false after 30 seconds.
    bool waitForQuestions(std::size_t count) {
        std::unique_lock guard(questionLock_);
        return questionChanged_.wait_for(guard, std::chrono::seconds(30),
                                         [&] { return asked_.size() >= count; });
    }
    // Without an origin the request has no origin header and is answered at once as a program.
    HTTPResponse get(const std::string& path, const std::optional<std::string>& origin) {
        Headers headers;
        if (origin) {
            headers["origin"] = *origin;
        }
        return router_.route(makeRequest("GET", path, headers));
    }
    static std::shared_ptr<StreamWriter> borrowed(RecordingWriter& writer) {
        return std::shared_ptr<StreamWriter>(&writer, [](StreamWriter*) {});
    }

    std::mutex questionLock_;
    std::condition_variable questionChanged_;
    std::vector<std::string> asked_;
    std::map<std::string, OriginAnswer> answers_;
    // Last, so that they go first: the questions end before what they use.
    OriginPolicy policy_{"ask https://allowed.example", "127.0.0.1", std::nullopt};
    Router router_{logger_, std::nullopt};
};

TEST_F(WaitingForTheUser, OthersAreAnsweredWhileQuestionsWait) {
    // route() returns at once for both questions: nothing is sent yet.
    RecordingWriter first, second, third;
    // Both origins are unknown and unlisted, so each route() returns a stream at once with nothing
    // sent.
    const HTTPResponse a = get("/printers", "https://a.example");
    const HTTPResponse b = get("/api/GetWeight", "https://b.example");
    // With streamWritesHead the stream writes its own status line and headers, which is why
    // recorded bytes start with "HTTP/1.1".
    ASSERT_TRUE(a.stream && a.streamWritesHead);
    ASSERT_TRUE(b.stream && b.streamWritesHead);
    a.stream->start(borrowed(first));
    b.stream->start(borrowed(second));
    // Waiting until both callbacks are blocked makes the third request's refusal independent of
    // timing.
    ASSERT_TRUE(waitForQuestions(2));
    // A third unknown origin is past the bound: refused at once, with the reason.
    const HTTPResponse c = get("/printers", "https://c.example");
    c.stream->start(borrowed(third));
    // ended() is read without waiting: the refusal was written and ended inside start().
    ASSERT_TRUE(third.ended());
    EXPECT_NE(third.sent().find("HTTP/1.1 403"), std::string::npos) << third.sent();
    EXPECT_NE(third.sent().find("too many web pages are waiting for your answer"),
              std::string::npos)
        << third.sent();
    // A program and an allowed origin are answered while both questions wait.
    EXPECT_EQ(get("/printers", std::nullopt).status, 200);
    // allowed.example is listed after "ask" in the policy, so it is answered without a question.
    EXPECT_EQ(get("/printers", "https://allowed.example").status, 200);
    EXPECT_EQ(first.sent(), "");
    EXPECT_EQ(second.sent(), "");
    EXPECT_EQ(ran(), (std::vector<std::string>{"printers", "printers"}));

    // Allowed: the route runs then, and its whole answer goes out.
    answer("https://a.example", OriginAnswer::allow);
    // The allow wakes a's question, whose handler runs and writes the whole answer to the stream
    // already started.
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(first.sent().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first.sent();
    EXPECT_NE(first.sent().find("Access-Control-Allow-Origin: https://a.example"),
              std::string::npos);
    EXPECT_NE(first.sent().find(R"("route": "printers")"), std::string::npos);
    // Denied: refused, without cross-origin headers, and the weight is never read.
    answer("https://b.example", OriginAnswer::deny);
    ASSERT_TRUE(second.waitForEnd());
    // GetWeight is an envelope route, so the refusal goes out as HTTP 200 with the error in the
    // body.
    EXPECT_EQ(second.sent().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);  // the envelope's status
    EXPECT_NE(second.sent().find("origin not allowed: https://b.example"), std::string::npos);
    EXPECT_EQ(second.sent().find("Access-Control-Allow-Origin"), std::string::npos);
    // The third run is a's; GetWeight's handler never ran.
    EXPECT_EQ(ran(), (std::vector<std::string>{"printers", "printers", "printers"}));
}

TEST_F(WaitingForTheUser, AnAnswerArrivingFirstWaitsForTheConnection) {
    // The answer arrives before start(), so the stream only opens once the route has already run.
    const HTTPResponse a = get("/printers", "https://a.example");
    ASSERT_TRUE(waitForQuestions(1));
    answer("https://a.example", OriginAnswer::allow);
    // The route has run on the answering thread (no later-work pool here);
    // the connection opens the answer afterwards and gets it whole.
    ASSERT_TRUE(test::waitUntil([&] { return !ran().empty(); }, std::chrono::seconds(30)));
    RecordingWriter writer;
    a.stream->start(borrowed(writer));
    // Since the answer was ready, start() writes and ends at once.
    ASSERT_TRUE(writer.ended());
    EXPECT_EQ(writer.sent().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(WaitingForTheUser, APageThatLeftGetsNothingDone) {
    // later collects work instead of running it, so the test decides when the work after an answer
    // runs.
    std::vector<std::function<void()>> later;
    std::mutex laterLock;
    router_.setLaterWork([&](std::function<void()> work) {
        std::lock_guard guard(laterLock);
        later.push_back(std::move(work));
    });
    const HTTPResponse a = get("/printers", "https://a.example");
    RecordingWriter writer;
    a.stream->start(borrowed(writer));
    ASSERT_TRUE(waitForQuestions(1));
    // The connection closes (the tab went away) before the user answers.
    a.stream->stop();
    answer("https://a.example", OriginAnswer::allow);
    // After the stop, the allow hands its work to later rather than running the route.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard guard(laterLock);
            return !later.empty();
        },
        std::chrono::seconds(30)));
    std::lock_guard guard(laterLock);
    ASSERT_EQ(later.size(), 1u);
    // Running that work after the stop does nothing: the handler never runs and the stopped stream
    // gets no bytes.
    later.front()();
    EXPECT_TRUE(ran().empty());
    EXPECT_EQ(writer.sent(), "");
}

}  // namespace
}  // namespace tessaly
