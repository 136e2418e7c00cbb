#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

/// Key/value details of one event; rendered sorted, so the map's order does not matter.
using LogDetails = std::map<std::string, std::string>;

/// The service's one event log: each event is a line on standard output, an
/// entry in a bounded history, and, once the stdout log file has been deleted
/// under the running service, a line appended to a recreated file at that path.
class EventLog {
  public:
    enum class Level { info, warning, error };

    struct Entry {
        int64_t id;
        std::chrono::system_clock::time_point timestamp;
        Level level;
        std::string area;
        std::string message;
        std::string detailsText;
    };

    EventLog(std::size_t maxEntries, std::string recoveryLogPath);
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    /// Records one event. Never fails; callable from any thread.
    void append(Level level, std::string_view area, std::string_view message,
                const LogDetails& details = {});

    void info(std::string_view area, std::string_view message, const LogDetails& details = {}) {
        append(Level::info, area, message, details);
    }
    void warning(std::string_view area, std::string_view message, const LogDetails& details = {}) {
        append(Level::warning, area, message, details);
    }
    void error(std::string_view area, std::string_view message, const LogDetails& details = {}) {
        append(Level::error, area, message, details);
    }

    /// "key=value" pairs sorted by their whole text and joined by one blank.
    static std::string detailsText(const LogDetails& details);

    static std::string_view levelText(Level level);
    /// The level whose text is exactly `text`, if any.
    static std::optional<Level> levelFromText(std::string_view text);

    /// A copy of the history, oldest first.
    std::vector<Entry> entries() const;
    const std::string& recoveryLogPath() const { return recoveryLogPath_; }

  private:
    void recoverDeletedStdoutLogIfNeeded(const std::string& line);

    mutable std::mutex lock_;
    std::mutex fileLock_;
    const std::size_t maxEntries_;
    const std::string recoveryLogPath_;
    int64_t nextID_ = 1;
    std::deque<Entry> entries_;
    bool fileRecoveryMode_ = false;
};

}  // namespace tessaly
