/*
 * Test logger for TSPrintCoreAdapter that keeps each log call as one "level: message" string in
 * call order and notes whether any call carried details. Tests read lines directly or search them
 * with has and starting.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "print/ts-print-core-adapter.h"

namespace tessaly::test {

/// Keeps the adapter's log lines as "level: message" texts.
class RecordingLogger : public TSPrintCoreBridgeLogger {
  public:
    void printCoreLog(const std::string& level, const std::string& message,
                      const LogDetails& details) override {
        lines.push_back(level + ": " + message);
        // Stays true only while every call so far had empty details; one call with details clears
        // it for good.
        detailsWereEmpty = detailsWereEmpty && details.empty();
    }

    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    /// The lines that begin with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines) {
            // Position 0 limits the match to the line's start.
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    std::vector<std::string> lines;
    bool detailsWereEmpty = true;
};

}  // namespace tessaly::test
