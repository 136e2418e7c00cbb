#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

/// The attributes of an IPP printer itself (a printer application behind a
/// driverless queue), reached on its own printer URI: its capabilities
/// ("*-supported") and its defaults, which it applies to every job.
///
/// Attributes travel as JSON: each attribute name maps to an array of its
/// values; an integer or enum is a number, a boolean a boolean, a range
/// {"lower", "upper"}, a resolution {"x", "y"} (dots per inch), a collection
/// an object of member attributes in the same form, anything textual a string.
class PrinterAttributes {
  public:
    /// 0 on success, else the IPP status (for example 1282 when the printer
    /// cannot be reached, 1030 when it has no such printer).
    using Status = int32_t;

    virtual ~PrinterAttributes() = default;

    /// Get-Printer-Attributes for the attributes named; `attributes` receives
    /// those the printer reported, `message` its status text on failure.
    virtual Status getAttributes(const std::string& printerURI,
                                 const std::vector<std::string>& names, nlohmann::json& attributes,
                                 std::string& message) = 0;

    /// Set-Printer-Attributes of the printer's defaults: each member of
    /// `attributes` is one attribute with one value, a number (integer), a
    /// string (keyword) or an object (collection, its members the same way).
    virtual Status setAttributes(const std::string& printerURI, const nlohmann::json& attributes,
                                 std::string& message) = 0;
};

}  // namespace tessaly
