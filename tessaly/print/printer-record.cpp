/*
 * Builds PrinterRecord values from a scheduler queue description, writes them as JSON, and derives
 * the key that printer names are looked up by. fromQueue reads the queue's options by name. It
 * parses printer-state twice: strictly into a PrinterState and leniently into an integer. It folds
 * the state, the state reasons and the accepting flag into one online flag, which each later check
 * can only clear. toJSON always writes four keys and writes each optional field only when it is
 * present.
 */
#include "print/printer-record.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "text/text.h"

namespace tessaly {

namespace {

/// The leading integer of a text, 0 when there is none (as CUPS option
/// values are read: "3", " 5", "50x" give 3, 5, 50).
int64_t leadingInteger(const std::string& text) {
    // Leading whitespace is skipped and one sign is accepted. Digits stop at the first non-digit,
    // so "-12ab" gives -12 and "abc" gives 0.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // The check runs before multiplying, so the value never overflows. A digit run past
        // INT64_MAX clamps to INT64_MAX, or to INT64_MIN with a minus sign.
        if (value > (INT64_MAX - digit) / 10) {
            return negative ? INT64_MIN : INT64_MAX;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

/// The state when the text is exactly a number the state can hold; none otherwise.
std::optional<PrinterState> stateOf(const std::string* text) {
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    const char* end = text->data() + text->size();
    auto [stop, ec] = std::from_chars(text->data(), end, value);
    // The whole text must be digits, with no sign or spaces. So "3" gives a state, while " 3",
    // "3x" and "70000" give none.
    if (ec != std::errc() || stop != end || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<PrinterState>(value);
}

}  // namespace

PrinterRecord PrinterRecord::fromQueue(const QueueDescription& queue) {
    PrinterRecord record;
    record.id = queue.name;
    // An empty printer-info counts as missing, so the display name falls back to the queue name.
    const std::string* info = queue.attribute("printer-info");
    record.name = info != nullptr && !info->empty() ? *info : queue.name;
    if (const std::string* uri = queue.attribute("device-uri")) {
        record.deviceURI = *uri;
    }
    record.state = stateOf(queue.attribute("printer-state"));

    // An absent state compares unequal to stopped, so a queue whose state could not be parsed
    // starts out online.
    bool online = record.state != PrinterState::stopped;
    if (const std::string* cupsState = queue.attribute("printer-state")) {
        record.cupsState = leadingInteger(*cupsState);
    }
    if (const std::string* reasons = queue.attribute("printer-state-reasons")) {
        // The match is a case-insensitive substring match, so "Media-Empty,Offline-Report"
        // contains "offline" and clears the online flag.
        const std::string lower = asciiLowercased(*reasons);
        if (lower.find("offline") != std::string::npos ||
            lower.find("unreachable") != std::string::npos ||
            lower.find("connecting-to-device") != std::string::npos) {
            online = false;
        }
        // Empty reasons are still scanned but leave stateReasons absent.
        if (!reasons->empty()) {
            record.stateReasons = *reasons;
        }
    }
    if (const std::string* message = queue.attribute("printer-state-message");
        message != nullptr && !message->empty()) {
        record.stateMessage = *message;
    }
    // Only the exact text "false" clears the flag. "FALSE" or "0" leave the queue online.
    if (const std::string* accepting = queue.attribute("printer-is-accepting-jobs");
        accepting != nullptr && *accepting == "false") {
        online = false;
    }
    record.isOnline = online;

    const std::string* makeAndModel = queue.attribute("printer-make-and-model");
    if (makeAndModel != nullptr && !makeAndModel->empty()) {
        record.model = *makeAndModel;
    } else if (info != nullptr && !info->empty()) {
        record.model = *info;
    } else {
        record.model = record.name;
    }
    return record;
}

nlohmann::json PrinterRecord::toJSON() const {
    // These four keys are always written. The optional ones below appear only when set, and state
    // is written as its 16-bit number.
    nlohmann::json object = {{"id", id}, {"name", name}, {"model", model}, {"isOnline", isOnline}};
    if (deviceURI) {
        object["deviceURI"] = *deviceURI;
    }
    if (state) {
        object["state"] = static_cast<uint16_t>(*state);
    }
    if (cupsState) {
        object["cupsState"] = *cupsState;
    }
    if (stateReasons) {
        object["stateReasons"] = *stateReasons;
    }
    if (stateMessage) {
        object["stateMessage"] = *stateMessage;
    }
    return object;
}

std::string canonicalPrinterLookupKey(const std::string& text) {
    // For example, "  _+Office " trims to "_+Office", drops the prefix to "Office", and
    // lower-cases to "office". "__" gives an empty key.
    std::string_view key = UnicodeText::trim(text);
    while (!key.empty() && (key.front() == '_' || key.front() == '+')) {
        key.remove_prefix(1);
    }
    return UnicodeText::lowercased(UnicodeText::trim(key));
}

}  // namespace tessaly
