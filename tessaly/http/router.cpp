#include "http/router.h"

#include <algorithm>

#include "core/service-error.h"

namespace tessaly {

namespace {

/// Exact, or a route ending in "/*" and one more non-empty segment ("/jobs/*" takes "/jobs/17").
bool pathMatches(const std::string& route, const std::string& path) {
    if (route.size() < 2 || !route.ends_with("/*")) {
        return route == path;
    }
    const std::string_view prefix(route.data(), route.size() - 1);
    return path.size() > prefix.size() && path.starts_with(prefix) &&
           path.find('/', prefix.size()) == std::string::npos;
}

bool headerEquals(const HTTPRequest& request, const std::string& name,
                  const std::string& expected) {
    auto value = request.header(name);
    return value && constantTimeEquals(*value, expected);
}

/// The method a route is looked up by: HEAD is answered as GET (without the body).
const std::string& routeMethod(const HTTPRequest& request) {
    static const std::string get = "GET";
    return request.method == "HEAD" ? get : request.method;
}

}  // namespace

std::string loggable(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    // Cut between characters, never inside one.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Every byte of the longer text is visited whatever the contents; only
    // the lengths show in the timing.
    std::size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char right = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(left ^ right);
    }
    return difference == 0;
}

Router::Router(EventLog& logger, std::optional<std::string> token) : logger_(logger) {
    if (token && !token->empty()) {
        token_ = std::move(token);
    }
}

void Router::add(std::string method, std::string path, ErrorShape shape, Handler handler) {
    routes_.push_back(Route{std::move(method), std::move(path), shape, std::move(handler)});
}

void Router::addFamily(std::string prefix, ErrorShape shape) {
    families_.push_back(Family{std::move(prefix), shape});
}

ErrorShape Router::errorShape(const HTTPRequest& request) const {
    const Route* samePath = nullptr;
    for (const auto& route : routes_) {
        if (!pathMatches(route.path, request.path)) {
            continue;
        }
        if (route.method == routeMethod(request)) {
            return route.shape;
        }
        if (samePath == nullptr) {
            samePath = &route;
        }
    }
    // A wrong method still reaches the route's callers, who read its shape.
    if (samePath != nullptr) {
        return samePath->shape;
    }
    const Family* longest = nullptr;
    for (const auto& family : families_) {
        if (request.path.starts_with(family.prefix) &&
            (longest == nullptr || family.prefix.size() > longest->prefix.size())) {
            longest = &family;
        }
    }
    return longest != nullptr ? longest->shape : ErrorShape::plain;
}

void Router::setAround(Around around) {
    around_ = std::move(around);
}

void Router::authorize(const HTTPRequest& request) const {
    if (!token_) {
        return;
    }
    // Both headers are checked, so the time taken does not tell which one matched.
    bool tokenHeader = headerEquals(request, "x-tessaly-token", *token_);
    bool bearer = headerEquals(request, "authorization", "Bearer " + *token_);
    if (tokenHeader || bearer) {
        return;
    }
    logger_.warning("http", "unauthorized request", {{"path", loggable(request.path)}});
    throw ServiceError::unauthorized();
}

bool Router::answersByItself(const HTTPRequest& request) const {
    if (request.method != "OPTIONS" &&
        !(routeMethod(request) == "GET" && request.path == "/health")) {
        return false;
    }
    // Asking the user waits: that goes to the handlers like any slow route.
    auto origin = request.header("origin");
    return !originPolicy_ || !origin || originPolicy_->knownDecision(*origin).has_value();
}

std::string Router::admit(const HTTPRequest& request) const {
    if (!originPolicy_) {
        return "*";
    }
    auto host = request.header("host");
    if (!originPolicy_->hostAllowed(host)) {
        // One short line: a refused request costs the log little, however long its fields.
        logger_.warning("http", "request for another host refused",
                        {{"host", loggable(*host, refusedFieldBytes)},
                         {"path", loggable(request.path, refusedFieldBytes)}});
        throw ServiceError::misdirected("misdirected request: " + *host + " is not this service");
    }
    auto origin = request.header("origin");
    if (!origin) {
        return originPolicy_->allowsEveryOrigin() ? "*" : "";
    }
    if (!originPolicy_->allows(*origin)) {
        logger_.warning("http", "origin refused",
                        {{"origin", loggable(*origin, refusedFieldBytes)},
                         {"path", loggable(request.path, refusedFieldBytes)}});
        throw ServiceError::forbidden("origin not allowed: " + *origin);
    }
    return originPolicy_->allowsEveryOrigin() ? "*" : *origin;
}

HTTPResponse Router::dispatch(const HTTPRequest& request) const {
    // A browser's preflight never carries the token (it asks whether the
    // token header may be sent): it is answered before the check, on every
    // route, and does nothing.
    if (request.method == "OPTIONS") {
        return HTTPResponse::noContent();
    }
    authorize(request);
    const std::string& method = routeMethod(request);
    if (method == "GET" && request.path == "/health") {
        return HTTPResponse::json(200, {{"ok", true}, {"service", "tessaly"}});
    }
    for (const auto& route : routes_) {
        if (route.method == method && pathMatches(route.path, request.path)) {
            if (around_) {
                return around_(request, [&] { return route.handler(request); });
            }
            return route.handler(request);
        }
    }
    throw ServiceError::notFound("route not found");
}

HTTPResponse Router::route(const HTTPRequest& request) const {
    std::string allowOrigin;
    try {
        allowOrigin = admit(request);
    } catch (const ServiceError& error) {
        // Nothing is done and no cross-origin header goes out, so the page
        // learns nothing; a wrong host is a transport matter, never an
        // envelope. admit() logged the one line such a request costs.
        HTTPResponse refusal = error.kind() == ServiceError::Kind::misdirected
                                   ? HTTPResponse::error(error)
                                   : shaped(request, error.description(), error);
        refusal.allowOrigin.clear();
        return refusal;
    }
    logger_.info("http", "request received",
                 {{"method", loggable(request.method)},
                  {"path", loggable(request.path)},
                  {"bodyBytes", std::to_string(request.body.size())}});
    HTTPResponse response = answer(request);
    response.allowOrigin = allowOrigin;
    return response;
}

HTTPResponse Router::answer(const HTTPRequest& request) const {
    try {
        return dispatch(request);
    } catch (const ServiceError& error) {
        return failure(request, error.httpStatus(), error.description(), error);
    } catch (const std::exception& error) {
        return failure(request, 500, error.what(), ServiceError::internalError(error.what()));
    } catch (...) {
        const std::string text = "unknown error";
        return failure(request, 500, text, ServiceError::internalError(text));
    }
}

HTTPResponse Router::failure(const HTTPRequest& request, int status, const std::string& text,
                             const ServiceError& plainError) const {
    logger_.error("http", "request failed",
                  {{"method", loggable(request.method)},
                   {"path", loggable(request.path)},
                   {"status", std::to_string(status)},
                   {"error", loggable(text)}});
    return shaped(request, text, plainError);
}

HTTPResponse Router::shaped(const HTTPRequest& request, const std::string& text,
                            const ServiceError& plainError) const {
    if (errorShape(request) == ErrorShape::envelope) {
        return HTTPResponse::envelopeError(text);
    }
    return HTTPResponse::error(plainError);
}

}  // namespace tessaly
