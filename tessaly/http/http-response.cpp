/*
 * Builds HTTPResponse values: the reason phrase for a status, and JSON replies in three body
 * forms. One is the plain form {ok, error}; the envelopes are always sent with HTTP 200 and carry
 * the outcome in the body's status field; and there is an empty 204. Every JSON body goes through
 * encodeJSON, which falls back to a fixed body when the value cannot be written.
 */
#include "http/http-response.h"

#include <cmath>

namespace tessaly {

std::string_view HTTPResponse::reasonPhrase(int status) {
    switch (status) {
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        // Status 200 and any status not listed here get "OK".
        default:
            return "OK";
    }
}

namespace {

// JSON has no form for NaN or the infinities; nlohmann would quietly write null.
bool hasJSONForm(const nlohmann::json& value) {
    if (value.is_number_float()) {
        // Rejects NaN and both infinities.
        return std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        // Walks array elements and object values at every depth.
        for (const auto& element : value) {
            if (!hasJSONForm(element)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::string encodeJSON(const nlohmann::json& value) {
    if (!hasJSONForm(value)) {
        return std::string(HTTPResponse::fallbackBody);
    }
    try {
        // nlohmann's objects are std::maps, so keys come out sorted.
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::string(HTTPResponse::fallbackBody);
    }
}

HTTPResponse HTTPResponse::json(int status, const nlohmann::json& object) {
    return HTTPResponse{status, std::string(jsonContentType), encodeJSON(object)};
}

HTTPResponse HTTPResponse::error(const ServiceError& error) {
    // Both the HTTP status and the description come from the ServiceError.
    return json(error.httpStatus(), {{"ok", false}, {"error", error.description()}});
}

HTTPResponse HTTPResponse::plainError(int status, const std::string& text) {
    return json(status, {{"ok", false}, {"error", text}});
}

HTTPResponse HTTPResponse::envelopeSuccess(const nlohmann::json& data, const std::string& message) {
    // The body's status 2000 marks success; the HTTP status stays 200.
    return json(200, {{"status", 2000}, {"message", message}, {"data", data}});
}

HTTPResponse HTTPResponse::envelopeError(const std::string& message) {
    // The body's status 4000 marks failure, and data is sent as JSON null.
    return json(200, {{"status", 4000}, {"message", message}, {"data", nullptr}});
}

HTTPResponse HTTPResponse::envelopeFailure(int status, const std::string& error) {
    // The given status goes into the body only, with no message or data fields.
    return json(200, {{"status", status}, {"error", error}});
}

HTTPResponse HTTPResponse::noContent() {
    return HTTPResponse{204, std::string(textContentType), ""};
}

}  // namespace tessaly
