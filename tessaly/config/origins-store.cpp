#include "config/origins-store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/paths.h"

namespace tessaly {

namespace fs = std::filesystem;

OriginsStore::OriginsStore(std::string path)
    : path_(path.empty() ? defaultPath() : std::move(path)) {}

std::string OriginsStore::defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base =
        config != nullptr && config[0] == '/' ? std::string(config) : homeDirectory() + "/.config";
    return base + "/tessaly/origins.json";
}

nlohmann::json OriginsStore::read() const {
    std::ifstream file(path_);
    if (!file) {
        return nullptr;
    }
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

std::map<std::string, bool> OriginsStore::load() const {
    std::map<std::string, bool> origins;
    const auto json = read();
    if (!json.is_object() || !json.contains("origins") || !json["origins"].is_object()) {
        return origins;
    }
    for (const auto& [origin, answer] : json["origins"].items()) {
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

void OriginsStore::remember(const std::string& origin, bool allowed, bool rawCommands) const {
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
    auto origins = load();
    auto raw = rawOrigins();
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
        json["raw"] = rawOrigins;
    }
    const std::string text = json.dump(2) + "\n";
    const fs::path folder = fs::path(path_).parent_path();
    fs::create_directories(folder);
    // Which pages may print is the user's business alone; written under a
    // temporary name and renamed, so a reader never sees half a file.
    std::string temporary = path_ + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw fs::filesystem_error("cannot write the origins file", path_,
                                   std::error_code(errno, std::generic_category()));
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw fs::filesystem_error("cannot write the origins file", path_,
                                   std::error_code(error, std::generic_category()));
    }
}

}  // namespace tessaly
