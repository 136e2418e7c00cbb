// The request parser as a connection feeds it: the whole request at once, and
// in pieces (their sizes taken from the input's first bytes) with the header
// section parsed once when it ends. Both must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http-request.h"

using tessaly::HTTPRequest;
using tessaly::HTTPRequestHead;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto whole = HTTPRequest::parse(request);

    std::string buffer;
    std::optional<HTTPRequestHead> head;
    bool headChecked = false;
    std::optional<HTTPRequest> fed;
    for (std::size_t at = 0; at < request.size() && !fed; at += piece) {
        buffer.append(request.substr(at, piece));
        if (!headChecked && buffer.find("\r\n\r\n") != std::string::npos) {
            headChecked = true;
            head = HTTPRequestHead::parse(buffer);
        }
        if (head && head->contentLength <= buffer.size() - head->bodyStart) {
            // Only the bytes up to here: what the connection would hold.
            std::string held = buffer;
            fed = std::move(*head).takeBody(held);
        }
    }
    // The connection stops at the first complete request; so does parse().
    if (whole.has_value() != fed.has_value()) {
        std::abort();
    }
    if (whole && (whole->method != fed->method || whole->path != fed->path ||
                  whole->headers != fed->headers || whole->query != fed->query ||
                  whole->body != fed->body)) {
        std::abort();
    }
    if (whole) {
        (void)whole->queryBool("wait");
        (void)whole->header("content-type");
    }
    return 0;
}
