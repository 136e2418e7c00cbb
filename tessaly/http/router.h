#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/event-log.h"
#include "http/http-request.h"
#include "http/http-response.h"
#include "http/origin-policy.h"

namespace tessaly {

/// How a request's failures are answered: a plain JSON error with its HTTP
/// status, or the envelope its callers read (HTTP 200, the outcome in the
/// body's `status`).
enum class ErrorShape { plain, envelope };

/// What one request asks to do: its kind, and for raw printer commands the
/// first one found, described for the refusal.
struct RequestAccess {
    Access access = Access::read;
    std::string rawCommand;
};

/// Answers every complete request: checks the Host and the Origin (a refused
/// one costs one short log line), logs it, answers preflights (before the
/// token: a browser's preflight never carries it), checks the token, answers
/// /health, runs the first matching route (HEAD as GET) and turns any error
/// into the error shape registered for the request (see errorShape). Logged
/// fields are cut to a bound. Keeps no state between requests.
class Router {
  public:
    /// An endpoint: returns its answer or throws (ServiceError, or anything else for 500).
    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;

    /// An empty token is the same as none: every request is then allowed.
    Router(EventLog& logger, std::optional<std::string> token);
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    /// Runs a route's handler (given as `run`) for one request, so that state
    /// which must live exactly as long as that request can be set up around it.
    using Around =
        std::function<HTTPResponse(const HTTPRequest&, const std::function<HTTPResponse()>& run)>;

    /// Tells what a request to a route asks to do, from its contents.
    using AccessOf = std::function<RequestAccess(const HTTPRequest&)>;

    /// Appends a route whose failures take `shape`; the first route whose
    /// method and path match exactly wins. A path ending in "/*" matches any
    /// one further segment. A GET route reads, any other prints, unless
    /// `access` says otherwise.
    void add(std::string method, std::string path, ErrorShape shape, Handler handler);
    void add(std::string method, std::string path, ErrorShape shape, Handler handler,
             Access access);
    /// A route whose requests may ask for more than `access`, as `accessOf`
    /// finds in each (a print whose upload holds raw printer commands).
    /// `accessOf` runs only for pages, and only when its answer matters.
    void add(std::string method, std::string path, ErrorShape shape, Handler handler, Access access,
             AccessOf accessOf);
    /// Declares the error shape of the paths starting with `prefix` that no
    /// route has (unknown routes, and refusals or preflights before any
    /// route runs), so that a family's callers read one shape throughout.
    void addFamily(std::string prefix, ErrorShape shape);
    /// Wraps every route's handler from now on (not preflights or /health).
    void setAround(Around around);
    /// Checks every request's Host and Origin against `policy` before
    /// anything else; without one, every origin and host is served.
    void setOriginPolicy(OriginPolicy* policy) { originPolicy_ = policy; }
    /// Where the requests that waited for a question to the user are
    /// answered once it is answered (the handler threads); without it, on
    /// the thread that brought the answer.
    void setLaterWork(std::function<void(std::function<void()>)> post) { later_ = std::move(post); }

    /// The one answer to `request`. Never throws and never waits for the
    /// user: a page whose origin must be asked about gets an answer that
    /// the connection opens at once and that is completed after the user's
    /// answer (HTTPResponse::streamWritesHead).
    HTTPResponse route(const HTTPRequest& request) const;

    /// Whether the router answers `request` by itself, touching nothing that
    /// can wait (preflight, /health): the connection may then route it right
    /// away instead of queueing it behind the handlers.
    bool answersByItself(const HTTPRequest& request) const;

    /// Passes when no token is set or the request carries it; otherwise logs
    /// and throws ServiceError::unauthorized.
    void authorize(const HTTPRequest& request) const;

    bool tokenEnabled() const { return token_.has_value(); }

    /// The origin of the page a request comes from: its Origin header, or
    /// "null" when it has none but says it comes from another site
    /// (Sec-Fetch-Site: cross-site or same-site, as browsers send for some
    /// requests); nothing for a program.
    static std::optional<std::string> pageOrigin(const HTTPRequest& request);
    /// What `request` asks to do, without looking into its body: for a
    /// preflight, what the request it announces asks.
    Access baseAccess(const HTTPRequest& request) const;

  private:
    struct Route {
        std::string method;
        std::string path;
        ErrorShape shape;
        Handler handler;
        Access access;
        AccessOf accessOf;
    };
    struct Family {
        std::string prefix;
        ErrorShape shape;
    };

    /// The shape `request` fails in: that of the first route with its method
    /// and path, else of the first route with its path, else of the longest
    /// family prefix it starts with; plain when nothing was registered for it.
    ErrorShape errorShape(const HTTPRequest& request) const;
    HTTPResponse dispatch(const HTTPRequest& request) const;
    /// dispatch() with every error turned into its answer.
    HTTPResponse answer(const HTTPRequest& request) const;
    /// Logs the failure, then answers it in the request's shape.
    HTTPResponse failure(const HTTPRequest& request, int status, const std::string& text,
                         const ServiceError& plainError) const;
    /// The answer to a failure in the request's shape, without a log line.
    HTTPResponse shaped(const HTTPRequest& request, const std::string& text,
                        const ServiceError& plainError) const;
    /// The one line an admitted request costs the log, its fields cut to a bound.
    void logReceived(const HTTPRequest& request) const;
    /// The route `request` (or the request a preflight announces) would run.
    const Route* routeFor(const HTTPRequest& request) const;
    /// What `request` asks to do, looking into its body when the route can.
    RequestAccess fullAccess(const HTTPRequest& request) const;
    /// The answer to a page's request once the origin check has `admission`:
    /// the refusal, or the route's answer with the cross-origin header.
    /// `access` is what fullAccess() gave for it, when it was needed already.
    HTTPResponse admitted(const HTTPRequest& request, const std::string& origin,
                          Admission admission, const RequestAccess* access) const;
    /// An answer completed once the user has answered the question about
    /// `origin`; no handler thread waits for it.
    HTTPResponse afterQuestion(const HTTPRequest& request, const std::string& origin) const;

    EventLog& logger_;
    std::optional<std::string> token_;
    /// The routes of the other subsystems, in the order they are tried.
    std::vector<Route> routes_;
    /// Path prefixes and the shape their requests fail in when no route has them.
    std::vector<Family> families_;
    Around around_;
    OriginPolicy* originPolicy_ = nullptr;
    std::function<void(std::function<void()>)> later_;
};

/// Whether `a` and `b` are equal, in a time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

/// Most bytes of one request field (a path, a header, an error text) the log takes.
constexpr std::size_t maxLoggedFieldBytes = 256;
/// Most bytes of a field in the one line a refused host or origin costs.
constexpr std::size_t refusedFieldBytes = 96;

/// `text` as the log takes it: whole up to `maxBytes`, otherwise its first
/// bytes (cut between characters) and its whole length.
std::string loggable(std::string_view text, std::size_t maxBytes = maxLoggedFieldBytes);

}  // namespace tessaly
