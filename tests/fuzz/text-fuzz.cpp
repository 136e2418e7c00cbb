// Small readers of outside text: Base64, USB device URIs, printer lookup keys
// and scale replies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "print/printer-record.h"
#include "print/usb-device-uri.h"
#include "text/base64.h"
#include "weight/weight-reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // decode, decodedSize and decodeInPieces all read the same text; the check below requires that
    // they accept or refuse it together and, when accepted, agree on the size and on every byte.
    auto decoded = tessaly::Base64::decode(text);
    auto decodedSize = tessaly::Base64::decodedSize(text);
    std::string pieces;
    // The callback appends each piece in turn, so when the return is true pieces holds the whole
    // decoded text.
    bool whole =
        tessaly::Base64::decodeInPieces(text, [&](std::string_view piece) { pieces += piece; });
    // The three agree on what the text holds.
    if (decoded.has_value() != decodedSize.has_value() || decoded.has_value() != whole ||
        (decoded && (decoded->size() != *decodedSize || *decoded != pieces))) {
        __builtin_trap();
    }
    // Whatever decode accepts must survive a round trip: encoding its bytes and decoding again
    // gives the same optional value.
    if (decoded && tessaly::Base64::decode(tessaly::Base64::encode(*decoded)) != decoded) {
        __builtin_trap();
    }
    (void)tessaly::UsbDeviceURI::queryValueNamed("serial", text);
    (void)tessaly::UsbDeviceURI::usbPrinterNameFromDeviceURI(text);
    (void)tessaly::canonicalPrinterLookupKey(text);
    (void)tessaly::WeightReader::normalizeWeightResponse(text);
    (void)tessaly::WeightReader::classify(text);
    return 0;
}
