#include "http/router.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

#include "core/service-error.h"
#include "http/send-data.h"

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

/// An answer that waits for the user's answer about the page's origin. The
/// connection opens it like a stream but sends nothing until the answer is
/// complete; then the whole answer (head and body, or the head of a stream
/// and that stream) goes out. Holds no thread while it waits.
class AnswerAfterQuestion : public ResponseStream {
  public:
    void start(std::shared_ptr<StreamWriter> writer) override {
        std::unique_lock guard(lock_);
        writer_ = std::move(writer);
        sendIfReady(guard);
    }

    void stop() override {
        std::shared_ptr<ResponseStream> inner;
        {
            std::lock_guard guard(lock_);
            stopped_ = true;
            inner = std::move(inner_);
            if (!inner && response_ && !sent_) {
                inner = response_->stream;
            }
            response_.reset();
            writer_.reset();
        }
        if (inner) {
            // After its start() has returned, if it was being started.
            std::lock_guard starting(startLock_);
            inner->stop();
        }
    }

    /// The answer is known; sent at once if the connection is ready for it.
    void complete(HTTPResponse response) {
        std::unique_lock guard(lock_);
        if (stopped_) {
            guard.unlock();
            if (response.stream) {
                response.stream->stop();
            }
            return;
        }
        response_ = std::move(response);
        sendIfReady(guard);
    }

    /// Whether the connection has gone (the page left): nothing need be done for it.
    bool abandoned() const {
        std::lock_guard guard(lock_);
        return stopped_;
    }

  private:
    void sendIfReady(std::unique_lock<std::mutex>& guard) {
        if (!writer_ || !response_ || sent_ || stopped_) {
            return;
        }
        sent_ = true;
        auto writer = writer_;
        HTTPResponse response = std::move(*response_);
        response_.reset();
        if (!response.stream) {
            guard.unlock();
            writer->write(responseBytes(response));
            writer->end();
            return;
        }
        inner_ = response.stream;
        std::lock_guard starting(startLock_);
        guard.unlock();
        writer->write(streamHeadBytes(response));
        response.stream->start(writer);
    }

    mutable std::mutex lock_;
    /// Held while the inner stream starts, so that it is never stopped meanwhile.
    std::mutex startLock_;
    std::shared_ptr<StreamWriter> writer_;
    std::optional<HTTPResponse> response_;
    /// The stream the answer turned out to be, once started.
    std::shared_ptr<ResponseStream> inner_;
    bool sent_ = false;
    bool stopped_ = false;
};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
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
    const Access access = method == "GET" ? Access::read : Access::print;
    add(std::move(method), std::move(path), shape, std::move(handler), access, {});
}

void Router::add(std::string method, std::string path, ErrorShape shape, Handler handler,
                 Access access) {
    add(std::move(method), std::move(path), shape, std::move(handler), access, {});
}

void Router::add(std::string method, std::string path, ErrorShape shape, Handler handler,
                 Access access, AccessOf accessOf) {
    routes_.push_back(Route{std::move(method), std::move(path), shape, std::move(handler), access,
                            std::move(accessOf)});
}

std::optional<std::string> Router::pageOrigin(const HTTPRequest& request) {
    if (auto origin = request.header("origin")) {
        return origin;
    }
    // A browser leaves Origin out of some requests (a picture, a plain GET)
    // but says where they come from; such a request is a page's all the same.
    if (auto site = request.header("sec-fetch-site")) {
        const std::string value = lowerCase(*site);
        if (value == "cross-site" || value == "same-site") {
            return std::string("null");
        }
    }
    return std::nullopt;
}

const Router::Route* Router::routeFor(const HTTPRequest& request) const {
    std::string method = routeMethod(request);
    if (method == "OPTIONS") {
        method = request.header("access-control-request-method").value_or("GET");
    }
    for (const auto& route : routes_) {
        if (route.method == method && pathMatches(route.path, request.path)) {
            return &route;
        }
    }
    return nullptr;
}

Access Router::baseAccess(const HTTPRequest& request) const {
    const Route* route = routeFor(request);
    return route != nullptr ? route->access : Access::read;
}

RequestAccess Router::fullAccess(const HTTPRequest& request) const {
    const Route* route = routeFor(request);
    if (route == nullptr) {
        return {};
    }
    if (request.method != "OPTIONS" && route->accessOf) {
        try {
            return route->accessOf(request);
        } catch (const std::exception&) {
            // The route reports what is wrong with the request itself.
        }
    }
    return {route->access, ""};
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

HTTPResponse Router::admitted(const HTTPRequest& request, const std::string& origin,
                              Admission admission, const RequestAccess* access) const {
    const bool named = request.header("origin").has_value();
    const std::string shown = named ? origin : "a page that sent no Origin";
    if (admission != Admission::allowed) {
        const bool busy = admission == Admission::busy;
        // One short line: a refused request costs the log little, however long its fields.
        logger_.warning("http", busy ? "origin refused: too many questions waiting" : "origin refused",
                        {{"origin", named ? loggable(origin, refusedFieldBytes) : "(none)"},
                         {"path", loggable(request.path, refusedFieldBytes)}});
        const ServiceError error = ServiceError::forbidden(
            "origin not allowed: " + shown +
            (busy ? " (too many web pages are waiting for your answer; try again once they "
                    "are answered)"
                  : ""));
        // Nothing is done and no cross-origin header goes out, so the page learns nothing.
        HTTPResponse refusal = shaped(request, error.description(), error);
        refusal.allowOrigin.clear();
        return refusal;
    }
    logReceived(request);
    const std::string allowOrigin = originPolicy_->allowsEveryOrigin() ? "*" : origin;
    // Commands that reconfigure a printer need the origin's own permission,
    // whatever else the page may do.
    const Route* route = routeFor(request);
    if (route != nullptr && route->accessOf && request.method != "OPTIONS" &&
        !(named && originPolicy_->rawCommandsAllowed(origin))) {
        const RequestAccess found = access != nullptr ? *access : fullAccess(request);
        if (found.access == Access::rawCommands) {
            logger_.warning("http", "raw printer command refused for a web page",
                            {{"origin", named ? origin : "(none)"},
                             {"path", request.path},
                             {"command", found.rawCommand}});
            const std::string how =
                named
                    ? "; allow them for this page with `tessaly origins allow " + origin + " --raw`"
                    : "; only a page that sends its Origin can be allowed them";
            const ServiceError error = ServiceError::forbidden(
                "raw printer command refused for web pages: " + found.rawCommand + how);
            HTTPResponse refusal = failure(request, error.httpStatus(), error.description(), error);
            refusal.allowOrigin = allowOrigin;
            return refusal;
        }
    }
    HTTPResponse response = answer(request);
    response.allowOrigin = allowOrigin;
    return response;
}

HTTPResponse Router::afterQuestion(const HTTPRequest& request, const std::string& origin) const {
    auto waiting = std::make_shared<AnswerAfterQuestion>();
    auto held = std::make_shared<const HTTPRequest>(request);
    auto access = std::make_shared<const RequestAccess>(fullAccess(*held));
    originPolicy_->decide(
        origin, access->access, [this, waiting, held, origin, access](Admission admission) {
            auto finish = [this, waiting, held, origin, access, admission] {
                // A page that went away meanwhile gets nothing done for it.
                if (!waiting->abandoned()) {
                    waiting->complete(admitted(*held, origin, admission, access.get()));
                }
            };
            if (later_ && admission == Admission::allowed) {
                later_(std::move(finish));
            } else {
                finish();
            }
        });
    HTTPResponse response;
    response.stream = std::move(waiting);
    response.streamWritesHead = true;
    return response;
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
    if (!originPolicy_) {
        logReceived(request);
        return answer(request);
    }
    auto host = request.header("host");
    if (!originPolicy_->hostAllowed(host)) {
        // One short line: a refused request costs the log little, however long its fields.
        logger_.warning("http", "request for another host refused",
                        {{"host", loggable(*host, refusedFieldBytes)},
                         {"path", loggable(request.path, refusedFieldBytes)}});
        // A wrong host is a transport matter, never an envelope.
        HTTPResponse refusal = HTTPResponse::error(
            ServiceError::misdirected("misdirected request: " + *host + " is not this service"));
        refusal.allowOrigin.clear();
        return refusal;
    }
    const auto page = pageOrigin(request);
    if (!page) {
        logReceived(request);
        HTTPResponse response = answer(request);
        response.allowOrigin = originPolicy_->allowsEveryOrigin() ? "*" : "";
        return response;
    }
    if (auto decision = originPolicy_->knownDecision(*page)) {
        return admitted(request, *page, *decision ? Admission::allowed : Admission::refused,
                        nullptr);
    }
    // Only the user can tell: the answer follows theirs, and no thread waits for it.
    return afterQuestion(request, *page);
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

void Router::logReceived(const HTTPRequest& request) const {
    logger_.info("http", "request received",
                 {{"method", loggable(request.method)},
                  {"path", loggable(request.path)},
                  {"bodyBytes", std::to_string(request.body.size())}});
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
