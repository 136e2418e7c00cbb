// The print routes' memory of Idempotency-Key: a retry answers as the first
// request did, and nothing else is ever answered from it.

#include "submit/idempotent-prints.h"

#include <gtest/gtest.h>

#include <string>

#include "core/service-error.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a POST /print request; an empty `key` or `origin` leaves that header out, so "" stands
// for a request without Idempotency-Key or without an origin page.
HTTPRequest print(const std::string& body, const std::string& key, const std::string& origin = "") {
    HTTPRequest request;
    request.method = "POST";
    request.path = "/print";
    request.body = body;
    if (!key.empty()) {
        request.headers["idempotency-key"] = key;
    }
    if (!origin.empty()) {
        request.headers["origin"] = origin;
    }
    return request;
}

// The fixture's `prints_` keeps answers for 10 minutes, holds at most 3 of them, and skips any
// answer over 200 bytes; its clock reads `now_`, so tests move time by hand instead of sleeping.
class IdempotentPrintsTest : public testing::Test {
  protected:
    /// Sends `request`; a print that runs answers with the next job number.
    HTTPResponse send(const HTTPRequest& request, bool envelope = false) {
        // The lambda runs only when `prints_` decides to print, so `printed_` counts real prints
        // and each answer's job number equals the count after that print.
        return prints_.handle(request, envelope, [this] {
            ++printed_;
            return HTTPResponse::json(202, {{"jobID", printed_}});
        });
    }
    // Answers without a jobID, such as refusals, give 0, which the case table uses for "refused".
    int jobOf(const HTTPResponse& response) {
        return nlohmann::json::parse(response.body).value("jobID", 0);
    }

    // Declared before `prints_`, so it is initialised before the clock lambda can first read it.
    Clock::time_point now_ = Clock::now();
    IdempotentPrints prints_{{.lifetime = 10min, .capacity = 3, .largestAnswer = 200},
                             [this] { return now_; }};
    int printed_ = 0;
};

// The same key from another origin prints anew as job 5, so remembered answers are kept apart per
// origin page; the same key with body B is refused with 422 and prints nothing, and body A
// afterwards still gets job 1.
TEST_F(IdempotentPrintsTest, ARetryAnswersAsTheFirstAndOnlyTheFirstPrints) {
    struct Case {
        const char* name;
        HTTPRequest request;
        /// The job the answer names; 0 for a refusal.
        int job;
        int status;
        /// Jobs printed so far.
        int printed;
    };
    const Case cases[] = {
        {"first", print("A", "k1"), 1, 202, 1},
        {"retry", print("A", "k1"), 1, 202, 1},
        {"no key prints", print("A", ""), 2, 202, 2},
        {"no key prints again", print("A", ""), 3, 202, 3},
        {"another key", print("A", "k2"), 4, 202, 4},
        {"another page, same key", print("A", "k1", "https://shop.example"), 5, 202, 5},
        {"that page's retry", print("A", "k1", "https://shop.example"), 5, 202, 5},
        {"same key, another body", print("B", "k1"), 0, 422, 5},
        {"the first still answers", print("A", "k1"), 1, 202, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPResponse answer = send(c.request);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(jobOf(answer), c.job);
        EXPECT_EQ(printed_, c.printed);
    }
    // Without the envelope the refusal is {ok:false, error}; the same refusal with `envelope` set
    // comes back as status 4000 with null data.
    const auto refused = nlohmann::json::parse(send(print("B", "k1")).body);
    EXPECT_EQ(refused, (nlohmann::json{{"ok", false},
                                       {"error",
                                        "Idempotency-Key k1 was used for a different "
                                        "request; use a new key for a new print"}}));
    // The envelope routes refuse in their own shape.
    const auto envelope = nlohmann::json::parse(send(print("B", "k1"), true).body);
    EXPECT_EQ(envelope["status"], 4000);
    EXPECT_EQ(envelope["data"], nullptr);
}

// The nested `send` runs inside the first request's print, while key k is still in flight; it must
// get 409 without printing, so `printed_` stays 0 (the outer lambda never touches it), and once
// the first answers, its job 7 is what a retry sees.
TEST_F(IdempotentPrintsTest, ARetryWhileTheFirstRunsIsRefusedNotPrinted) {
    HTTPResponse during;
    const HTTPResponse first = prints_.handle(print("A", "k"), false, [&] {
        during = send(print("A", "k"));
        return HTTPResponse::json(202, {{"jobID", 7}});
    });
    EXPECT_EQ(jobOf(first), 7);
    EXPECT_EQ(during.status, 409);
    EXPECT_EQ(nlohmann::json::parse(during.body)["error"],
              "a request with Idempotency-Key k is still being handled; retry once it has "
              "answered");
    EXPECT_EQ(printed_, 0);
    EXPECT_EQ(jobOf(send(print("A", "k"))), 7);
}

// The print's exception passes straight through `handle`, and the key is dropped rather than kept
// as a failure, so the retry prints as job 1.
TEST_F(IdempotentPrintsTest, AFailedPrintIsForgottenSoItsRetryRuns) {
    EXPECT_THROW(prints_.handle(print("A", "k"), false,
                                []() -> HTTPResponse {
                                    throw ServiceError::printSystem("scheduler gone", 1);
                                }),
                 ServiceError);
    EXPECT_EQ(prints_.size(), 0u);
    EXPECT_EQ(jobOf(send(print("A", "k"))), 1);
}

// At 9 minutes job 1 is replayed; at exactly 10 minutes the entry has expired and k1 prints job 2.
TEST_F(IdempotentPrintsTest, AnswersAreKeptForALimitedTimeAndNumber) {
    send(print("A", "k1"));
    now_ += 9min;
    EXPECT_EQ(jobOf(send(print("A", "k1"))), 1);
    now_ += 1min;
    EXPECT_EQ(jobOf(send(print("A", "k1"))), 2);  // ten minutes on: a new print

    // Keys a to d print jobs 3 to 6, one second apart; capacity 3 leaves only b, c and d, so d
    // replays job 6 (`before`) and a prints job 7.
    for (const char* key : {"a", "b", "c", "d"}) {
        now_ += 1s;
        send(print("A", key));
    }
    EXPECT_EQ(prints_.size(), 3u);
    const int before = printed_;
    EXPECT_EQ(jobOf(send(print("A", "d"))), before);      // kept
    EXPECT_EQ(jobOf(send(print("A", "a"))), before + 1);  // the oldest went first
}

// The 500-character image is larger than the 200-byte limit, so the answer is returned but not
// stored, even with a key.
TEST_F(IdempotentPrintsTest, ALargeAnswerAndABadKeyAreNotKept) {
    const auto large = [] { return HTTPResponse::json(200, {{"image", std::string(500, 'x')}}); };
    prints_.handle(print("A", "preview"), true, large);
    EXPECT_EQ(prints_.size(), 0u);
    // Too long (256), containing a space, and containing non-ASCII bytes: each is refused as
    // badRequest before the print lambda runs, so `printed_` stays 0.
    for (const std::string& key :
         {std::string(256, 'k'), std::string("two words"), std::string("caf\xC3\xA9")}) {
        try {
            send(print("A", key));
            FAIL() << key;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
            EXPECT_EQ(error.message(), "Idempotency-Key must be 1 to 255 visible ASCII characters");
        }
    }
    EXPECT_EQ(printed_, 0);
}

}  // namespace
}  // namespace tessaly
