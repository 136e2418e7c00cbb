#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {

/// What the user answered when asked about an origin.
enum class OriginAnswer { allow, deny, noAnswer };

/// What a request asks to do, for the origin check and the question put to
/// the user: see the printers and jobs; print (and whatever acts on a
/// printer, such as reading its scale); change printers' settings; send
/// commands that reconfigure a printer, which only an origin allowed them
/// by name may do.
enum class Access { read, print, settings, rawCommands };

/// The outcome of the origin check for one request.
enum class Admission {
    allowed,
    refused,
    /// Not asked: too many questions wait for the user already, or too many
    /// requests wait for this origin's question.
    busy,
};

/// How many questions may wait for the user at once (each is a notification
/// on the desktop), and how many requests may wait for one origin's question
/// (each holds a connection open).
struct QuestionLimits {
    std::size_t questions = 4;
    std::size_t requestsPerOrigin = 8;
};

/// A question to put to the user about an origin.
struct OriginQuestion {
    std::string title;
    std::string body;
};

/// Which web pages may call the service (TESSALY_ALLOWED_ORIGINS) and under
/// which host names it may be reached (TESSALY_ALLOWED_HOSTS). A page's
/// origin is its scheme, host and port; a request without an Origin header
/// comes from a program, not a page, and is never refused for it.
class OriginPolicy {
  public:
    /// Asks the user whether `origin` may call the service, for a request
    /// that wants `access`; waits for the answer (on a thread of its own).
    using Ask = std::function<OriginAnswer(const std::string& origin, Access access)>;
    /// The remembered answer for an origin, if any.
    using Lookup = std::function<std::optional<bool>(const std::string& origin)>;
    /// Remembers an answer the user gave; `rawCommands` when the question
    /// was about raw printer commands and the user allowed them.
    using Remember = std::function<void(const std::string& origin, bool allowed, bool rawCommands)>;
    /// Whether the user allowed `origin` to send raw printer commands.
    using RawLookup = std::function<bool(const std::string& origin)>;
    /// Receives the outcome of decide(); called exactly once.
    using Decided = std::function<void(Admission admission)>;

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
    void useAsking(Ask ask, Lookup lookup, Remember remember, QuestionLimits limits = {});
    /// Where the origins allowed raw printer commands are looked up; without
    /// it no page may send them.
    void useRawPermission(RawLookup rawLookup) { rawLookup_ = std::move(rawLookup); }

    /// Waits for the questions still open to be answered or to time out.
    ~OriginPolicy();
    OriginPolicy(const OriginPolicy&) = delete;
    OriginPolicy& operator=(const OriginPolicy&) = delete;

    /// Whether every origin is allowed (the answer then says "*").
    bool allowsEveryOrigin() const { return everyOrigin_; }
    /// Whether the list says "ask".
    bool asks() const { return asks_; }

    /// Whether the request's Host header (nothing when absent) names this service.
    bool hostAllowed(const std::optional<std::string>& hostHeader) const;

    /// Whether `origin` may call, without asking anybody: nothing when only
    /// the user can tell.
    std::optional<bool> knownDecision(const std::string& origin) const;
    /// Whether `origin` may make a request that wants `access`. Known at
    /// once, `decided` is called before this returns; otherwise the user is
    /// asked, on a thread of the question's own, and `decided` is called
    /// there when the user answers or the question times out, so no caller
    /// waits. One question per origin at a time: another request from an
    /// origin being asked about waits for the same answer. Past the limits
    /// the answer is `busy` at once.
    void decide(const std::string& origin, Access access, Decided decided);
    /// decide(), waiting for the outcome: true only when allowed.
    bool allows(const std::string& origin, Access access = Access::read);
    /// Whether the user allowed `origin` to send raw printer commands.
    bool rawCommandsAllowed(const std::string& origin) const;

    /// What the question about `origin` says for a request wanting `access`.
    static OriginQuestion question(const std::string& origin, Access access);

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
    /// Asks about `origin` and hands the answer to the requests waiting for it.
    void runQuestion(std::string origin, Access access);

    Ask ask_;
    Lookup lookup_;
    Remember remember_;
    RawLookup rawLookup_;
    QuestionLimits limits_;
    /// One thread per open question, each waiting for the user; the
    /// finished ones are joined when the next question starts.
    struct QuestionThread {
        std::thread thread;
        bool finished = false;
    };
    std::mutex questionsLock_;
    /// The requests waiting for each origin being asked about.
    std::map<std::string, std::vector<Decided>> waiting_;
    std::list<QuestionThread> questionThreads_;
    mutable std::mutex unansweredLock_;
    /// Origins whose question went unanswered: refused until the service
    /// restarts, so that a page cannot raise notification after notification.
    std::set<std::string> unanswered_;
};

}  // namespace tessaly
