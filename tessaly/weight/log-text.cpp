/*
 * Copies a reply byte by byte and writes CR and LF as two-character escapes, so a reply of many
 * lines logs on one line.
 */
#include "weight/log-text.h"

namespace tessaly {

std::string withEscapedLineBreaks(std::string_view reply) {
    std::string text;
    text.reserve(reply.size());
    for (char c : reply) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace tessaly
