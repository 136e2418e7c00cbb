// The PPD reader over arbitrary text, in any declared encoding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ppd/ppd-encoding.h"
#include "ppd/ppd-reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)tessaly::PPDReader::parse(tessaly::PPDEncoding::toUTF8(bytes), "fuzz.ppd");
    (void)tessaly::PPDReader::parse(bytes, "fuzz.ppd");
    return 0;
}
