/*
 * Finds the user's home, data, state and temporary folders from environment variables, falling
 * back to the password database or fixed paths, and builds the default TLS file paths from them.
 * Each call reads the environment again; nothing is cached. Results go through
 * withoutTrailingSlash, so a joined suffix never gives a doubled slash.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessaly {

namespace {

// An unset variable and an empty one both give "", so callers treat them the same.
std::string nonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The home directory the password database records for a user; "" when unknown.
std::string passwordDatabaseHome(const std::string* userName) {
    // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    int status = userName != nullptr
                     ? getpwnam_r(userName->c_str(), &entry, buffer.data(), buffer.size(), &result)
                     : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (status != 0 || result == nullptr || result->pw_dir == nullptr) {
        return "";
    }
    return result->pw_dir;
}

}  // namespace

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string homeDirectory() {
    std::string home = nonEmptyVariable("HOME");
    if (home.empty()) {
        home = passwordDatabaseHome(nullptr);
    }
    return withoutTrailingSlash(home.empty() ? "/" : home);
}

std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~') {
        return path;
    }
    auto slash = path.find('/');
    // For "~name/docs", user is "name" and rest is "/docs"; for "~" alone, both are empty and the
    // current user's home is used.
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    std::string home = user.empty() ? homeDirectory() : passwordDatabaseHome(&user);
    if (home.empty()) {
        // An unknown user: leave the path as written.
        return path;
    }
    // A home of "/" with rest "/docs" gives "/docs" rather than "//docs".
    if (home == "/" && !rest.empty()) {
        return rest;
    }
    return home + rest;
}

std::string applicationSupportDirectory() {
    // Relative values are invalid by the XDG rules and are ignored.
    std::string dataHome = nonEmptyVariable("XDG_DATA_HOME");
    if (!dataHome.empty() && dataHome[0] == '/') {
        return withoutTrailingSlash(dataHome);
    }
    return homeDirectory() + "/.local/share";
}

std::string stateDirectory() {
    std::string stateHome = nonEmptyVariable("XDG_STATE_HOME");
    if (!stateHome.empty() && stateHome[0] == '/') {
        return withoutTrailingSlash(stateHome);
    }
    return homeDirectory() + "/.local/state";
}

std::string temporaryDirectory() {
    std::string directory = nonEmptyVariable("TMPDIR");
    // A TMPDIR of "/var/tmp/" gives "/var/tmp".
    return withoutTrailingSlash(directory.empty() ? "/tmp" : directory);
}

std::string defaultTLSIdentityPath() {
    return applicationSupportDirectory() + "/Mirelo/Tessaly/tls/localhost.p12";
}

std::string defaultTLSPassphrasePath() {
    return defaultTLSIdentityPath() + ".pass";
}

}  // namespace tessaly
