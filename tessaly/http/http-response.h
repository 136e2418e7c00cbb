#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "core/service-error.h"
#include "http/response-stream.h"

namespace tessaly {

/// One answer, as a value: what the handlers return and what sendData frames.
struct HTTPResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    /// Access-Control-Allow-Origin: "*", one origin, or empty for no
    /// cross-origin headers at all (a page that may not call gets none).
    std::string allowOrigin = "*";
    /// Set for an answer that stays open: the head goes out without a
    /// length, `body` is ignored and the stream writes the rest.
    std::shared_ptr<ResponseStream> stream{};
    /// With `stream`: the stream writes the head as well, once it knows the
    /// answer (an answer that waits for the user); nothing is sent before.
    bool streamWritesHead = false;

    static constexpr std::string_view jsonContentType = "application/json; charset=utf-8";
    static constexpr std::string_view textContentType = "text/plain; charset=utf-8";
    static constexpr std::string_view eventStreamContentType = "text/event-stream; charset=utf-8";
    /// The body sent whenever a JSON body cannot be produced.
    static constexpr std::string_view fallbackBody =
        R"({"ok":false,"error":"failed to encode response"})";

    static std::string_view reasonPhrase(int status);

    /// A plain JSON reply (pretty-printed, keys sorted).
    static HTTPResponse json(int status, const nlohmann::json& object);
    /// The plain error body {ok: false, error: description} with the error's status.
    static HTTPResponse error(const ServiceError& error);
    /// The plain error body {ok: false, error: text} with `status`: for what
    /// the connection refuses before any route (413, 431, 501).
    static HTTPResponse plainError(int status, const std::string& text);
    /// Envelopes: always HTTP 200, the outcome is in the body's `status`.
    static HTTPResponse envelopeSuccess(const nlohmann::json& data,
                                        const std::string& message = "");
    static HTTPResponse envelopeError(const std::string& message);
    static HTTPResponse envelopeFailure(int status, const std::string& error);
    /// The answer to a preflight: 204 with an empty text body.
    static HTTPResponse noContent();
};

/// Pretty-printed JSON with sorted keys, or the fallback body when the value
/// has no JSON form (for example a string that is not UTF-8).
std::string encodeJSON(const nlohmann::json& value);

}  // namespace tessaly
