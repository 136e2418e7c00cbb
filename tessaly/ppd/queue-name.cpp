#include "ppd/queue-name.h"

#include <algorithm>

namespace tessaly {

bool isQueueName(std::string_view name) {
    if (name.empty() || name.size() >= 128) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F || c == '/' || c == '\\' || c == '?' || c == '\'' ||
               c == '"' || c == '#';
    });
}

}  // namespace tessaly
