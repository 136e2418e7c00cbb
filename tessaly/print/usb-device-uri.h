#pragma once

#include <string>

namespace tessaly::UsbDeviceURI {

// What the service reads from a printer's device URI: the serial and the
// names the private command channel finds the printer by among the USB
// devices, and the serial and model the printer directory looks it up by.
// Pieces are percent-decoded; one whose decoding is broken or does not give
// UTF-8 text stays as it is written.

/// The value of the first query item named `name`, the name compared without
/// regard to ASCII case (the scheduler writes "serial=", a hand-written URI
/// may say "Serial="); the value is kept exactly. An item without "=" is
/// passed over; the query ends at a "#". "" when no item has the name or the
/// first one has an empty value.
std::string queryValueNamed(const std::string& name, const std::string& deviceURI);

/// The URI's host when it has one, else the last component of its path.
std::string usbPrinterNameFromDeviceURI(const std::string& deviceURI);

/// The model of a usb:// URI (scheme in any case): its last non-empty piece
/// between "usb://" and the query, the host when there is no other ("" for
/// none, and for every other scheme).
std::string modelFromDeviceURI(const std::string& deviceURI);

}  // namespace tessaly::UsbDeviceURI
