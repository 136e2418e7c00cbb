/*
 * Keeps the service's small files with POSIX calls. A replacement is written in full to a sibling
 * ending in ".new" and then renamed over the target, while an append opens the target itself with
 * O_APPEND. Both create missing parent folders first, and both report failure as false plus a text
 * naming the path and the errno message.
 */
#include "core/state-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaly {

namespace {

// Must run right after the failing call, before anything else can change errno.
std::string reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool makeFolder(const std::string& path, std::string& failure) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        return true;
    }
    std::error_code error;
    const bool created = std::filesystem::create_directories(folder, error);
    if (error) {
        failure = "cannot create " + folder.string() + ": " + error.message();
        return false;
    }
    // create_directories reports false when the folder already existed, so only a folder made
    // here, the deepest one, is set to 0700.
    if (created) {
        // What the service remembers about its callers is no one else's to read.
        ::chmod(folder.c_str(), 0700);
    }
    return true;
}

// write may take fewer bytes than asked or be interrupted by a signal: the loop resumes after
// either, and any other error stops it.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::optional<std::string> readStateFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool writeStateFile(const std::string& path, const std::string& text, std::string& failure) {
    if (!makeFolder(path, failure)) {
        return false;
    }
    const std::string temporary = path + ".new";
    // O_TRUNC discards a leftover from an earlier failed attempt; the file at path stays untouched
    // until the rename.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = reason("cannot write", temporary);
        return false;
    }
    const bool written = writeAll(fd, text);
    if (!written) {
        failure = reason("cannot write", temporary);
    }
    // Close is checked as well, but its errno becomes the reason only when the writes went
    // through.
    const bool closed = ::close(fd) == 0;
    if (written && !closed) {
        failure = reason("cannot write", temporary);
    }
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = reason("cannot replace", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool appendStateLine(const std::string& path, const std::string& line, std::string& failure) {
    if (!makeFolder(path, failure)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = reason("cannot write", path);
        return false;
    }
    const bool written = writeAll(fd, line + "\n");
    if (!written) {
        failure = reason("cannot write", path);
    }
    const bool closed = ::close(fd) == 0;
    if (written && !closed) {
        failure = reason("cannot write", path);
    }
    return written && closed;
}

}  // namespace tessaly
