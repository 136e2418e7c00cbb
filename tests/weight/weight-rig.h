#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event-log.h"
#include "core/queues.h"
#include "print/print-service.h"
#include "status/printer-directory.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/simulated-usb-printer.h"
#include "tests/support/temp-dir.h"
#include "weight/residue-clearer.h"

namespace tessaly::test {

/// The residue clearer over a real print service whose USB devices are simulated
/// printers, its printers from `records`: the weight parts by themselves.
/// Tests of the endpoint use the service instead.
struct WeightRig {
    WeightRig();
    ~WeightRig();

    std::shared_ptr<SimulatedUsbPrinter> addPrinter(const std::string& serial = "A1");
    /// Replaces the clearer by one with `tunables` (the rig starts with the defaults).
    void makeClearer(ResidueTunables tunables);
    /// "usb://Mirelo/LT-400?serial=SERIAL".
    static std::string uri(const std::string& serial = "A1");

    /// The "plugin" lines as "message key=value ...", oldest first.
    std::vector<std::string> pluginLines() const;
    /// Whether a plugin line equals `text`.
    bool logged(const std::string& text) const;
    /// Whether some plugin line begins with `prefix`.
    bool loggedPrefix(const std::string& prefix) const;
    /// Waits until loggedPrefix(prefix) holds; false after ten seconds.
    bool waitForLinePrefix(const std::string& prefix) const;

    TempDir dir;
    EventLog logger;
    MainLoop loop;
    SimulatedUsbHost* usb = nullptr;
    std::unique_ptr<PrintService> printService;
    std::vector<PrinterRecord> records;
    std::unique_ptr<PrinterDirectory> directory;
    std::shared_ptr<ResidueClearer> clearer;
};

}  // namespace tessaly::test
