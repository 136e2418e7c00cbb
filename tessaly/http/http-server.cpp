#include "http/http-server.h"

#include <openssl/ssl.h>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/service-error.h"
#include "core/system-memory.h"
#include "http/http-connection.h"

namespace tessaly {

namespace {

void endProcess(const std::string&) {
    std::fflush(nullptr);
    std::_Exit(1);
}

void writeLine(std::FILE* stream, const std::string& text) {
    std::string line = text + "\n";
    flockfile(stream);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
    funlockfile(stream);
}

// Accept errors that concern one incoming connection or a passing shortage,
// not the listener itself: accepting simply goes on.
bool isPassingAcceptError(const std::error_code& error) {
    return error == asio::error::connection_aborted || error == asio::error::interrupted ||
           error == asio::error::try_again || error == asio::error::would_block ||
           error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory ||
           error == std::error_code(ENFILE, asio::error::get_system_category()) ||
           error == std::error_code(EPROTO, asio::error::get_system_category()) ||
           error == std::error_code(EPERM, asio::error::get_system_category());
}

/// How often the held connections are looked over once some are open.
constexpr std::chrono::seconds connectionWatchPeriod{1};

}  // namespace

HTTPServer::HTTPServer(std::string host, uint16_t port, std::optional<TLSIdentity> tlsIdentity,
                       Router& router, EventLog& logger, ConnectionLimits limits)
    : host_(std::move(host)),
      port_(port),
      tlsIdentity_(std::move(tlsIdentity)),
      router_(router),
      logger_(logger),
      onListenerFailure_(endProcess),
      returnFreeMemory_(SystemMemory::returnFreeMemory),
      alive_(std::make_shared<int>(0)),
      queue_(std::make_unique<SerialQueue>("tessaly.http")),
      handlers_(std::make_unique<WorkerPool>("tessaly.handler", WorkerPool::defaultThreadCount)),
      retryTimer_(std::make_unique<asio::steady_timer>(queue_->context())),
      limits_(limits),
      watchTimer_(std::make_unique<asio::steady_timer>(queue_->context())) {
    // A request body of megabytes, and what is parsed from it, goes back to
    // the system as soon as it is freed.
    SystemMemory::returnLargeAllocationsWhenFreed();
}

HTTPServer::~HTTPServer() {
    // Stand down on the queue itself, where the listener and the connections
    // live, then stop the queue; connections still open go with it.
    auto standDown = [this] {
        // Open answers end here, so that their sources stop writing to a
        // queue about to go.
        for (const auto& held : connections_) {
            if (auto connection = held.lock(); connection && connection->isStreaming()) {
                connection->abandon();
            }
        }
        alive_.reset();
        retryTimer_.reset();
        watchTimer_.reset();
        listener_.reset();
    };
    if (queue_->isCurrent()) {
        standDown();
    } else {
        std::promise<void> done;
        queue_->post([&] {
            standDown();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Handlers still running hand their answers to the queue, so the pool
    // goes first.
    handlers_.reset();
    queue_.reset();
}

void HTTPServer::setListenerFailureHandler(ListenerFailureHandler handler) {
    onListenerFailure_ = std::move(handler);
}

void HTTPServer::setMemoryReturn(std::function<void()> returnFreeMemory) {
    returnFreeMemory_ = std::move(returnFreeMemory);
}

void HTTPServer::setPeerCheck(PeerCheck check) {
    peerCheck_ = std::move(check);
}

bool HTTPServer::peerAllowed(asio::ip::tcp::socket& socket) {
    if (!peerCheck_) {
        return true;
    }
    std::error_code localError;
    std::error_code remoteError;
    const auto local = socket.local_endpoint(localError);
    const auto remote = socket.remote_endpoint(remoteError);
    PeerVerdict verdict;
    if (localError || remoteError) {
        verdict = {false, "the connection's ends are unknown: " +
                              (localError ? localError : remoteError).message()};
    } else {
        verdict = peerCheck_(local, remote);
    }
    if (verdict.allowed) {
        return true;
    }
    // Nothing of the connection has been read: one short line, whatever it would have sent.
    logger_.warning("http", "connection refused",
                    {{"peer", remoteError ? "unknown"
                                          : remote.address().to_string() + " port " +
                                                std::to_string(remote.port())},
                     {"reason", verdict.reason}});
    std::error_code ignored;
    socket.close(ignored);
    return false;
}

std::shared_ptr<asio::ssl::context> HTTPServer::listenerParameters() const {
    if (!tlsIdentity_) {
        return nullptr;
    }
    const auto failure = [] {
        return ServiceError::internalError("failed to create TLS protocol identity");
    };
    if (!tlsIdentity_->certificate || !tlsIdentity_->privateKey) {
        throw failure();
    }
    std::shared_ptr<asio::ssl::context> context;
    try {
        context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    } catch (const std::exception&) {
        throw failure();
    }
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (const auto& certificate : tlsIdentity_->chain) {
        sk_X509_push(chain, certificate.get());
    }
    // Takes its own references; the key must belong to the certificate.
    int status = SSL_CTX_use_cert_and_key(context->native_handle(), tlsIdentity_->certificate.get(),
                                          tlsIdentity_->privateKey.get(), chain, 1);
    sk_X509_free(chain);
    if (status != 1) {
        throw failure();
    }
    // TLS 1.2 only with forward secrecy and authenticated encryption; TLS 1.3
    // offers nothing weaker.
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(context->native_handle(),
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
        throw failure();
    }
    SSL_CTX_set_options(context->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.3 session tickets leave as soon as the handshake ends, before the
    // request: they acknowledge the client's Finished at once. A client that
    // leaves Nagle's algorithm on holds its request until that Finished is
    // acknowledged, and without a segment to carry the ACK it would wait for
    // our delayed ACK (40 ms) on every connection.
    SSL_CTX_set_num_tickets(context->native_handle(), 2);
    return context;
}

asio::ip::tcp::endpoint HTTPServer::localEndpoint() {
    std::error_code error;
    auto address = asio::ip::make_address(host_, error);
    if (!error) {
        return {address, port_.load()};
    }
    // A name: listen on what it resolves to, an IPv4 address when there is one.
    asio::ip::tcp::resolver resolver(queue_->context());
    auto results = resolver.resolve(host_, std::to_string(port_.load()),
                                    asio::ip::resolver_base::passive, error);
    if (error) {
        throw std::system_error(error);
    }
    for (const auto& entry : results) {
        if (entry.endpoint().address().is_v4()) {
            return entry.endpoint();
        }
    }
    if (results.empty()) {
        throw std::system_error(asio::error::host_not_found);
    }
    return results.begin()->endpoint();
}

void HTTPServer::start() {
    tlsContext_ = listenerParameters();
    try {
        auto endpoint = localEndpoint();
        auto listener = std::make_unique<asio::ip::tcp::acceptor>(queue_->context());
        listener->open(endpoint.protocol());
        listener->set_option(asio::ip::tcp::acceptor::reuse_address(true));
        listener->bind(endpoint);
        listener->listen(asio::socket_base::max_listen_connections);
        port_ = listener->local_endpoint().port();
        listener_ = std::move(listener);
    } catch (const std::system_error& error) {
        std::string description = error.code().message();
        listenerFailed(description);
        throw ServiceError::internalError("listener failed: " + description);
    }
    std::weak_ptr<void> alive = alive_;
    queue_->post([this, alive] {
        if (alive.expired()) {
            return;
        }
        listenerReady();
        accept();
    });
}

void HTTPServer::listenerReady() {
    std::string portText = std::to_string(port_.load());
    writeLine(stdout, "tessaly listening on " + scheme() + "://" + host_ + ":" + portText);
    logger_.info("http", "listener ready",
                 {{"host", host_},
                  {"port", portText},
                  {"scheme", scheme()},
                  {"tokenEnabled", router_.tokenEnabled() ? "true" : "false"}});
}

void HTTPServer::listenerFailed(const std::string& description) {
    logger_.error("http", "listener failed", {{"error", description}});
    writeLine(stderr, "listener failed: " + description);
    onListenerFailure_(description);
}

void HTTPServer::accept() {
    std::weak_ptr<void> alive = alive_;
    listener_->async_accept(
        [this, alive](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (alive.expired()) {
                return;
            }
            accepted(error, std::move(socket));
        });
}

void HTTPServer::accepted(const std::error_code& error, asio::ip::tcp::socket socket) {
    if (error == asio::error::operation_aborted) {
        return;
    }
    if (error && isPassingAcceptError(error)) {
        // Out of descriptors or memory: give the system a moment before the
        // next accept instead of spinning.
        std::weak_ptr<void> alive = alive_;
        retryTimer_->expires_after(std::chrono::milliseconds(100));
        retryTimer_->async_wait([this, alive](const std::error_code& waitError) {
            if (!waitError && !alive.expired()) {
                accept();
            }
        });
        return;
    }
    if (error) {
        listenerFailed(error.message());
        return;
    }
    if (!peerAllowed(socket)) {
        accept();
        return;
    }
    // Without this, Nagle's algorithm holds the end of an answer (the TLS
    // goodbye after the response record) until the peer's delayed ACK.
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (!makeRoomForConnection()) {
        // Every connection held is being answered: this one waits no turn.
        socket.close(ignored);
        accept();
        return;
    }
    auto connection = std::make_shared<HTTPConnection>(std::move(socket), tlsContext_, router_,
                                                       *handlers_, alive_, limits_);
    connections_.push_back(connection);
    connection->start();
    watchConnections();
    accept();
}

std::size_t HTTPServer::forgetEndedConnections() {
    return connections_.remove_if(
        [](const std::weak_ptr<HTTPConnection>& held) { return held.expired(); });
}

void HTTPServer::watchConnections() {
    if (watching_) {
        return;
    }
    watching_ = true;
    watchTimer_->expires_after(connectionWatchPeriod);
    watchTimer_->async_wait(
        [this, alive = std::weak_ptr<void>(alive_)](const std::error_code& error) {
            if (error || alive.expired()) {
                return;
            }
            watching_ = false;
            endedSinceMemoryReturned_ += forgetEndedConnections();
            const bool answering =
                std::any_of(connections_.begin(), connections_.end(), [](const auto& held) {
                    auto connection = held.lock();
                    return connection && !connection->isClosed() &&
                           !connection->awaitingRequest() && !connection->isStreaming();
                });
            if (endedSinceMemoryReturned_ > 0 && !answering) {
                returnFreeMemory_();
                endedSinceMemoryReturned_ = 0;
            }
            if (!connections_.empty() || endedSinceMemoryReturned_ > 0) {
                watchConnections();
            }
        });
}

bool HTTPServer::makeRoomForConnection() {
    endedSinceMemoryReturned_ += forgetEndedConnections();
    // A closed connection may live on briefly while its last callbacks run;
    // it no longer counts against the limit. Event streams have a limit of their own.
    const auto open = std::count_if(connections_.begin(), connections_.end(), [](const auto& held) {
        auto connection = held.lock();
        return connection && !connection->isClosed() && !connection->isStreaming();
    });
    if (static_cast<std::size_t>(open) < limits_.maxConnections) {
        return true;
    }
    std::shared_ptr<HTTPConnection> longestIdle;
    for (const auto& held : connections_) {
        auto connection = held.lock();
        if (connection && connection->awaitingRequest() &&
            (!longestIdle || connection->lastActivity() < longestIdle->lastActivity())) {
            longestIdle = std::move(connection);
        }
    }
    if (!longestIdle) {
        return false;
    }
    longestIdle->abandon();
    return true;
}

}  // namespace tessaly
