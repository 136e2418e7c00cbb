// The JSON body reader and the request parsers that use it. Refusing input is
// fine; anything but a ServiceError (or the reader's own exceptions) escaping is not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/service-error.h"
#include "http/json-body.h"
#include "labels/print-image-request.h"
#include "print/print-job.h"
#include "text/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto document = tessaly::JSONBody::parse(text, "data");
        // The same document as the library's own reader gives.
        if (document != nlohmann::json::parse(text)) {
            __builtin_trap();
        }
    } catch (const nlohmann::json::exception&) {
        // Refused: so must the library's reader refuse it (1e309 is out of range, not a parse
        // error).
        bool refused = false;
        try {
            (void)nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception&) {
            refused = true;
        }
        if (!refused) {
            __builtin_trap();
        }
    }
    // Leaving the upload in place gives the library's document without it,
    // and decoding it where it lies gives what decoding its value gives.
    try {
        auto split = tessaly::JSONBody::parseLeaving(text, "fileBase64");
        const auto document = nlohmann::json::parse(text);
        if (split.left) {
            const auto escapes =
                split.leftEscaped ? tessaly::Base64::Escapes::json : tessaly::Base64::Escapes::none;
            const std::string value = tessaly::Base64::Text::viewing(*split.left, escapes).value();
            if (tessaly::Base64::decode(*split.left, escapes) != tessaly::Base64::decode(value)) {
                __builtin_trap();
            }
            split.document["fileBase64"] = value;
        }
        if (split.document != document) {
            __builtin_trap();
        }
    } catch (const nlohmann::json::exception&) {
        // Refused by the library as well (checked above when it was the library).
        bool refused = false;
        try {
            (void)nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception&) {
            refused = true;
        }
        if (!refused) {
            __builtin_trap();
        }
    }
    try {
        (void)tessaly::PrintJobRequest::parse(text);
    } catch (const tessaly::ServiceError&) {
    }
    try {
        (void)tessaly::PrintImageRequest::parse(text);
    } catch (const tessaly::ServiceError&) {
    }
    return 0;
}
