/*
 * Keeps one entry per caller, route and Idempotency-Key, holding the request body's SHA-256 and,
 * once the print has returned, its response. handle claims the slot under the lock with no answer,
 * runs the print outside the lock so a slow print holds up no other request, then stores the
 * answer, or drops the entry if the print threw, streamed or answered too much. prune runs inside
 * each locked step of handle, so entries age out and the capacity is kept without a thread of its
 * own.
 */
#include "submit/idempotent-prints.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/service-error.h"
#include "http/origin-policy.h"

namespace tessaly {

namespace {

/// The body's SHA-256, so that a retried upload is compared without being kept.
std::string digestOf(const std::string& body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Any failure becomes an internal error rather than an empty digest that two different bodies
    // would then share and match on.
    if (EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw ServiceError::internalError("cannot digest the request body");
    }
    return std::string(reinterpret_cast<const char*>(digest), size);
}

/// Visible ASCII, 1 to largestKey characters, as the header is defined.
bool isKey(const std::string& key) {
    // Bytes of 0x80 and above fail one test or the other whether char is signed or not; space,
    // control characters and DEL are refused.
    return !key.empty() && key.size() <= IdempotentPrints::largestKey &&
           std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// The status is used only for the plain JSON form; an envelope route gets the envelope error shape
// whatever the status.
HTTPResponse refusal(bool envelope, int status, const std::string& message) {
    if (envelope) {
        return HTTPResponse::envelopeError(message);
    }
    return HTTPResponse::json(status, {{"ok", false}, {"error", message}});
}

}  // namespace

IdempotentPrints::IdempotentPrints() : IdempotentPrints(Settings{}, {}) {}

IdempotentPrints::IdempotentPrints(Settings settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
}

HTTPResponse IdempotentPrints::handle(const HTTPRequest& request, bool envelope,
                                      const std::function<HTTPResponse()>& print) {
    const std::optional<std::string> key = request.header("idempotency-key");
    if (!key) {
        return print();
    }
    if (!isKey(*key)) {
        throw ServiceError::badRequest("Idempotency-Key must be 1 to 255 visible ASCII characters");
    }
    // One caller's keys never meet another's: a page cannot learn or replay
    // another page's print by guessing its key.
    const std::optional<std::string> origin = request.header("origin");
    // Normalizing lets two spellings of one origin share keys; an origin that does not normalize
    // is used as sent, and every request without Origin shares the "program" keys.
    const std::string caller =
        origin ? "page " + OriginPolicy::normalized(*origin).value_or(*origin) : "program";
    // The route is part of the slot, so one key sent to two print routes names two separate
    // requests.
    const std::string slot = caller + '\n' + request.path + '\n' + *key;
    // Hashed before the lock is taken, so a large body does not hold up other requests.
    const std::string digest = digestOf(request.body);
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto now = clock_();
        // Pruning before the lookup means an expired answer is never replayed: the same key after
        // the lifetime prints afresh.
        prune(now);
        if (auto seen = entries_.find(slot); seen != entries_.end()) {
            if (seen->second.digest != digest) {
                return refusal(envelope, 422,
                               "Idempotency-Key " + *key +
                                   " was used for a different request; use a new key for a "
                                   "new print");
            }
            // No answer yet means another request with this slot is between its claim and its
            // stored answer.
            if (!seen->second.answer) {
                return refusal(envelope, 409,
                               "a request with Idempotency-Key " + *key +
                                   " is still being handled; retry once it has answered");
            }
            return *seen->second.answer;
        }
        // The claim is made under the same lock as the lookup, so two simultaneous requests with
        // one key cannot both reach print.
        entries_.emplace(slot, Entry{digest, now, std::nullopt});
    }
    HTTPResponse answer;
    try {
        answer = print();
    } catch (...) {
        // Nothing was printed (or it failed): a retry may try again.
        std::lock_guard<std::mutex> hold(lock_);
        entries_.erase(slot);
        throw;
    }
    std::lock_guard<std::mutex> hold(lock_);
    auto entry = entries_.find(slot);
    if (entry != entries_.end()) {
        // A streamed body cannot be replayed from a copy, and one over largestAnswer (64 KiB by
        // default) is not kept, so a retry of either runs again.
        if (answer.stream || answer.body.size() > settings_.largestAnswer) {
            entries_.erase(entry);
        } else {
            entry->second.answer = answer;
            // The lifetime counts from the answer, not the claim, so a slow print still gets its
            // full replay window.
            entry->second.at = clock_();
            // The claim at 165 was added after the earlier prune, so the map may now hold one more
            // than the capacity.
            prune(entry->second.at);
        }
    }
    return answer;
}

std::size_t IdempotentPrints::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

// With a ten-minute lifetime, an answer stored at t = 0 goes at any prune from t = 10 min on,
// since the test is >=.
void IdempotentPrints::prune(std::chrono::steady_clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // One under way stays: its answer is still to come.
        if (it->second.answer && now - it->second.at >= settings_.lifetime) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    while (entries_.size() > settings_.capacity) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // Only answered entries can be evicted; if every entry over capacity is still under
            // way, the loop breaks and the map stays above capacity until they answer.
            if (it->second.answer &&
                (oldest == entries_.end() || it->second.at < oldest->second.at)) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) {
            break;
        }
        entries_.erase(oldest);
    }
}

}  // namespace tessaly
