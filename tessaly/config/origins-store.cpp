/*
 * Keeps the user's allow or deny answer per web origin, plus which allowed origins may also send
 * raw printer commands, in one JSON file under the user's config folder. The lookups (load,
 * lookup, rawOrigins, rawCommandsAllowed) all go through read(), which checks the opened
 * descriptor's owner, mode and type and yields null for a file that is missing, not trusted or not
 * valid JSON, so those lookups then see no answers. Writers call refuseUntrusted() first, then
 * load the current entries, change them in memory and hand both sets to save(), which replaces the
 * whole file through a temporary file and a rename.
 */
#include "config/origins-store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/paths.h"

namespace tessaly {

namespace fs = std::filesystem;

OriginsStore::OriginsStore(std::string path)
    : path_(path.empty() ? defaultPath() : std::move(path)) {}

std::string OriginsStore::defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used only when set and starting with '/', so an empty or relative value
    // falls back to the home folder's .config.
    const std::string base =
        config != nullptr && config[0] == '/' ? std::string(config) : homeDirectory() + "/.config";
    return base + "/tessaly/origins.json";
}

namespace {

/// Why the open file cannot be trusted to say which pages may print, or
/// nothing when it can: it must be the user's own and changeable by no one else.
std::optional<std::string> distrust(const struct stat& info) {
    // The checks run in this order: a file of another account reports ownership even if it is also
    // group-writable, while the user's own 0664 file gets the chmod reason.
    if (info.st_uid != ::geteuid()) {
        return "it belongs to another account (uid " + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string("other accounts may write to it; chmod 600 it");
    }
    if (!S_ISREG(info.st_mode)) {
        return std::string("it is not an ordinary file");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> OriginsStore::untrustedReason() const {
    struct stat info {};
    // stat follows symbolic links, so a link is judged by its target; any stat failure, not only a
    // missing file, reports nothing.
    if (::stat(path_.c_str(), &info) != 0) {
        return std::nullopt;  // no file: nothing to trust or distrust
    }
    return distrust(info);
}

// The open uses O_NONBLOCK so that a FIFO at the path does not hold the call waiting; the S_ISREG
// test in distrust() then turns such a file away.
nlohmann::json OriginsStore::read() const {
    // Opened once and judged by what was opened, so the file read is the one checked.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || distrust(info)) {
        ::close(fd);
        return nullptr;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; end of file or any other error ends the loop
        // with what was read so far.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    // With exceptions off, broken JSON yields a discarded value instead of throwing; it is not an
    // object, so callers treat it like a missing file.
    return nlohmann::json::parse(text, nullptr, false);
}

std::map<std::string, bool> OriginsStore::load() const {
    std::map<std::string, bool> origins;
    const auto json = read();
    if (!json.is_object() || !json.contains("origins") || !json["origins"].is_object()) {
        return origins;
    }
    for (const auto& [origin, answer] : json["origins"].items()) {
        // Only the exact strings "allow" and "deny" count, so {"a": "yes"} leaves "a"
        // unremembered.
        if (answer == "allow" || answer == "deny") {
            origins[origin] = answer == "allow";
        }
    }
    return origins;
}

std::set<std::string> OriginsStore::rawOrigins() const {
    std::set<std::string> raw;
    const auto json = read();
    if (!json.is_object() || !json.contains("raw") || !json["raw"].is_array()) {
        return raw;
    }
    // Example: origins {"a": "allow", "b": "deny"} with raw ["a", "b", "c", 5] gives {"a"}: "b" is
    // denied, "c" unremembered, 5 not a string.
    const auto origins = load();
    for (const auto& entry : json["raw"]) {
        // Only an allowed origin's entry counts: a refusal refuses everything.
        if (entry.is_string()) {
            auto found = origins.find(entry.get<std::string>());
            if (found != origins.end() && found->second) {
                raw.insert(found->first);
            }
        }
    }
    return raw;
}

bool OriginsStore::rawCommandsAllowed(const std::string& origin) const {
    return rawOrigins().count(origin) > 0;
}

std::optional<bool> OriginsStore::lookup(const std::string& origin) const {
    const auto origins = load();
    auto found = origins.find(origin);
    if (found == origins.end()) {
        return std::nullopt;
    }
    return found->second;
}

void OriginsStore::refuseUntrusted() const {
    // Rewriting a file that is not trusted would drop its entries unseen.
    if (const auto reason = untrustedReason()) {
        throw std::runtime_error("the origins file " + path_ + " is not trusted: " + *reason);
    }
}

void OriginsStore::remember(const std::string& origin, bool allowed, bool rawCommands) const {
    refuseUntrusted();
    // Both sets are read before the change and saved together, so a deny, or an allow without
    // rawCommands, also takes the origin off the raw list.
    auto origins = load();
    auto raw = rawOrigins();
    origins[origin] = allowed;
    if (allowed && rawCommands) {
        raw.insert(origin);
    } else {
        raw.erase(origin);
    }
    save(origins, raw);
}

bool OriginsStore::forget(const std::string& origin) const {
    refuseUntrusted();
    auto origins = load();
    auto raw = rawOrigins();
    // When the origin was not remembered, nothing is written.
    if (origins.erase(origin) == 0) {
        return false;
    }
    raw.erase(origin);
    save(origins, raw);
    return true;
}

void OriginsStore::save(const std::map<std::string, bool>& origins,
                        const std::set<std::string>& rawOrigins) const {
    nlohmann::json json = {{"origins", nlohmann::json::object()}};
    for (const auto& [origin, allowed] : origins) {
        json["origins"][origin] = allowed ? "allow" : "deny";
    }
    if (!rawOrigins.empty()) {
        // An empty raw set leaves the key out, which load and rawOrigins read the same as an empty
        // list.
        json["raw"] = rawOrigins;
    }
    const std::string text = json.dump(2) + "\n";
    const fs::path folder = fs::path(path_).parent_path();
    fs::create_directories(folder);
    // Which pages may print is the user's business alone; written under a
    // temporary name and renamed, so a reader never sees half a file.
    std::string temporary = path_ + ".XXXXXX";
    // mkostemp replaces the six X's with a unique suffix and creates the file beside the target,
    // so the rename below stays on one file system and swaps the file in one step.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw fs::filesystem_error("cannot write the origins file", path_,
                                   std::error_code(errno, std::generic_category()));
    }
    // One write call; a short write counts as failure rather than being continued.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        // errno is copied before unlink can overwrite it, so the thrown error carries the failing
        // step's code.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw fs::filesystem_error("cannot write the origins file", path_,
                                   std::error_code(error, std::generic_category()));
    }
}

}  // namespace tessaly
