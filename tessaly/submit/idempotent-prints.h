#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "http/http-request.h"
#include "http/http-response.h"

namespace tessaly {

/// Prints that a retry cannot repeat. A request to a print route with an
/// `Idempotency-Key` header is remembered, per caller (its origin, or none
/// for a program), route and key, for `lifetime`: the same key with the same
/// body gets the first answer again instead of a second job; the same key
/// with another body is refused (422), and one that arrives while the first
/// is still being handled is refused too (409), never printed twice. A print
/// that failed is forgotten, so its retry runs afresh. At most `capacity`
/// answers are kept; the oldest go first. Thread-safe.
class IdempotentPrints {
  public:
    struct Settings {
        std::chrono::milliseconds lifetime{std::chrono::minutes(10)};
        std::size_t capacity = 256;
        /// Larger answers (a preview's picture) are not kept: they print nothing.
        std::size_t largestAnswer = 64 * 1024;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Ten minutes, 256 answers, the steady clock.
    IdempotentPrints();
    IdempotentPrints(Settings settings, Clock clock);

    /// Runs `print` for `request` unless its key was seen: see the class.
    /// `envelope` says how a refusal is shaped (the envelope routes' 4000 in
    /// a 200, else a plain JSON error with its HTTP status).
    HTTPResponse handle(const HTTPRequest& request, bool envelope,
                        const std::function<HTTPResponse()>& print);

    /// Answers kept or under way now (for the tests).
    std::size_t size() const;

    /// The header's largest length.
    static constexpr std::size_t largestKey = 255;

  private:
    struct Entry {
        std::string digest;
        std::chrono::steady_clock::time_point at;
        /// None while the first request is being handled.
        std::optional<HTTPResponse> answer;
    };
    /// Drops what is older than the lifetime, then the oldest kept answers
    /// beyond the capacity. Called with the lock held.
    void prune(std::chrono::steady_clock::time_point now);

    const Settings settings_;
    Clock clock_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tessaly
