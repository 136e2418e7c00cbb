// The SetPrintParams body as the endpoint reads it: the JSON reader, the
// printer name and the update of a parameter set. A refused body is fine; a
// set that is accepted must survive its own answer and its cache encoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/service-error.h"
#include "http/json-value.h"
#include "params/print-params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tessaly::PrintParams params;
    try {
        nlohmann::json body = tessaly::JSONValue::parseBody(text);
        if (!body.is_object()) {
            return 0;
        }
        (void)tessaly::JSONValue::string(body, "printerName", true);
        params.update(body);
    } catch (const tessaly::ServiceError&) {
        return 0;
    }
    // What GetPrintParams would answer reads back as the same set, which also
    // proves every ranged field is inside its range.
    tessaly::PrintParams reread;
    reread.update(params.jsonObject());
    if (reread != params) {
        __builtin_trap();
    }
    nlohmann::json cached = params;
    if (cached.get<tessaly::PrintParams>() != params) {
        __builtin_trap();
    }
    if (params.driverSettings().size() < 10) {
        __builtin_trap();
    }
    return 0;
}
