#pragma once

#include "platform/printer-attributes.h"

namespace tessaly {

/// Printer attributes with libcups' IPP requests, one connection per call
/// (ipp: plain unless the printer asks for TLS, ipps: always TLS), with a
/// time-out so an absent printer cannot hold up a request for long.
class IppPrinterAttributes : public PrinterAttributes {
  public:
    static constexpr int connectTimeoutMillis = 5000;

    Status getAttributes(const std::string& printerURI, const std::vector<std::string>& names,
                         nlohmann::json& attributes, std::string& message) override;
    Status setAttributes(const std::string& printerURI, const nlohmann::json& attributes,
                         std::string& message) override;
};

}  // namespace tessaly
