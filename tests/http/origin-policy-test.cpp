#include "http/origin-policy.h"

#include <gtest/gtest.h>

#include <atomic>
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
    OriginPolicy policy(GetParam().allowed, "127.0.0.1", std::nullopt);
    EXPECT_EQ(policy.knownDecision(GetParam().origin), GetParam().expected);
    EXPECT_EQ(policy.allows(GetParam().origin), GetParam().expected);
}

const std::string shop = "https://shop.example";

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
    OriginPolicy policy(std::nullopt, GetParam().listenHost, GetParam().allowedHosts);
    EXPECT_EQ(policy.hostAllowed(GetParam().header), GetParam().expected);
}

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
        policy_.useAsking(
            [this](const std::string& origin) {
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
            [this](const std::string& origin, bool allowed) {
                std::lock_guard guard(lock_);
                remembered_[origin] = allowed;
            });
    }

    OriginPolicy policy_{"ask, https://listed.example", "127.0.0.1", std::nullopt};
    OriginAnswer answer_ = OriginAnswer::allow;
    std::atomic<int> questions_{0};
    std::vector<std::string> asked_;
    std::mutex lock_;
    std::map<std::string, bool> remembered_;
};

TEST_F(AskingPolicy, AsksOnceAndRemembersTheAnswer) {
    EXPECT_FALSE(policy_.knownDecision(shop).has_value());
    EXPECT_TRUE(policy_.allows("https://SHOP.example"));
    EXPECT_TRUE(policy_.allows(shop));
    EXPECT_EQ(asked_, std::vector<std::string>{shop});
    EXPECT_EQ(remembered_, (std::map<std::string, bool>{{shop, true}}));

    answer_ = OriginAnswer::deny;
    EXPECT_FALSE(policy_.allows("https://other.example"));
    EXPECT_EQ(policy_.knownDecision("https://other.example"), false);
    // Listed origins and odd ones are never asked about.
    EXPECT_TRUE(policy_.allows("https://listed.example"));
    EXPECT_FALSE(policy_.allows("null"));
    EXPECT_EQ(questions_.load(), 2);
}

TEST_F(AskingPolicy, AnUnansweredQuestionRefusesWithoutRememberingOrAskingAgain) {
    answer_ = OriginAnswer::noAnswer;
    EXPECT_FALSE(policy_.allows(shop));
    EXPECT_FALSE(policy_.allows(shop));
    EXPECT_EQ(questions_.load(), 1);
    EXPECT_TRUE(remembered_.empty());
}

TEST_F(AskingPolicy, RequestsWaitingForTheSameOriginShareOneQuestion) {
    std::vector<std::thread> requests;
    std::atomic<int> allowed{0};
    for (int i = 0; i < 4; ++i) {
        requests.emplace_back([&] { allowed += policy_.allows(shop) ? 1 : 0; });
    }
    for (auto& request : requests) {
        request.join();
    }
    EXPECT_EQ(allowed.load(), 4);
    EXPECT_EQ(questions_.load(), 1);
}

}  // namespace
}  // namespace tessaly
