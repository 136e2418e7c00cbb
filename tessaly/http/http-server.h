#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "config/tls-identity-loader.h"
#include "core/event-log.h"
#include "core/queues.h"
#include "core/worker-pool.h"
#include "http/connection-limits.h"
#include "http/peer-check.h"
#include "http/router.h"

namespace tessaly {

class HTTPConnection;

/// The service's network endpoint: listens on host:port (TLS over TCP when
/// it has an identity, plain TCP otherwise), reads each connection until it
/// holds one request and hands it to the router. The listener and every
/// connection's reads and writes run on one serial queue, "tessaly.http";
/// the endpoint handlers run on a small pool, "tessaly.handler", so that one
/// that waits holds up no other connection (preflight and /health, which
/// touch nothing, are answered on the queue itself). Destroying the
/// server stops it: running handlers finish, the listener closes and live
/// connections are dropped.
class HTTPServer {
  public:
    /// Called after a listener failure has been logged and written to
    /// standard error; by default it ends the process with status 1.
    using ListenerFailureHandler = std::function<void(const std::string& description)>;

    /// `port` 0 asks for any free port; see port().
    HTTPServer(std::string host, uint16_t port, std::optional<TLSIdentity> tlsIdentity,
               Router& router, EventLog& logger, ConnectionLimits limits = {});
    ~HTTPServer();
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    /// Replaces the process exit on a listener failure (for in-process tests).
    void setListenerFailureHandler(ListenerFailureHandler handler);
    /// Replaces the hand-back of free memory once connections have ended (for
    /// in-process tests); call before start().
    void setMemoryReturn(std::function<void()> returnFreeMemory);
    /// Judges each connection as it is accepted, before TLS; a refused one is
    /// closed with one log line. Without a check every connection goes on.
    /// Call before start().
    void setPeerCheck(PeerCheck check);

    /// Starts listening; call once. Throws ServiceError::internalError when the
    /// TLS identity cannot be used. When the address cannot be bound the
    /// listener fails (logged, standard error, the failure handler) and, if
    /// the handler returns, start() throws as well.
    void start();

    /// The port actually bound once start() has returned; the configured one before.
    uint16_t port() const { return port_.load(); }
    const std::string& host() const { return host_; }
    /// "https" with an identity, "http" without.
    std::string scheme() const { return tlsIdentity_ ? "https" : "http"; }

    SerialQueue& queue() { return *queue_; }
    /// Where the router and the endpoint handlers run.
    WorkerPool& handlers() { return *handlers_; }

  private:
    /// The TLS settings built from the identity; null without an identity.
    std::shared_ptr<asio::ssl::context> listenerParameters() const;
    asio::ip::tcp::endpoint localEndpoint();
    void accept();
    void accepted(const std::error_code& error, asio::ip::tcp::socket socket);
    /// Makes room for one more connection: at the limit of open ones, closes
    /// the one that has waited longest for its request. false when every
    /// connection open is busy with a request.
    bool makeRoomForConnection();
    /// Forgets the connections that no longer exist; returns how many there were.
    std::size_t forgetEndedConnections();
    /// While connections exist, looks once a period for the ones that have
    /// ended; once some have and none still open is being answered, hands
    /// the memory they freed back to the system.
    void watchConnections();
    /// false, with the connection closed and logged, when the check refuses it.
    bool peerAllowed(asio::ip::tcp::socket& socket);
    void listenerReady();
    void listenerFailed(const std::string& description);

    const std::string host_;
    std::atomic<uint16_t> port_;
    const std::optional<TLSIdentity> tlsIdentity_;
    Router& router_;
    EventLog& logger_;
    ListenerFailureHandler onListenerFailure_;
    std::function<void()> returnFreeMemory_;
    PeerCheck peerCheck_;
    std::shared_ptr<asio::ssl::context> tlsContext_;
    /// Held while the server runs; connections and pending callbacks hold
    /// weak references and stand down once it is gone.
    std::shared_ptr<void> alive_;
    /// The serial queue "tessaly.http".
    std::unique_ptr<SerialQueue> queue_;
    /// The handler pool "tessaly.handler".
    std::unique_ptr<WorkerPool> handlers_;
    /// Empty until start() has bound the address.
    std::unique_ptr<asio::ip::tcp::acceptor> listener_;
    /// Paces accepting again after a passing shortage of descriptors or memory.
    std::unique_ptr<asio::steady_timer> retryTimer_;
    const ConnectionLimits limits_;
    /// The connections accepted and not yet known to have ended (a closed one
    /// lives on while its last callbacks run); used on the queue only.
    std::list<std::weak_ptr<HTTPConnection>> connections_;
    /// Paces watchConnections(); used on the queue only, as are the two below.
    std::unique_ptr<asio::steady_timer> watchTimer_;
    bool watching_ = false;
    /// Connections ended since memory was last handed back.
    std::size_t endedSinceMemoryReturned_ = 0;
};

}  // namespace tessaly
