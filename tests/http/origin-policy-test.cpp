/*
 * Tests OriginPolicy, which decides web-page origins against a configured list and checks Host
 * headers. In "ask" mode it puts questions through injected callbacks to ask, recall and remember
 * answers. Parameterized suites fix origin matching (case, default port, wildcard subdomains,
 * "null") and the host names accepted for each listen address. AskingPolicy answers questions at
 * once, showing that an origin is asked only once. PendingQuestions blocks each question under
 * lock_ until the test answers; this exercises decide's asynchronous path and its bounds. Fixture
 * members share lock_ and changed_ with callbacks run on threads the policy starts.
 */
#include "http/origin-policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

struct OriginCase {
    const char* name;
    std::optional<std::string> allowed;
    std::string origin;
    bool expected;
};

class OriginListTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginListTest, DecidesWithoutAsking) {
    // No allowed-hosts list is given, since only the origin list matters here. Without an asker
    // every origin is decided from the list alone, so knownDecision must hold a value that agrees
    // with allows.
    OriginPolicy policy(GetParam().allowed, "127.0.0.1", std::nullopt);
    EXPECT_EQ(policy.knownDecision(GetParam().origin), GetParam().expected);
    EXPECT_EQ(policy.allows(GetParam().origin), GetParam().expected);
}

const std::string shop = "https://shop.example";

// An unset list allows every origin, while an empty one allows none. Matching ignores case and the
// scheme's default port, but not scheme, other ports, prefixes or suffixes. "*." covers subdomains
// only, and "null" passes only with "*". "ask" without useAsking refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, OriginListTest,
    testing::Values(
        OriginCase{"unsetAllowsEveryOrigin", std::nullopt, "https://evil.example", true},
        OriginCase{"starAllowsEveryOrigin", "*", "null", true},
        OriginCase{"emptyListAllowsNone", "", shop, false},
        OriginCase{"exactOrigin", shop, shop, true},
        OriginCase{"caseAndDefaultPortIgnored", shop, "HTTPS://Shop.Example:443", true},
        OriginCase{"otherScheme", shop, "http://shop.example", false},
        OriginCase{"otherPort", shop, "https://shop.example:8443", false},
        OriginCase{"explicitPortMustMatch", "http://localhost:5173", "http://localhost:5173", true},
        OriginCase{"suffixIsNoMatch", shop, "https://shop.example.evil", false},
        OriginCase{"prefixIsNoMatch", shop, "https://myshop.example", false},
        OriginCase{"listSeparatedByCommasAndBlanks", "https://a.example, " + shop, shop, true},
        OriginCase{"wildcardTakesSubdomains", "https://*.example.org", "https://a.b.example.org",
                   true},
        OriginCase{"wildcardNotTheDomainItself", "https://*.example.org", "https://example.org",
                   false},
        OriginCase{"wildcardNotALookAlike", "https://*.example.org", "https://badexample.org",
                   false},
        OriginCase{"starInsideANameMatchesNothing", "https://s*.example", shop, false},
        OriginCase{"nullOriginOnlyWithStar", shop, "null", false},
        OriginCase{"originWithAPathIsNoOrigin", shop, shop + "/x", false},
        OriginCase{"askWithoutAnAskerRefuses", "ask", shop, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostCase {
    const char* name;
    std::string listenHost;
    std::optional<std::string> allowedHosts;
    std::optional<std::string> header;
    bool expected;
};

class HostCheckTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostCheckTest, AcceptsOnlyTheServicesOwnNames) {
    // The origin list is unset, so only the listen host and the allowed hosts decide.
    OriginPolicy policy(std::nullopt, GetParam().listenHost, GetParam().allowedHosts);
    EXPECT_EQ(policy.hostAllowed(GetParam().header), GetParam().expected);
}

// The listen address is accepted with any port, and so is localhost in any case or with a trailing
// dot. A named listen host also admits its address. Extra names come from the comma-and-blank
// list, and IPv6 needs an explicit bracketed entry. A missing header is accepted, an empty one
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCheckTest,
    testing::Values(HostCase{"listenAddressWithPort", "127.0.0.1", {}, "127.0.0.1:20825", true},
                    HostCase{"localhost", "127.0.0.1", {}, "LocalHost:20825", true},
                    HostCase{"localhostWithTrailingDot", "127.0.0.1", {}, "localhost.", true},
                    HostCase{"rebindingName", "127.0.0.1", {}, "attacker.example:20825", false},
                    HostCase{"localhostSubdomain", "127.0.0.1", {}, "a.localhost", false},
                    HostCase{"otherLoopbackAddress", "127.0.0.1", {}, "127.0.0.2", false},
                    HostCase{"emptyHost", "127.0.0.1", {}, "", false},
                    HostCase{"namedListenHostAddsItsAddress", "localhost", {}, "127.0.0.1", true},
                    HostCase{"allowedName", "127.0.0.1", "printer.lan, box", "box:20825", true},
                    HostCase{"ipv6ListenAddress", "::1", {}, "[::1]:20825", false},
                    HostCase{"ipv6Allowed", "::1", "[::1]", "[::1]:20825", true},
                    HostCase{"noHeaderFromAProgram", "127.0.0.1", {}, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The asking policy: remembered answers first, one question per origin.
class AskingPolicy : public testing::Test {
  protected:
    void SetUp() override {
        // Three callbacks: ask returns an OriginAnswer for an origin and an access, recall returns
        // a remembered answer or nullopt, and remember stores an answer with a raw flag, ignored
        // here.
        policy_.useAsking(
            [this](const std::string& origin, Access) {
                // questions_ is atomic because RequestsWaitingForTheSameOriginShareOneQuestion
                // calls allows from four threads.
                ++questions_;
                asked_.push_back(origin);
                return answer_;
            },
            [this](const std::string& origin) -> std::optional<bool> {
                std::lock_guard guard(lock_);
                auto found = remembered_.find(origin);
                if (found == remembered_.end()) {
                    return std::nullopt;
                }
                return found->second;
            },
            [this](const std::string& origin, bool allowed, bool) {
                std::lock_guard guard(lock_);
                remembered_[origin] = allowed;
            });
    }

    // "ask" plus one listed origin, so the tests can tell listed origins from asked ones.
    OriginPolicy policy_{"ask, https://listed.example", "127.0.0.1", std::nullopt};
    OriginAnswer answer_ = OriginAnswer::allow;
    std::atomic<int> questions_{0};
    std::vector<std::string> asked_;
    std::mutex lock_;
    std::map<std::string, bool> remembered_;
};

TEST_F(AskingPolicy, AsksOnceAndRemembersTheAnswer) {
    EXPECT_FALSE(policy_.knownDecision(shop).has_value());
    // The upper-case spelling is normalized before asking, so the second call finds the remembered
    // answer. asked_ and remembered_ hold the lower-case form.
    EXPECT_TRUE(policy_.allows("https://SHOP.example"));
    EXPECT_TRUE(policy_.allows(shop));
    EXPECT_EQ(asked_, std::vector<std::string>{shop});
    EXPECT_EQ(remembered_, (std::map<std::string, bool>{{shop, true}}));

    answer_ = OriginAnswer::deny;
    EXPECT_FALSE(policy_.allows("https://other.example"));
    // Once the refusal is remembered, knownDecision reports false without another question.
    EXPECT_EQ(policy_.knownDecision("https://other.example"), false);
    // Listed origins and odd ones are never asked about.
    EXPECT_TRUE(policy_.allows("https://listed.example"));
    EXPECT_FALSE(policy_.allows("null"));
    // Two questions only: shop and other.example; the listed origin and "null" were decided
    // without asking.
    EXPECT_EQ(questions_.load(), 2);
}

TEST_F(AskingPolicy, AnUnansweredQuestionRefusesWithoutRememberingOrAskingAgain) {
    answer_ = OriginAnswer::noAnswer;
    // noAnswer refuses and is never passed to remember, yet the second call does not ask again, so
    // the policy itself keeps track of an unanswered origin.
    EXPECT_FALSE(policy_.allows(shop));
    EXPECT_FALSE(policy_.allows(shop));
    EXPECT_EQ(questions_.load(), 1);
    EXPECT_TRUE(remembered_.empty());
}

TEST_F(AskingPolicy, RequestsWaitingForTheSameOriginShareOneQuestion) {
    std::vector<std::thread> requests;
    std::atomic<int> allowed{0};
    for (int i = 0; i < 4; ++i) {
        // Four concurrent callers for one unknown origin must all be allowed by a single question:
        // the later ones wait for the first one's answer.
        requests.emplace_back([&] { allowed += policy_.allows(shop) ? 1 : 0; });
    }
    for (auto& request : requests) {
        request.join();
    }
    EXPECT_EQ(allowed.load(), 4);
    EXPECT_EQ(questions_.load(), 1);
}

// Questions whose answer the test gives when it likes, as a user would.
class PendingQuestions : public testing::Test {
  protected:
    void SetUp() override {
        policy_.useAsking(
            [this](const std::string& origin, Access access) {
                std::unique_lock guard(lock_);
                asked_.emplace_back(origin, access);
                changed_.notify_all();
                changed_.wait(guard, [&] { return answers_.count(origin) > 0; });
                return answers_[origin];
            },
            [this](const std::string& origin) -> std::optional<bool> {
                std::lock_guard guard(lock_);
                auto found = remembered_.find(origin);
                return found == remembered_.end() ? std::nullopt
                                                  : std::optional<bool>(found->second.first);
            },
            [this](const std::string& origin, bool allowed, bool raw) {
                std::lock_guard guard(lock_);
                remembered_[origin] = {allowed, raw};
            },
            {2, 2});
    }
    // Blocked ask callbacks would otherwise never return. emplace leaves answers the test already
    // gave untouched.
    void TearDown() override {
        // Every question still open is answered, so that the policy can go.
        std::lock_guard guard(lock_);
        for (const auto& [origin, access] : asked_) {
            answers_.emplace(origin, OriginAnswer::deny);
        }
        changed_.notify_all();
    }

    void answer(const std::string& origin, OriginAnswer answer) {
        std::lock_guard guard(lock_);
        answers_[origin] = answer;
        changed_.notify_all();
    }
    // Returns false after 30 seconds so that an ASSERT fails instead of hanging the test.
    bool waitForQuestions(std::size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30),
                                 [&] { return asked_.size() >= count; });
    }

    /// Outcomes in the order they came, by request name.
    struct Outcomes {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::pair<std::string, Admission>> list;
        // The Decided callback may run on a policy thread, so each outcome is appended under lock
        // and waiters are woken.
        OriginPolicy::Decided to(std::string name) {
            return [this, name](Admission admission) {
                std::lock_guard guard(lock);
                list.emplace_back(name, admission);
                changed.notify_all();
            };
        }
        bool waitFor(std::size_t count) {
            std::unique_lock guard(lock);
            return changed.wait_for(guard, std::chrono::seconds(30),
                                    [&] { return list.size() >= count; });
        }
    };

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Access>> asked_;
    std::map<std::string, OriginAnswer> answers_;
    // Per origin, the pair holds whether it was allowed and the raw flag remember received.
    std::map<std::string, std::pair<bool, bool>> remembered_;
    // Last, so that it goes first: its questions end before what they use.
    OriginPolicy policy_{"ask, https://listed.example", "127.0.0.1", std::nullopt};
};

TEST_F(PendingQuestions, WaitOffTheCallerWithinTheirBounds) {
    Outcomes outcomes;
    const std::string a = "https://a.example";
    const std::string b = "https://b.example";
    // decide() returns at once although nobody has answered.
    policy_.decide(a, Access::print, outcomes.to("a1"));
    policy_.decide(b, Access::read, outcomes.to("b1"));
    ASSERT_TRUE(waitForQuestions(2));
    // The same origin joins its question, up to two requests; a third origin
    // is past the bound of two questions: both answered at once.
    policy_.decide(a, Access::settings, outcomes.to("a2"));
    policy_.decide(a, Access::read, outcomes.to("a3"));
    policy_.decide("https://c.example", Access::read, outcomes.to("c1"));
    // A listed origin is decided at once while the questions wait.
    policy_.decide("https://listed.example", Access::print, outcomes.to("listed"));
    // Busy and listed outcomes come at once and in call order: a3 is a third request on a's
    // question, and c1 would be a third open question.
    ASSERT_TRUE(outcomes.waitFor(3));
    {
        std::lock_guard guard(outcomes.lock);
        EXPECT_EQ(
            outcomes.list,
            (std::vector<std::pair<std::string, Admission>>{
                {"a3", Admission::busy}, {"c1", Admission::busy}, {"listed", Admission::allowed}}));
    }
    // One answer releases both requests sharing a's question, and both are allowed.
    answer(a, OriginAnswer::allow);
    ASSERT_TRUE(outcomes.waitFor(5));
    answer(b, OriginAnswer::deny);
    ASSERT_TRUE(outcomes.waitFor(6));
    std::lock_guard guard(outcomes.lock);
    // Skips the three outcomes that were decided without waiting.
    const std::vector<std::pair<std::string, Admission>> tail(outcomes.list.begin() + 3,
                                                              outcomes.list.end());
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, Admission>>{{"a1", Admission::allowed},
                                                                    {"a2", Admission::allowed},
                                                                    {"b1", Admission::refused}}));
    // One question per origin, naming what its first request wanted; each is
    // asked on its own thread, so in either order.
    std::vector<std::pair<std::string, Access>> asked;
    {
        std::lock_guard askedGuard(lock_);
        asked = asked_;
    }
    // Sorting by origin makes the comparison independent of which question thread ran first.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked,
              (std::vector<std::pair<std::string, Access>>{{a, Access::print}, {b, Access::read}}));
    // Both answers were remembered, so knownDecision now knows them without asking.
    EXPECT_EQ(policy_.knownDecision(a), true);
    EXPECT_EQ(policy_.knownDecision(b), false);
}

TEST_F(PendingQuestions, AllowingARawQuestionAllowsRawCommands) {
    // Raw commands are judged by the raw flag that remember stored, not by the allow answer alone.
    policy_.useRawPermission([&](const std::string& origin) {
        std::lock_guard guard(lock_);
        auto found = remembered_.find(origin);
        return found != remembered_.end() && found->second.second;
    });
    Outcomes outcomes;
    policy_.decide("https://a.example", Access::rawCommands, outcomes.to("a"));
    policy_.decide("https://b.example", Access::print, outcomes.to("b"));
    ASSERT_TRUE(waitForQuestions(2));
    answer("https://a.example", OriginAnswer::allow);
    answer("https://b.example", OriginAnswer::allow);
    ASSERT_TRUE(outcomes.waitFor(2));
    // The origin is normalized first, so the upper-case form with the default port finds a's raw
    // permission; b was allowed only for print.
    EXPECT_TRUE(policy_.rawCommandsAllowed("HTTPS://A.example:443"));
    EXPECT_FALSE(policy_.rawCommandsAllowed("https://b.example"));
    EXPECT_FALSE(policy_.rawCommandsAllowed("null"));
}

TEST(OriginQuestionTest, NamesWhatThePageWants) {
    const std::string origin = "https://shop.example";
    struct Case {
        Access access;
        std::string wants;
        bool rawIncluded;
    };
    const Case cases[] = {
        {Access::read, "see your printers and print jobs", false},
        {Access::print, "wants to print", false},
        {Access::settings, "change your printers' settings", false},
        {Access::rawCommands, "send raw printer commands", true},
    };
    for (const Case& c : cases) {
        // The question is built without any asker or desktop, so its wording can be checked
        // directly.
        const OriginQuestion question = OriginPolicy::question(origin, c.access);
        // The origin must be followed by a blank; questionsAbout in the desktop test relies on
        // this.
        EXPECT_NE(question.body.find(origin + " "), std::string::npos) << question.body;
        EXPECT_NE(question.body.find(c.wants), std::string::npos) << question.body;
        // Unless the page asked for raw commands, the question says they stay refused.
        EXPECT_EQ(question.body.find("tessaly origins allow ORIGIN --raw") == std::string::npos,
                  c.rawIncluded)
            << question.body;
        // find equal to rfind: the origin is named exactly once in the body.
        EXPECT_EQ(question.body.find(origin), question.body.rfind(origin)) << question.body;
    }
}

}  // namespace
}  // namespace tessaly
