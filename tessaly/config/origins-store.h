#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace tessaly {

/// The user's answers about web pages' origins, kept in
/// $XDG_CONFIG_HOME/tessaly/origins.json (else ~/.config/tessaly/…) as
/// {"origins": {"https://shop.example": "allow", …}}; "deny" for a refusal.
/// The allowed origins that may also send raw printer commands are listed
/// beside them, {"raw": ["https://shop.example"]}; a file without the list
/// allows them to none.
/// Read afresh on each look-up, so that `tessaly origins` takes effect at
/// once; written whole, private to the user.
class OriginsStore {
  public:
    /// The default location when `path` is empty.
    explicit OriginsStore(std::string path = "");

    const std::string& path() const { return path_; }

    /// Every remembered origin: true allowed, false denied. A missing or
    /// unreadable file is an empty map, and so is one that cannot be trusted
    /// (see untrustedReason()).
    std::map<std::string, bool> load() const;
    /// Why the file is not trusted, when it exists and is not the user's own
    /// ordinary file that only the user may change; nothing otherwise.
    std::optional<std::string> untrustedReason() const;
    /// The remembered answer for `origin`, if any.
    std::optional<bool> lookup(const std::string& origin) const;
    /// Remembers an answer, replacing an earlier one; `rawCommands` lets an
    /// allowed origin send raw printer commands too (a refusal never does).
    /// Throws the file-system error, or std::runtime_error when the file is
    /// not trusted.
    void remember(const std::string& origin, bool allowed, bool rawCommands = false) const;
    /// Whether `origin` is allowed and may send raw printer commands.
    bool rawCommandsAllowed(const std::string& origin) const;
    /// The remembered origins that may send raw printer commands.
    std::set<std::string> rawOrigins() const;
    /// Forgets `origin`; false when it was not remembered. Throws as remember() does.
    bool forget(const std::string& origin) const;

    /// $XDG_CONFIG_HOME/tessaly/origins.json, else ~/.config/tessaly/origins.json.
    static std::string defaultPath();

  private:
    /// The file's JSON; null when it is missing, unreadable or not trusted.
    nlohmann::json read() const;
    /// Throws std::runtime_error with the reason when the file is not trusted.
    void refuseUntrusted() const;
    void save(const std::map<std::string, bool>& origins,
              const std::set<std::string>& rawOrigins) const;

    std::string path_;
};

}  // namespace tessaly
