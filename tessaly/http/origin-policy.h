#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

/// What the user answered when asked about an origin.
enum class OriginAnswer { allow, deny, noAnswer };

/// Which web pages may call the service (TESSALY_ALLOWED_ORIGINS) and under
/// which host names it may be reached (TESSALY_ALLOWED_HOSTS). A page's
/// origin is its scheme, host and port; a request without an Origin header
/// comes from a program, not a page, and is never refused for it.
class OriginPolicy {
  public:
    /// Asks the user whether `origin` may call the service; may wait.
    using Ask = std::function<OriginAnswer(const std::string& origin)>;
    /// The remembered answer for an origin, if any.
    using Lookup = std::function<std::optional<bool>(const std::string& origin)>;
    /// Remembers an answer the user gave.
    using Remember = std::function<void(const std::string& origin, bool allowed)>;

    /// `allowedOrigins` as TESSALY_ALLOWED_ORIGINS holds it (nothing: every
    /// origin): entries separated by commas or blanks, each "*", "ask", an
    /// origin ("https://shop.example") or a wildcard for subdomains
    /// ("https://*.example.org"). `listenHost` and "localhost" are always
    /// accepted host names, the names in `allowedHosts` (separated the same
    /// way) as well.
    OriginPolicy(const std::optional<std::string>& allowedOrigins, const std::string& listenHost,
                 const std::optional<std::string>& allowedHosts);

    /// Turns `ask` entries into questions to the user and remembered answers.
    /// Without this, "ask" adds nothing (every unknown origin is refused).
    void useAsking(Ask ask, Lookup lookup, Remember remember);

    /// Whether every origin is allowed (the answer then says "*").
    bool allowsEveryOrigin() const { return everyOrigin_; }
    /// Whether the list says "ask".
    bool asks() const { return asks_; }

    /// Whether the request's Host header (nothing when absent) names this service.
    bool hostAllowed(const std::optional<std::string>& hostHeader) const;

    /// Whether `origin` may call, without asking anybody: nothing when only
    /// the user can tell.
    std::optional<bool> knownDecision(const std::string& origin) const;
    /// Whether `origin` may call; asks the user when that is the policy and
    /// the origin is unknown, waiting for the answer.
    bool allows(const std::string& origin);

    /// `origin` in the form compared: lower case, the scheme's default port
    /// dropped; nothing when it is not a scheme://host[:port] origin.
    static std::optional<std::string> normalized(const std::string& origin);

  private:
    struct Pattern {
        std::string scheme;
        /// The host, or the parent domain after "*." for a wildcard.
        std::string host;
        std::string port;
        bool subdomains = false;
    };
    bool matchesList(const std::string& normalizedOrigin) const;

    bool everyOrigin_ = false;
    bool asks_ = false;
    std::vector<Pattern> patterns_;
    std::set<std::string> hosts_;
    Ask ask_;
    Lookup lookup_;
    Remember remember_;
    /// One question at a time; a second request from the same page waits
    /// for the first one's answer instead of asking again.
    std::mutex askLock_;
    mutable std::mutex unansweredLock_;
    /// Origins whose question went unanswered: refused until the service
    /// restarts, so that a page cannot raise notification after notification.
    std::set<std::string> unanswered_;
};

}  // namespace tessaly
