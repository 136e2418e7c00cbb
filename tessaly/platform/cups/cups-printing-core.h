#pragma once

#include "platform/printing-core.h"

namespace tessaly {

/// The printing core on libcups, talking to the scheduler that CUPS_SERVER
/// (or the client configuration) names. Statuses are IPP status codes
/// (for example 1030 not found, 1035 bad attribute value, 1282 scheduler
/// unreachable, 1286 queue not accepting jobs).
///
/// The printer list is one cupsGetDests2 fetch; each printer keeps its own
/// copy of its destination, so state, device URI and display name come from
/// that same snapshot. A job's print settings are its job options; copies
/// become "copies" and a custom paper "media" and "PageSize" of
/// "Custom.<w>x<h>" (points).
class CupsPrintingCore : public PrintingCore {
  public:
    CupsPrintingCore() = default;

    Status serverCreatePrinterList(std::optional<std::vector<PrinterRef>>& printers,
                                   CupsDestinations& destinations) override;
    Status serverCreatePrinter(const std::string& printerID, PrinterRef& printer,
                               CupsDestinations& destinations) override;
    std::optional<std::string> printerGetID(const PrinterRef& printer) override;
    std::optional<std::string> printerGetName(const PrinterRef& printer) override;
    Status printerCopyDeviceURI(const PrinterRef& printer,
                                std::optional<std::string>& uri) override;
    Status printerGetState(const PrinterRef& printer, PrinterState& state) override;

    PrintInfo createPrintInfo() override;
    Status sessionGetDestinationType(const SessionRef& session, uint16_t& destinationType) override;
    Status sessionCreatePrinterList(const SessionRef& session,
                                    std::optional<std::vector<PrinterRef>>& printers,
                                    int64_t& currentIndex, PrinterRef& currentPrinter) override;
    PrinterRef printerCreateFromPrinterID(const std::string& printerID) override;
    Status sessionSetCurrentPMPrinter(const SessionRef& session,
                                      const PrinterRef& printer) override;

    Status paperCreateCustom(const PrinterRef& printer, const std::string& paperID,
                             const std::string& paperName, double width, double height,
                             const Margins& margins, PaperRef& paper) override;
    Status createPageFormatWithPMPaper(const PaperRef& paper, PageFormatRef& pageFormat) override;
    Status getUnadjustedPaperRect(const PageFormatRef& pageFormat, Rect& rect) override;

    Status setCopies(const SettingsRef& settings, uint32_t copies, bool lock) override;
    Status printSettingsSetValue(const SettingsRef& settings, const std::string& key,
                                 const std::string& value, bool locked) override;
    Status printSettingsGetValue(const SettingsRef& settings, const std::string& key,
                                 std::optional<nlohmann::json>& value) override;

    Status printerGetMimeTypes(const PrinterRef& printer, const SettingsRef& settings,
                               std::optional<std::vector<std::string>>& mimeTypes) override;
    Status printerPrintWithFile(const PrinterRef& printer, const SettingsRef& settings,
                                const PageFormatRef& pageFormat, const std::string& mimeType,
                                const std::string& filePath) override;

    /// The media keyword for a custom size in points: "Custom.<w>x<h>", each
    /// number with at most two decimals and no trailing zeros.
    static std::string customMediaName(double width, double height);
    std::string lastRefusal() const override { return lastRefusal_; }
    int32_t lastJobID() const override { return lastJobID_; }

  private:
    /// Set by printerPrintWithFile when it refuses a label for a raster driver.
    std::string lastRefusal_;
    int32_t lastJobID_ = 0;
};

}  // namespace tessaly
