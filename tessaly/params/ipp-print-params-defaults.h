#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "params/print-params.h"
#include "print/print-service.h"

namespace tessaly {

/// Print parameters on a driverless printer: the printer application behind an
/// IPP Everywhere queue knows none of the driver's options, and the scheduler
/// does not pass darkness or speed on to it with a job. So the parameters
/// become the printer's own defaults, in the standard IPP attributes of label
/// printers, set on the printer itself (its URI is the queue's device URI).
///
/// | Parameter | IPP attribute | Conversion |
/// |---|---|---|
/// | printDarkness 0..15 | printer-darkness-configured 0..100 (else print-darkness-default
/// -100..100) | linear | | printSpeed 0..7 | print-speed-default, within print-speed-supported | 0
/// slowest .. 7 fastest, linear | | gapType | media-col-default/media-tracking | 0 gap (or web), 1
/// continuous, 2 mark | | verticalOffset | media-col-default/media-top-offset | thousandths of mm
/// to hundredths | | horizontalOffset | media-col-default/media-left-offset | as above | |
/// postPrint | label-mode-configured | 1 tear-off, 2 peel-off, 3 cutter |
///
/// gapHeight, gapOffset, grayType and isRound have no IPP counterpart. A
/// parameter the printer cannot take (no counterpart, not offered, or out of
/// its range) is refused unless it has its built-in default value, which asks
/// nothing of the printer.
class IPPPrintParamsDefaults {
  public:
    /// The attributes set on the printer, and what it cannot take.
    struct Mapping {
        nlohmann::json attributes = nlohmann::json::object();
        /// One entry per refused parameter: "name value (reason)".
        std::vector<std::string> refused;
    };

    explicit IPPPrintParamsDefaults(PrinterAttributes& printer);
    IPPPrintParamsDefaults(const IPPPrintParamsDefaults&) = delete;
    IPPPrintParamsDefaults& operator=(const IPPPrintParamsDefaults&) = delete;

    /// Whether a device URI names an IPP printer (ipp: or ipps:).
    static bool isIPPDevice(const std::string& deviceURI);

    /// The attributes asked of a printer: its capabilities and its defaults.
    static const std::vector<std::string>& requestedAttributes();

    /// The parameters as attributes, given what the printer reports. Pure.
    static Mapping toAttributes(const PrintParams& params, const nlohmann::json& printer);
    /// `base` with every parameter the printer reports replaced by its value. Pure.
    static PrintParams fromAttributes(PrintParams base, const nlohmann::json& printer);

    /// The printer's attributes. Throws ServiceError::printSystem when it cannot be asked.
    nlohmann::json readPrinter(const std::string& printerURI) const;
    /// Maps `params` onto the printer's attributes; throws ServiceError::badRequest
    /// naming every parameter it cannot take. Sends nothing.
    Mapping prepare(const std::string& printerURI, const PrintParams& params) const;
    /// Sets the mapped attributes as the printer's defaults. Throws
    /// ServiceError::printSystem when the printer refuses them.
    void apply(const std::string& printerURI, const Mapping& mapping) const;
    /// prepare() then apply().
    void writeParams(const std::string& printerURI, const PrintParams& params) const;
    /// `base` with what the printer reports; `base` itself when it cannot be asked.
    PrintParams readParams(const std::string& printerURI, const PrintParams& base) const;

  private:
    PrinterAttributes& printer_;
};

}  // namespace tessaly
