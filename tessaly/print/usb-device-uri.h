#pragma once

#include <string>

namespace tessaly::UsbDeviceURI {

// What the private command channel reads from a printer's device URI to find
// the printer among the USB devices.

/// The value of the first query item named exactly `name`; "" when the item is
/// missing, has no value, or the URI cannot be parsed.
std::string queryValueNamed(const std::string& name, const std::string& deviceURI);

/// The URI's host when it has one, else the last component of its path,
/// percent-decoded (raw when decoding does not give UTF-8 text).
std::string usbPrinterNameFromDeviceURI(const std::string& deviceURI);

}  // namespace tessaly::UsbDeviceURI
