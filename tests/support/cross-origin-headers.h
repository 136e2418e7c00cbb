#pragma once

#include <string>

namespace tessaly::test {

/// The header lines every answer of the service carries after its
/// Content-Length line, byte for byte.
inline const std::string crossOriginHeaders =
    "Connection: close\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, X-Tessaly-Token, "
    "X-Requested-With, Idempotency-Key\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Access-Control-Max-Age: 86400\r\n";

}  // namespace tessaly::test
