#pragma once

#include <string>

#include "http/http-response.h"

namespace tessaly {

/// Where a response goes: a connection, or a recorder in tests.
class ResponseSink {
  public:
    virtual ~ResponseSink() = default;
    /// Sends all of `bytes` as the end of the stream, then closes, whether
    /// the send succeeded or not.
    virtual void sendAndClose(std::string bytes) = 0;
};

/// The exact bytes of `response` on the wire: status line, the fixed header
/// block with the cross-origin headers, a blank line and the body.
std::string responseBytes(const HTTPResponse& response);

/// The head of an answer that stays open (`response.stream` set): no
/// length, the body runs until the connection closes, and nothing caches it.
std::string streamHeadBytes(const HTTPResponse& response);

/// Frames `response` and hands it to `sink` in one send that ends the
/// connection. The one place where response bytes are written.
void sendData(ResponseSink& sink, const HTTPResponse& response);

}  // namespace tessaly
