#include "core/event-log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "text/text.h"

namespace tessaly {

namespace fs = std::filesystem;

EventLog::EventLog(std::size_t maxEntries, std::string recoveryLogPath)
    : maxEntries_(maxEntries), recoveryLogPath_(std::move(recoveryLogPath)) {}

std::string EventLog::detailsText(const LogDetails& details) {
    std::vector<std::string> pairs;
    pairs.reserve(details.size());
    for (const auto& [key, value] : details) {
        pairs.push_back(escapedControlCharacters(key) + "=" + escapedControlCharacters(value));
    }
    std::sort(pairs.begin(), pairs.end());
    std::string text;
    for (const auto& pair : pairs) {
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

std::string_view EventLog::levelText(Level level) {
    switch (level) {
        case Level::info:
            return "info";
        case Level::warning:
            return "warning";
        case Level::error:
            return "error";
    }
    return "info";
}

std::optional<EventLog::Level> EventLog::levelFromText(std::string_view text) {
    if (text == "info")
        return Level::info;
    if (text == "warning")
        return Level::warning;
    if (text == "error")
        return Level::error;
    return std::nullopt;
}

void EventLog::append(Level level, std::string_view area, std::string_view message,
                      const LogDetails& details) {
    // Paths, printer names and errors come from requests: one event stays one line.
    const std::string text = detailsText(details);
    const std::string safeArea = escapedControlCharacters(area);
    const std::string safeMessage = escapedControlCharacters(message);
    {
        std::lock_guard guard(lock_);
        entries_.push_back(
            Entry{nextID_++, std::chrono::system_clock::now(), level, safeArea, safeMessage, text});
        while (entries_.size() > maxEntries_) {
            entries_.pop_front();
        }
    }

    std::string line = "[";
    line += levelText(level);
    line += "] ";
    line += safeArea;
    line += ": ";
    line += safeMessage;
    if (!text.empty()) {
        line += ' ';
        line += text;
    }

    // One fwrite of the whole line under the stream's own lock keeps lines whole.
    std::string withNewline = line + "\n";
    flockfile(stdout);
    fwrite(withNewline.data(), 1, withNewline.size(), stdout);
    fflush(stdout);
    funlockfile(stdout);

    recoverDeletedStdoutLogIfNeeded(line);
}

void EventLog::recoverDeletedStdoutLogIfNeeded(const std::string& line) {
    std::lock_guard guard(fileLock_);
    if (!fileRecoveryMode_) {
        // Links are followed: a link whose target is gone means the log is gone.
        std::error_code ec;
        if (fs::exists(fs::status(recoveryLogPath_, ec))) {
            return;
        }
        fileRecoveryMode_ = true;
    }

    auto fail = [this](const std::string& reason) {
        std::string text =
            "tessaly failed to recover stdout log at " + recoveryLogPath_ + ": " + reason + "\n";
        fwrite(text.data(), 1, text.size(), stderr);
        fflush(stderr);
    };

    fs::path path(recoveryLogPath_);
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            fail(ec.message());
            return;
        }
    }
    // Opened and closed for every line, so that a file deleted again is
    // recreated. A symbolic link planted at the path (the default lies in a
    // shared temporary folder) is refused rather than written through, so a
    // dangling link costs one message per line until someone removes it.
    int descriptor = open(recoveryLogPath_.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        fail(errno == ELOOP ? "a symbolic link stands at the path; it is not followed"
                            : std::strerror(errno));
        return;
    }
    // Requests show in the log: it is the user's alone, and a file another
    // account made first (and can read) is not written to.
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || info.st_uid != geteuid()) {
        close(descriptor);
        fail("the file belongs to another account");
        return;
    }
    std::string withNewline = line + "\n";
    std::size_t written = 0;
    while (written < withNewline.size()) {
        ssize_t count =
            write(descriptor, withNewline.data() + written, withNewline.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            fail(std::strerror(errno));
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    close(descriptor);
}

std::vector<EventLog::Entry> EventLog::entries() const {
    std::lock_guard guard(lock_);
    return {entries_.begin(), entries_.end()};
}

}  // namespace tessaly
