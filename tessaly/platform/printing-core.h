#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

/// Printer states as the printing core reports them; other values pass through.
enum class PrinterState : uint16_t { idle = 3, processing = 4, stopped = 5 };

/// The printing-service calls the printing adapter makes, one operation per
/// call, in the shape the adapter expects: each returns a status that is 0 on
/// success and non-zero where the call fails (the CUPS/IPP status of the
/// implementation on libcups). The objects it hands out are opaque handles
/// that only the implementation that made them understands.
class PrintingCore {
  public:
    using Status = int32_t;

    /// The only session destination the adapter prints to.
    static constexpr uint16_t kDestinationPrinter = 1;

    class Printer {
      public:
        virtual ~Printer() = default;
    };
    class Session {
      public:
        virtual ~Session() = default;
    };
    class Settings {
      public:
        virtual ~Settings() = default;
    };
    class Paper {
      public:
        virtual ~Paper() = default;
    };
    class PageFormat {
      public:
        virtual ~PageFormat() = default;
    };
    using PrinterRef = std::shared_ptr<Printer>;
    using SessionRef = std::shared_ptr<Session>;
    using SettingsRef = std::shared_ptr<Settings>;
    using PaperRef = std::shared_ptr<Paper>;
    using PageFormatRef = std::shared_ptr<PageFormat>;

    /// A fresh print-info object: a print session and its print settings.
    struct PrintInfo {
        SessionRef session;
        SettingsRef settings;
    };

    struct Margins {
        double top = 0;
        double left = 0;
        double bottom = 0;
        double right = 0;
    };
    struct Rect {
        double top = 0;
        double left = 0;
        double bottom = 0;
        double right = 0;
    };

    /// One CUPS destination of a printer-list snapshot, with its options
    /// ("printer-state", "printer-state-reasons", "device-uri", ...).
    struct CupsDestination {
        std::string name;
        std::optional<std::string> instance;
        std::map<std::string, std::string> options;
    };
    using CupsDestinations = std::vector<CupsDestination>;

    virtual ~PrintingCore() = default;

    /// The local server's printers, in the system's order (an entry may be
    /// null). `destinations` receives the CUPS destinations of the same fetch,
    /// so the online rule reads the same snapshot instead of asking the
    /// scheduler again for every printer.
    virtual Status serverCreatePrinterList(std::optional<std::vector<PrinterRef>>& printers,
                                           CupsDestinations& destinations) = 0;
    /// One queue by its identifier, as a listing would give it, without
    /// listing the others: `printer` stays null when there is no such queue.
    /// `destinations` receives that queue's destination alone. This fallback
    /// lists them all; an implementation that can ask for one queue does.
    virtual Status serverCreatePrinter(const std::string& printerID, PrinterRef& printer,
                                       CupsDestinations& destinations);
    /// The queue's identifier (the CUPS queue name); none when unknown.
    virtual std::optional<std::string> printerGetID(const PrinterRef& printer) = 0;
    /// The display name; none when unknown.
    virtual std::optional<std::string> printerGetName(const PrinterRef& printer) = 0;
    /// The device URI; `uri` stays empty when the call yields no URL.
    virtual Status printerCopyDeviceURI(const PrinterRef& printer,
                                        std::optional<std::string>& uri) = 0;
    virtual Status printerGetState(const PrinterRef& printer, PrinterState& state) = 0;

    virtual PrintInfo createPrintInfo() = 0;
    virtual Status sessionGetDestinationType(const SessionRef& session,
                                             uint16_t& destinationType) = 0;
    /// The printers a session can print to and its current printer (the
    /// system's default). `currentIndex` is -1 when there is no current printer.
    virtual Status sessionCreatePrinterList(const SessionRef& session,
                                            std::optional<std::vector<PrinterRef>>& printers,
                                            int64_t& currentIndex, PrinterRef& currentPrinter) = 0;
    /// A printer by its identifier; null when there is none.
    virtual PrinterRef printerCreateFromPrinterID(const std::string& printerID) = 0;
    virtual Status sessionSetCurrentPMPrinter(const SessionRef& session,
                                              const PrinterRef& printer) = 0;

    /// A custom paper of `width` x `height` points.
    virtual Status paperCreateCustom(const PrinterRef& printer, const std::string& paperID,
                                     const std::string& paperName, double width, double height,
                                     const Margins& margins, PaperRef& paper) = 0;
    virtual Status createPageFormatWithPMPaper(const PaperRef& paper,
                                               PageFormatRef& pageFormat) = 0;
    virtual Status getUnadjustedPaperRect(const PageFormatRef& pageFormat, Rect& rect) = 0;

    virtual Status setCopies(const SettingsRef& settings, uint32_t copies, bool lock) = 0;
    virtual Status printSettingsSetValue(const SettingsRef& settings, const std::string& key,
                                         const std::string& value, bool locked) = 0;
    /// The value stored under `key`, of any kind; none when there is none.
    virtual Status printSettingsGetValue(const SettingsRef& settings, const std::string& key,
                                         std::optional<nlohmann::json>& value) = 0;

    /// The document formats the printer accepts.
    virtual Status printerGetMimeTypes(const PrinterRef& printer, const SettingsRef& settings,
                                       std::optional<std::vector<std::string>>& mimeTypes) = 0;
    /// Submits the file as one job with the settings, copies and the page
    /// format's paper (none: the printer's default paper).
    virtual Status printerPrintWithFile(const PrinterRef& printer, const SettingsRef& settings,
                                        const PageFormatRef& pageFormat,
                                        const std::string& mimeType,
                                        const std::string& filePath) = 0;
    /// Why the last printerPrintWithFile refused the document because of what
    /// was asked (a label no media of the printer holds), in words for the
    /// client; "" when it did not, or the status says all there is.
    virtual std::string lastRefusal() const { return ""; }
    /// The scheduler's id of the job the last successful printerPrintWithFile
    /// made; 0 when the implementation cannot tell.
    virtual int32_t lastJobID() const { return 0; }
};

/// The destination called `name` without an instance, compared as CUPS
/// compares queue names (ASCII case-insensitively); null when there is none.
inline const PrintingCore::CupsDestination* findCupsDestination(
    const PrintingCore::CupsDestinations& destinations, std::string_view name) {
    const auto lower = [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    for (const auto& destination : destinations) {
        if (destination.instance || destination.name.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = lower(destination.name[i]) == lower(name[i]);
        }
        if (same) {
            return &destination;
        }
    }
    return nullptr;
}

inline PrintingCore::Status PrintingCore::serverCreatePrinter(const std::string& printerID,
                                                              PrinterRef& printer,
                                                              CupsDestinations& destinations) {
    printer.reset();
    std::optional<std::vector<PrinterRef>> printers;
    CupsDestinations all;
    destinations.clear();
    if (Status status = serverCreatePrinterList(printers, all); status != 0) {
        return status;
    }
    const CupsDestination* found = findCupsDestination(all, printerID);
    if (found == nullptr || !printers) {
        return 0;
    }
    for (const auto& candidate : *printers) {
        if (candidate && printerGetID(candidate) == found->name) {
            printer = candidate;
            destinations.push_back(*found);
            break;
        }
    }
    return 0;
}

}  // namespace tessaly
