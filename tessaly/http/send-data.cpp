#include "http/send-data.h"

namespace tessaly {

std::string responseBytes(const HTTPResponse& response) {
    std::string bytes;
    bytes.reserve(400 + response.body.size());
    bytes += "HTTP/1.1 ";
    bytes += std::to_string(response.status);
    bytes += ' ';
    bytes += HTTPResponse::reasonPhrase(response.status);
    bytes += "\r\n";
    bytes += "Content-Type: " + response.contentType + "\r\n";
    bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    bytes += "Connection: close\r\n";
    if (response.allowOrigin.empty()) {
        bytes += "\r\n";
        bytes += response.body;
        return bytes;
    }
    bytes += "Access-Control-Allow-Origin: " + response.allowOrigin + "\r\n";
    if (response.allowOrigin != "*") {
        // The answer depends on the asking page: caches must not share it.
        bytes += "Vary: Origin\r\n";
    }
    bytes += "Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS\r\n";
    bytes +=
        "Access-Control-Allow-Headers: Content-Type, Authorization, X-Tessaly-Token, "
        "X-Requested-With, Idempotency-Key\r\n";
    bytes += "Access-Control-Allow-Private-Network: true\r\n";
    bytes += "Access-Control-Max-Age: 86400\r\n";
    bytes += "\r\n";
    bytes += response.body;
    return bytes;
}

std::string streamHeadBytes(const HTTPResponse& response) {
    if (response.streamWritesHead) {
        return {};
    }
    HTTPResponse head = response;
    head.body.clear();
    // The same head as any answer, but without a length: the body runs until
    // the connection closes; and a proxy or the browser must hand each
    // piece on at once.
    std::string bytes = responseBytes(head);
    const std::string_view length = "Content-Length: 0\r\n";
    bytes.replace(bytes.find(length), length.size(), "Cache-Control: no-cache\r\n");
    return bytes;
}

void sendData(ResponseSink& sink, const HTTPResponse& response) {
    sink.sendAndClose(responseBytes(response));
}

}  // namespace tessaly
