#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/print-queues.h"

namespace tessaly {

/// One printer of the system print queue, as the print service describes it.
struct PrinterRecord {
    /// The queue name.
    std::string id;
    std::string name;
    /// The scheduler's make and model (or its description), else the name.
    std::string model;
    std::optional<std::string> deviceURI;
    /// Absent when the print service could not tell.
    std::optional<PrinterState> state;
    bool isOnline = true;
    /// The scheduler's own "printer-state" option, read as an integer.
    std::optional<int64_t> cupsState;
    /// Only when the scheduler gave a non-empty text.
    std::optional<std::string> stateReasons;
    std::optional<std::string> stateMessage;

    /// A queue as the printer directory shows it: the display name is the
    /// queue's description (as desktop print dialogs show it), else its
    /// name; the model its make and model, else its description, else the
    /// display name. A queue is offline when it is stopped, does not accept
    /// jobs, or its state reasons say offline, unreachable or connecting to
    /// the device.
    static PrinterRecord fromQueue(const QueueDescription& queue);

    /// The object GET /printers lists: only the keys that are known.
    nlohmann::json toJSON() const;

    bool operator==(const PrinterRecord&) const = default;
};

/// The key a printer name is looked up by: trimmed, leading '_' and '+'
/// dropped, trimmed again, lower-cased. Empty when nothing is left.
std::string canonicalPrinterLookupKey(const std::string& text);

}  // namespace tessaly
