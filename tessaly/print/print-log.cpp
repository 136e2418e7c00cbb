/*
 * Turns a message and its details into one log line and hands it to the event log under the area
 * printcore.
 */
#include "print/print-log.h"

#include <algorithm>
#include <vector>

namespace tessaly {

std::string PrintLog::folded(const std::string& message, const LogDetails& details) {
    std::vector<std::string> texts;
    for (const auto& [key, value] : details) {
        // A detail with an empty key is dropped, while an empty value still prints as key= with
        // nothing after it.
        if (!key.empty()) {
            texts.push_back(key + "=" + value);
        }
    }
    std::sort(texts.begin(), texts.end());
    std::string line = message;
    for (const auto& text : texts) {
        line += ' ';
        line += text;
    }
    return line;
}

void PrintLog::append(EventLog::Level level, const std::string& message,
                      const LogDetails& details) const {
    log_.append(level, "printcore", folded(message, details));
}

}  // namespace tessaly
