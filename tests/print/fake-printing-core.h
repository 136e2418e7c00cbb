#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/printing-core.h"

namespace tessaly::test {

/// A printing core for the answers a real scheduler cannot be made to give
/// (odd option values, a failing copies call, a value that reads back
/// differently). Every call succeeds unless a field says otherwise.
class FakePrintingCore : public PrintingCore {
  public:
    // The per-printer answers. The id and name are returned exactly as stored, so nullopt reaches
    // the caller as nullopt. The device URI and the state each come with their own status.
    struct FakePrinter : Printer {
        std::optional<std::string> id;
        std::optional<std::string> name;
        Status uriStatus = 0;
        std::optional<std::string> deviceURI;
        Status stateStatus = 0;
        PrinterState state = PrinterState::idle;
    };
    // Holds what printSettingsSetValue stored and what setCopies last set, so that a later get or
    // print can see them.
    struct FakeSettings : Settings {
        std::map<std::string, std::string> values;
        uint32_t copies = 1;
    };
    // Empty types: the fake only creates them and checks whether one is null.
    struct FakePaper : Paper {};
    struct FakePageFormat : PageFormat {};

    // The URI is left unset, the state is idle and both statuses are 0, so this printer answers
    // every call successfully.
    static std::shared_ptr<FakePrinter> printer(const std::string& id, const std::string& name) {
        auto made = std::make_shared<FakePrinter>();
        made->id = id;
        made->name = name;
        return made;
    }

    // ---- what the fake answers ----
    Status listStatus = 0;
    // Gives the success-with-no-list case: serverCreatePrinterList leaves the list empty but still
    // returns listStatus, which can be 0.
    bool listIsNil = false;
    std::vector<PrinterRef> printers;
    // Copied into the caller's destinations on every list call, even a failing one.
    CupsDestinations destinations;
    uint16_t destinationType = kDestinationPrinter;
    Status destinationStatus = 0;
    /// Index into `printers` of the session's current printer, -1 for none.
    int64_t currentIndex = -1;
    // Only the status is configurable here, because sessionSetCurrentPMPrinter never stores the
    // printer it is given.
    Status setCurrentStatus = 0;
    Status paperStatus = 0;
    // Yields a null paper alongside paperStatus, so a status of 0 with no paper can be tested.
    bool paperIsNil = false;
    Status pageFormatStatus = 0;
    Status copiesStatus = 0;
    /// Keys whose set call fails with this status.
    std::map<std::string, Status> setValueFailures;
    // Checked before readBackOverrides, so a key that is in both maps fails.
    std::map<std::string, Status> getValueFailures;
    /// Keys whose value reads back as this instead of what was set.
    std::map<std::string, nlohmann::json> readBackOverrides;
    Status mimeStatus = 0;
    // Defaults to a single "image/png" entry; setting it to nullopt answers with no list at all.
    std::optional<std::vector<std::string>> mimeTypes = std::vector<std::string>{"image/png"};
    Status printStatus = 0;
    /// What lastRefusal() answers.
    std::string refusal;

    // ---- what the adapter did ----
    std::vector<std::string> calls;
    // A snapshot of the settings values taken when printing, so later changes to the settings
    // object do not show here.
    std::map<std::string, std::string> lastSettings;
    uint32_t lastCopies = 0;
    bool printedWithPageFormat = false;
    // Counts calls to serverCreatePrinterList, including failing ones.
    int listFetches = 0;

    Status serverCreatePrinterList(std::optional<std::vector<PrinterRef>>& list,
                                   CupsDestinations& dests) override {
        calls.push_back("serverCreatePrinterList");
        ++listFetches;
        dests = destinations;
        // The list is reset on any nonzero status as well as when listIsNil is set, so a failure
        // never hands out printers.
        if (listStatus != 0 || listIsNil) {
            list.reset();
        } else {
            list = printers;
        }
        return listStatus;
    }
    std::optional<std::string> printerGetID(const PrinterRef& printer) override {
        return fake(printer)->id;
    }
    std::optional<std::string> printerGetName(const PrinterRef& printer) override {
        return fake(printer)->name;
    }
    Status printerCopyDeviceURI(const PrinterRef& printer,
                                std::optional<std::string>& uri) override {
        uri = fake(printer)->deviceURI;
        return fake(printer)->uriStatus;
    }
    Status printerGetState(const PrinterRef& printer, PrinterState& state) override {
        calls.push_back("printerGetState");
        state = fake(printer)->state;
        return fake(printer)->stateStatus;
    }
    PrintInfo createPrintInfo() override {
        return {std::make_shared<Session>(), std::make_shared<FakeSettings>()};
    }
    Status sessionGetDestinationType(const SessionRef&, uint16_t& type) override {
        type = destinationType;
        return destinationStatus;
    }
    // Always returns 0. An index of -1 gives a null current printer, and an index at or past the
    // end of printers makes at() throw std::out_of_range.
    Status sessionCreatePrinterList(const SessionRef&, std::optional<std::vector<PrinterRef>>& list,
                                    int64_t& index, PrinterRef& current) override {
        list = printers;
        index = currentIndex;
        current = currentIndex >= 0 ? printers.at(static_cast<std::size_t>(currentIndex)) : nullptr;
        return 0;
    }
    PrinterRef printerCreateFromPrinterID(const std::string& printerID) override {
        // A linear scan that skips null entries. With duplicate ids the first match wins, and an
        // unknown id gives nullptr.
        for (const auto& candidate : printers) {
            if (candidate && fake(candidate)->id == printerID) {
                return candidate;
            }
        }
        return nullptr;
    }
    Status sessionSetCurrentPMPrinter(const SessionRef&, const PrinterRef&) override {
        calls.push_back("sessionSetCurrentPMPrinter");
        return setCurrentStatus;
    }
    Status paperCreateCustom(const PrinterRef&, const std::string&, const std::string&, double,
                             double, const Margins&, PaperRef& paper) override {
        calls.push_back("paperCreateCustom");
        paper = paperIsNil ? nullptr : std::make_shared<FakePaper>();
        return paperStatus;
    }
    Status createPageFormatWithPMPaper(const PaperRef&, PageFormatRef& format) override {
        calls.push_back("createPageFormatWithPMPaper");
        format = pageFormatStatus == 0 ? std::make_shared<FakePageFormat>() : nullptr;
        return pageFormatStatus;
    }
    Status getUnadjustedPaperRect(const PageFormatRef&, Rect& rect) override {
        // A fixed 144 by 288 rectangle, whatever paper or format is passed in.
        rect = {0, 0, 144, 288};
        return 0;
    }
    Status setCopies(const SettingsRef& settings, uint32_t copies, bool) override {
        calls.push_back("setCopies");
        // Both copies are recorded before the status is returned, so a failing copiesStatus still
        // leaves the count visible.
        lastCopies = copies;
        static_cast<FakeSettings&>(*settings).copies = copies;
        return copiesStatus;
    }
    Status printSettingsSetValue(const SettingsRef& settings, const std::string& key,
                                 const std::string& value, bool) override {
        calls.push_back("set " + key);
        // A failing key is still logged but its value is not stored, so it is also missing from
        // lastSettings later.
        if (auto failure = setValueFailures.find(key); failure != setValueFailures.end()) {
            return failure->second;
        }
        static_cast<FakeSettings&>(*settings).values[key] = value;
        return 0;
    }
    Status printSettingsGetValue(const SettingsRef& settings, const std::string& key,
                                 std::optional<nlohmann::json>& value) override {
        // The order is configured failure, then override, then stored value. A key that was never
        // set returns 0 and leaves value as the caller had it.
        if (auto failure = getValueFailures.find(key); failure != getValueFailures.end()) {
            return failure->second;
        }
        if (auto override = readBackOverrides.find(key); override != readBackOverrides.end()) {
            value = override->second;
            return 0;
        }
        auto& values = static_cast<FakeSettings&>(*settings).values;
        if (auto found = values.find(key); found != values.end()) {
            value = found->second;
        }
        return 0;
    }
    Status printerGetMimeTypes(const PrinterRef&, const SettingsRef&,
                               std::optional<std::vector<std::string>>& types) override {
        calls.push_back("printerGetMimeTypes");
        types = mimeTypes;
        return mimeStatus;
    }
    Status printerPrintWithFile(const PrinterRef&, const SettingsRef& settings,
                                const PageFormatRef& pageFormat, const std::string&,
                                const std::string&) override {
        calls.push_back("printerPrintWithFile");
        // Copied at print time; printedWithPageFormat is true only when a non-null format arrived.
        lastSettings = static_cast<FakeSettings&>(*settings).values;
        printedWithPageFormat = pageFormat != nullptr;
        return printStatus;
    }
    std::string lastRefusal() const override { return refusal; }

  private:
    static FakePrinter* fake(const PrinterRef& printer) {
        // An unchecked downcast, so any PrinterRef that is not a FakePrinter breaks the cast.
        return static_cast<FakePrinter*>(printer.get());
    }
};

}  // namespace tessaly::test
