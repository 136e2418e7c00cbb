/*
 * Decides which web origins may call the service and under which Host header names it may be
 * reached. The constructor turns the configured lists into origin patterns (some with subdomain
 * wildcards) and a set of host names. knownDecision settles an origin from the "*" setting, the
 * patterns, the remembered answers and the unanswered set. decide falls back to asking the user on
 * one thread per origin; requests that arrive while that question is open join waiting_, and
 * runQuestion hands all of them the single answer. questionsLock_ guards waiting_ and the thread
 * list, while unansweredLock_ alone guards unanswered_.
 */
#include "http/origin-policy.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <future>

namespace tessaly {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Splits on commas and any whitespace, dropping empty runs, so "a,, b" gives {"a", "b"}; an unset
// list gives no entries.
std::vector<std::string> entries(const std::optional<std::string>& list) {
    std::vector<std::string> words;
    if (!list) {
        return words;
    }
    std::string word;
    // The appended comma ends the last word, so it is pushed without a separate step after the
    // loop.
    for (char c : *list + ",") {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// Other schemes get an empty default, so their ports are always kept.
std::string defaultPort(const std::string& scheme) {
    if (scheme == "https") {
        return "443";
    }
    if (scheme == "http") {
        return "80";
    }
    return "";
}

// '*' is let through for wildcard patterns, and brackets and colons for IPv6 literals and ports;
// '/' is not, so an origin with any path is rejected.
bool isHostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '*' || c == '[' || c == ']' || c == ':';
}

struct OriginParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// scheme "://" host [":" port], nothing after it (an origin has no path).
std::optional<OriginParts> splitOrigin(const std::string& text) {
    std::string origin = lowerCase(text);
    auto separator = origin.find("://");
    if (separator == std::string::npos || separator == 0) {
        return std::nullopt;
    }
    OriginParts parts;
    parts.scheme = origin.substr(0, separator);
    std::string rest = origin.substr(separator + 3);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), isHostCharacter)) {
        return std::nullopt;
    }
    // The port follows the last colon only when that colon comes after the last ']': "[::1]" keeps
    // its colons as host, while "[::1]:8080" gives port 8080.
    auto bracket = rest.rfind(']');
    auto colon = rest.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        parts.port = rest.substr(colon + 1);
        rest.resize(colon);
        if (parts.port.empty() || !std::all_of(parts.port.begin(), parts.port.end(),
                                               [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    parts.host = rest;
    if (parts.port.empty() || parts.port == defaultPort(parts.scheme)) {
        parts.port.clear();
    }
    return parts;
}

// The host part of a Host header value: without its port, lower case, and
// without the trailing dot a fully qualified name may carry.
std::string hostName(const std::string& header) {
    std::string host = lowerCase(header);
    // A bracketed IPv6 host keeps its brackets and loses what follows ']'; without a closing
    // bracket the whole value is compared. A trailing dot is dropped only for names.
    if (!host.empty() && host[0] == '[') {
        auto end = host.find(']');
        return end == std::string::npos ? host : host.substr(0, end + 1);
    }
    auto colon = host.find(':');
    if (colon != std::string::npos) {
        host.resize(colon);
    }
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    return host;
}

}  // namespace

std::optional<std::string> OriginPolicy::normalized(const std::string& origin) {
    auto parts = splitOrigin(origin);
    // splitOrigin accepts '*' so that patterns can use it; a real origin containing one is never
    // valid.
    if (!parts || parts->host.find('*') != std::string::npos) {
        return std::nullopt;
    }
    return parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

OriginPolicy::OriginPolicy(const std::optional<std::string>& allowedOrigins,
                           const std::string& listenHost,
                           const std::optional<std::string>& allowedHosts) {
    // Unset keeps the open behaviour pages have relied on; an empty value is
    // an empty list.
    everyOrigin_ = !allowedOrigins.has_value();
    // "*" must match exactly, "ask" in any case; entries that are neither and do not parse as
    // origins are skipped.
    for (const auto& entry : entries(allowedOrigins)) {
        if (entry == "*") {
            everyOrigin_ = true;
        } else if (lowerCase(entry) == "ask") {
            asks_ = true;
        } else if (auto parts = splitOrigin(entry)) {
            Pattern pattern{parts->scheme, parts->host, parts->port, false};
            if (pattern.host.rfind("*.", 0) == 0) {
                pattern.subdomains = true;
                pattern.host = pattern.host.substr(2);
            }
            // A star anywhere else matches nothing rather than everything.
            if (pattern.host.find('*') == std::string::npos && !pattern.host.empty()) {
                patterns_.push_back(pattern);
            }
        }
    }
    hosts_.insert(hostName(listenHost));
    hosts_.insert("localhost");
    if (hostName(listenHost) == "localhost") {
        hosts_.insert("127.0.0.1");
    }
    for (const auto& entry : entries(allowedHosts)) {
        hosts_.insert(hostName(entry));
    }
}

// Without ask_, knownDecision refuses every unlisted origin even when asks_ is set; an empty
// lookup_ or remember_ is simply skipped.
void OriginPolicy::useAsking(Ask ask, Lookup lookup, Remember remember, QuestionLimits limits) {
    ask_ = std::move(ask);
    lookup_ = std::move(lookup);
    remember_ = std::move(remember);
    limits_ = limits;
}

// The threads are moved out under the lock and joined without it, because each finishing thread
// takes questionsLock_ to set its flag; joining while holding it would deadlock.
OriginPolicy::~OriginPolicy() {
    std::list<QuestionThread> threads;
    {
        std::lock_guard guard(questionsLock_);
        threads = std::move(questionThreads_);
    }
    for (auto& question : threads) {
        question.thread.join();
    }
}

bool OriginPolicy::hostAllowed(const std::optional<std::string>& hostHeader) const {
    // Browsers always send Host; a program that leaves it out cannot be a
    // page rebinding a name to this address.
    if (!hostHeader) {
        return true;
    }
    // The header goes through the same hostName form as the stored names, so "LOCALHOST:8080"
    // matches "localhost".
    return hosts_.count(hostName(*hostHeader)) > 0;
}

bool OriginPolicy::matchesList(const std::string& normalizedOrigin) const {
    auto parts = splitOrigin(normalizedOrigin);
    if (!parts) {
        return false;
    }
    // Scheme and port must match exactly, default ports having been dropped on both sides.
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const Pattern& pattern) {
        if (pattern.scheme != parts->scheme || pattern.port != parts->port) {
            return false;
        }
        if (!pattern.subdomains) {
            return pattern.host == parts->host;
        }
        const std::string suffix = "." + pattern.host;
        // The origin's host must be strictly longer than the suffix: with ".example.org",
        // "a.example.org" matches but "example.org" itself does not.
        return parts->host.size() > suffix.size() &&
               parts->host.compare(parts->host.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

// Checked in order: every origin, an invalid origin, the list, asking turned off, a remembered
// answer, an earlier unanswered question. Nothing comes back only when asking is on and none of
// these applies.
std::optional<bool> OriginPolicy::knownDecision(const std::string& origin) const {
    if (everyOrigin_) {
        return true;
    }
    auto normal = normalized(origin);
    if (!normal) {
        // "null" (a sandboxed frame, a file) or garbage: never on a list.
        return false;
    }
    if (matchesList(*normal)) {
        return true;
    }
    if (!asks_ || !ask_) {
        return false;
    }
    if (lookup_) {
        // A remembered deny comes back as false, so it ends the check as firmly as an allow.
        if (auto remembered = lookup_(*normal)) {
            return remembered;
        }
    }
    // This has its own lock because decide calls knownDecision while holding questionsLock_.
    std::lock_guard guard(unansweredLock_);
    if (unanswered_.count(*normal) > 0) {
        return false;
    }
    return std::nullopt;
}

void OriginPolicy::decide(const std::string& origin, Access access, Decided decided) {
    if (auto decision = knownDecision(origin)) {
        decided(*decision ? Admission::allowed : Admission::refused);
        return;
    }
    // knownDecision returns nothing only after normalized succeeded, so the dereference holds.
    const std::string normal = *normalized(origin);
    std::unique_lock guard(questionsLock_);
    // A request for an origin already being asked about joins its waiting list, or gets busy once
    // requestsPerOrigin wait. Callbacks are always called after unlocking.
    if (auto asking = waiting_.find(normal); asking != waiting_.end()) {
        if (asking->second.size() >= limits_.requestsPerOrigin) {
            guard.unlock();
            decided(Admission::busy);
            return;
        }
        asking->second.push_back(std::move(decided));
        return;
    }
    // A question may have been answered since the look-up above.
    if (auto decision = knownDecision(origin)) {
        guard.unlock();
        decided(*decision ? Admission::allowed : Admission::refused);
        return;
    }
    // limits_.questions counts origins with an open question, since waiting_ has one key per
    // origin.
    if (waiting_.size() >= limits_.questions) {
        guard.unlock();
        decided(Admission::busy);
        return;
    }
    // finished is written under questionsLock_, which is held here, so finished threads can be
    // joined without blocking.
    for (auto question = questionThreads_.begin(); question != questionThreads_.end();) {
        if (question->finished) {
            question->thread.join();
            question = questionThreads_.erase(question);
        } else {
            ++question;
        }
    }
    waiting_[normal].push_back(std::move(decided));
    // A std::list keeps each element's address when others are erased, so the finished pointer the
    // thread captures stays valid until its own element is joined and erased.
    auto& question = questionThreads_.emplace_back();
    question.thread = std::thread([this, normal, access, finished = &question.finished] {
        runQuestion(normal, access);
        std::lock_guard threadGuard(questionsLock_);
        *finished = true;
    });
}

void OriginPolicy::runQuestion(std::string origin, Access access) {
    // ask_ blocks until the user answers or the question times out; noAnswer counts as a refusal.
    const OriginAnswer answer = ask_(origin, access);
    const bool allowed = answer == OriginAnswer::allow;
    // An unanswered origin is refused from then on, with nothing remembered.
    if (answer == OriginAnswer::noAnswer) {
        std::lock_guard unansweredGuard(unansweredLock_);
        unanswered_.insert(origin);
    } else if (remember_) {
        try {
            // The raw permission is recorded only when the user allowed a question that was itself
            // about raw commands.
            remember_(origin, allowed, allowed && access == Access::rawCommands);
        } catch (const std::exception&) {
            // Not remembered: the answer still holds for the requests that
            // waited for it, and the next request asks again.
        }
    }
    std::vector<Decided> requests;
    {
        std::lock_guard guard(questionsLock_);
        // After the entry is erased, a new request for this origin finds the answer through
        // knownDecision; if remember_ threw or is unset, that request asks again.
        requests = std::move(waiting_[origin]);
        waiting_.erase(origin);
    }
    for (auto& decided : requests) {
        decided(allowed ? Admission::allowed : Admission::refused);
    }
}

// Blocks the caller until decided runs, possibly on a question thread; decided is called exactly
// once, so the promise is set once.
bool OriginPolicy::allows(const std::string& origin, Access access) {
    std::promise<Admission> outcome;
    auto admission = outcome.get_future();
    decide(origin, access, [&outcome](Admission answer) { outcome.set_value(answer); });
    return admission.get() == Admission::allowed;
}

// Independent of the origin list and of everyOrigin_: without rawLookup_ every origin is refused.
bool OriginPolicy::rawCommandsAllowed(const std::string& origin) const {
    auto normal = normalized(origin);
    return normal && rawLookup_ && rawLookup_(*normal);
}

OriginQuestion OriginPolicy::question(const std::string& origin, Access access) {
    std::string wants;
    switch (access) {
        case Access::read:
            wants = "wants to see your printers and print jobs";
            break;
        case Access::print:
            wants = "wants to print, or to use a printer (such as reading its scale)";
            break;
        case Access::settings:
            wants = "wants to change your printers' settings";
            break;
        case Access::rawCommands:
            wants =
                "wants to send raw printer commands that change a printer's configuration "
                "(network, saved settings, memory)";
            break;
    }
    std::string body = origin + " " + wants +
                       " through Tessaly. Allow lets it print and read "
                       "and change your printers' settings";
    // Only a raw-command question says that allowing includes such commands; the others name the
    // command line that grants them.
    if (access == Access::rawCommands) {
        body += ", and send such commands.";
    } else {
        // The origin is named once, at the start, so that the question reads plainly.
        body +=
            "; commands that reconfigure a printer stay refused unless you allow them with "
            "`tessaly origins allow ORIGIN --raw`.";
    }
    return {"A web page wants to use your printers", body};
}

}  // namespace tessaly
