/*
 * Builds the weight test rig: a print service over a simulated USB host, a printer directory fed
 * from the rig's records, and a residue clearer over both. Its helpers flatten the event log's
 * "plugin" entries into lines for the tests to match exactly or by prefix.
 */
#include "tests/weight/weight-rig.h"

#include "tests/support/wait-until.h"

namespace tessaly::test {

// dir is declared before logger, so it is built first and dir.file is usable here.
WeightRig::WeightRig() : logger(100000, dir.file("recovery.log")) {
    auto host = std::make_unique<SimulatedUsbHost>();
    // The raw pointer stays valid only while printService, which takes ownership of the host, is
    // alive.
    usb = host.get();
    PrintService::Parts parts;
    parts.usbHost = std::move(host);
    printService = std::make_unique<PrintService>(logger, loop, std::move(parts));
    // The lambda reads records on every call, so tests can change records after construction.
    directory =
        std::make_unique<PrinterDirectory>([this] { return records; }, logger, dir.file("driver"));
    makeClearer({});
}

// The clearer looks printers up by name through the directory on demand.
void WeightRig::makeClearer(ResidueTunables tunables) {
    clearer = std::make_shared<ResidueClearer>(
        *printService, [this](const std::string& name) { return directory->printer(name); }, logger,
        tunables);
}

WeightRig::~WeightRig() {
    // Drains may still be running on the utility queue; they hold the clearer
    // only weakly, so dropping it here stops the ones that have not started.
    // One already running still uses the print service, so it is waited for.
    std::weak_ptr<ResidueClearer> running = clearer;
    clearer.reset();
    // The wait result is ignored, so teardown continues after 30 seconds even if a drain is still
    // running.
    waitUntil([&] { return running.expired(); }, std::chrono::seconds(30));
}

std::shared_ptr<SimulatedUsbPrinter> WeightRig::addPrinter(const std::string& serial) {
    return usb->addPrinter("Mirelo LT-400", serial);
}

std::string WeightRig::uri(const std::string& serial) {
    return "usb://Mirelo/LT-400?serial=" + serial;
}

std::vector<std::string> WeightRig::pluginLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : logger.entries()) {
        if (entry.area == "plugin") {
            // A message with details becomes "message details", matching the strings the tests
            // compare against.
            lines.push_back(entry.detailsText.empty() ? entry.message
                                                      : entry.message + " " + entry.detailsText);
        }
    }
    return lines;
}

bool WeightRig::logged(const std::string& text) const {
    for (const auto& line : pluginLines()) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

bool WeightRig::loggedPrefix(const std::string& prefix) const {
    for (const auto& line : pluginLines()) {
        // Matching at position 0 only makes this a starts-with test.
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool WeightRig::waitForLinePrefix(const std::string& prefix) const {
    return waitUntil([&] { return loggedPrefix(prefix); });
}

}  // namespace tessaly::test
