// A picture decoded, drawn on a small label and encoded again, as a print
// request carries it. Refusals are fine; crashes and leaks are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/service-error.h"
#include "labels/image-decoder.h"
#include "labels/print-image-request.h"
#include "text/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Small pictures only: the point is the decoders' handling of the bytes.
    (void)tessaly::ImageDecoder::decode(bytes, 1 << 20);
    nlohmann::json body = {{"printerName", "Label Printer"},
                           {"data", tessaly::Base64::encode(bytes)},
                           {"orientation", size % 4 * 90}};
    try {
        auto request = tessaly::PrintImageRequest::parse(body.dump());
        (void)request.renderCenteredPNG({48, 32, 203, 203});
    } catch (const tessaly::ServiceError&) {
    }
    return 0;
}
