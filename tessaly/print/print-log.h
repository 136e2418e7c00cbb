#pragma once

#include <string>

#include "core/event-log.h"

namespace tessaly {

/// The print service's lines in the event log, area "printcore". The
/// details are folded into the message as sorted key=value texts, so a
/// line reads the same in the log file and in the log's history.
class PrintLog {
  public:
    explicit PrintLog(EventLog& log) : log_(log) {}

    void info(const std::string& message, const LogDetails& details = {}) const {
        append(EventLog::Level::info, message, details);
    }
    void warning(const std::string& message, const LogDetails& details = {}) const {
        append(EventLog::Level::warning, message, details);
    }
    void error(const std::string& message, const LogDetails& details = {}) const {
        append(EventLog::Level::error, message, details);
    }

    /// The message followed by the details as sorted key=value texts.
    static std::string folded(const std::string& message, const LogDetails& details);

  private:
    void append(EventLog::Level level, const std::string& message, const LogDetails& details) const;

    EventLog& log_;
};

}  // namespace tessaly
