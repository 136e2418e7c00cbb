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

}  // namespace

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
        if (route.method == request.method) {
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
    logger_.warning("http", "unauthorized request", {{"path", request.path}});
    throw ServiceError::unauthorized();
}

bool Router::answersByItself(const HTTPRequest& request) const {
    if (request.method != "OPTIONS" && !(request.method == "GET" && request.path == "/health")) {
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
        logger_.warning("http", "request for another host refused",
                        {{"host", *host}, {"path", request.path}});
        throw ServiceError::misdirected("misdirected request: " + *host + " is not this service");
    }
    auto origin = request.header("origin");
    if (!origin) {
        return originPolicy_->allowsEveryOrigin() ? "*" : "";
    }
    if (!originPolicy_->allows(*origin)) {
        logger_.warning("http", "origin refused", {{"origin", *origin}, {"path", request.path}});
        throw ServiceError::forbidden("origin not allowed: " + *origin);
    }
    return originPolicy_->allowsEveryOrigin() ? "*" : *origin;
}

HTTPResponse Router::dispatch(const HTTPRequest& request) const {
    authorize(request);
    if (request.method == "OPTIONS") {
        return HTTPResponse::noContent();
    }
    if (request.method == "GET" && request.path == "/health") {
        return HTTPResponse::json(200, {{"ok", true}, {"service", "tessaly"}});
    }
    for (const auto& route : routes_) {
        if (route.method == request.method && pathMatches(route.path, request.path)) {
            if (around_) {
                return around_(request, [&] { return route.handler(request); });
            }
            return route.handler(request);
        }
    }
    throw ServiceError::notFound("route not found");
}

HTTPResponse Router::route(const HTTPRequest& request) const {
    logger_.info("http", "request received",
                 {{"method", request.method},
                  {"path", request.path},
                  {"bodyBytes", std::to_string(request.body.size())}});
    std::string allowOrigin;
    try {
        allowOrigin = admit(request);
    } catch (const ServiceError& error) {
        // Nothing is done and no cross-origin header goes out, so the page
        // learns nothing; a wrong host is a transport matter, never an envelope.
        HTTPResponse refusal =
            error.kind() == ServiceError::Kind::misdirected
                ? HTTPResponse::error(error)
                : failure(request, error.httpStatus(), error.description(), error);
        refusal.allowOrigin.clear();
        return refusal;
    }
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
                  {{"method", request.method},
                   {"path", request.path},
                   {"status", std::to_string(status)},
                   {"error", text}});
    if (errorShape(request) == ErrorShape::envelope) {
        return HTTPResponse::envelopeError(text);
    }
    return HTTPResponse::error(plainError);
}

}  // namespace tessaly
