#include "print/printer-record.h"

#include <string_view>

#include "text/text.h"

namespace tessaly {

nlohmann::json PrinterRecord::toJSON() const {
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
    std::string_view key = UnicodeText::trim(text);
    while (!key.empty() && (key.front() == '_' || key.front() == '+')) {
        key.remove_prefix(1);
    }
    return UnicodeText::lowercased(UnicodeText::trim(key));
}

}  // namespace tessaly
