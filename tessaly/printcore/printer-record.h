#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tessaly {

/// One printer of the system print queue as a string-keyed record: "id",
/// "name", "model", "deviceURI", "state", "isOnline", "cupsState",
/// "stateReasons", "stateMessage" (only the keys that are known).
using PrinterRecord = nlohmann::json;

/// "isOnline" when it is a boolean, else "state" is not 5.
bool printerIsOnline(const PrinterRecord& printer);

/// The key a printer name is looked up by: trimmed, leading '_' and '+'
/// dropped, trimmed again, lower-cased. Empty when nothing is left.
std::string canonicalPrinterLookupKey(const std::string& text);

}  // namespace tessaly
