/*
 * Reads a printer's online state from its JSON record and reduces a printer name to the key it is
 * looked up by.
 */
#include "printcore/printer-record.h"

#include <string_view>

#include "ppd/unicode-text.h"

namespace tessaly {

bool printerIsOnline(const PrinterRecord& printer) {
    if (!printer.is_object()) {
        return true;
    }
    if (auto online = printer.find("isOnline"); online != printer.end() && online->is_boolean()) {
        return online->get<bool>();
    }
    auto state = printer.find("state");
    // Only an integer 5 counts as stopped; a missing state, a float or a value of any other type
    // leaves the printer online.
    const bool stopped = state != printer.end() && state->is_number() &&
                         !state->is_number_float() && state->get<int64_t>() == 5;
    return !stopped;
}

std::string canonicalPrinterLookupKey(const std::string& text) {
    std::string_view key = UnicodeText::trim(text);
    while (!key.empty() && (key.front() == '_' || key.front() == '+')) {
        key.remove_prefix(1);
    }
    // Example: "  _+Label Desk " gives "label desk".
    return UnicodeText::lowercased(UnicodeText::trim(key));
}

}  // namespace tessaly
