// The request parser as a connection feeds it: the whole request at once, and
// in pieces (their sizes taken from the input's first bytes) with the header
// section parsed once when it ends. Both must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/chunked-body.h"
#include "http/http-request.h"

using tessaly::ChunkedBody;
using tessaly::HTTPRequest;
using tessaly::HTTPRequestHead;
using tessaly::RequestHeadScreen;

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
    // A chunked body is read as it comes, as the connection reads it.
    std::optional<ChunkedBody> chunks;
    std::string chunkedBody;
    RequestHeadScreen screen;
    bool refused = false;
    for (std::size_t at = 0; at < request.size() && !fed && !refused; at += piece) {
        const std::string_view next = request.substr(at, piece);
        if (chunks) {
            if (chunks->feed(next, chunkedBody) == ChunkedBody::State::done) {
                head->request.body = std::move(chunkedBody);
                fed = std::move(head->request);
            }
            continue;
        }
        buffer.append(next);
        if (!headChecked && buffer.find("\r\n\r\n") != std::string::npos) {
            headChecked = true;
            auto reading = HTTPRequestHead::read(buffer);
            head = std::move(reading.head);
            refused = reading.fault.has_value();
            if (head && head->chunked) {
                chunks.emplace();
                if (chunks->feed(std::string_view(buffer).substr(head->bodyStart), chunkedBody) ==
                    ChunkedBody::State::done) {
                    head->request.body = std::move(chunkedBody);
                    fed = std::move(head->request);
                }
                continue;
            }
        } else if (!headChecked) {
            // A head refused on the way is never a request.
            refused = screen.feed(next).has_value();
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
