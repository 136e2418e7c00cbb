#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/worker-pool.h"
#include "http/chunked-body.h"
#include "http/connection-limits.h"
#include "http/http-request.h"
#include "http/router.h"
#include "http/send-data.h"

namespace tessaly {

/// One accepted connection: reads until it holds one complete request,
/// routes it (on the handler pool unless the router answers it by itself),
/// sends the one answer and closes. Reading and writing run on the server's queue; every
/// continuation keeps the connection alive through shared_from_this().
class HTTPConnection : public std::enable_shared_from_this<HTTPConnection>, public ResponseSink {
  public:
    /// Most bytes asked for by one read.
    static constexpr std::size_t maxReadBytes = 65536;
    /// Largest body served (announced or chunked); one byte more and the
    /// request is refused with 413.
    static constexpr std::size_t maxRequestBytes = HTTPRequest::maxBodyBytes;

    /// `tlsContext` null means plain TCP. `serverAlive` expires when the
    /// server stops; a connection that notices it just closes.
    HTTPConnection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tlsContext,
                   const Router& router, WorkerPool& handlers, std::weak_ptr<void> serverAlive,
                   ConnectionLimits limits = {});

    /// Starts the TLS handshake (if any) and the first read.
    void start();

    void sendAndClose(std::string bytes) override;

    /// Still waiting for (the rest of) its request: nothing is being handled
    /// or answered. Called on the server's queue, as are the two below.
    bool awaitingRequest() const { return !dispatched_ && !closed_; }
    bool isClosed() const { return closed_; }
    /// When bytes last arrived (or the connection was accepted).
    std::chrono::steady_clock::time_point lastActivity() const { return lastActivity_; }
    /// Closes at once, without an answer.
    void abandon() { close(); }
    /// Sending an answer that stays open (an event stream); such a
    /// connection is not counted against the connection limit.
    bool isStreaming() const { return streaming_; }
    /// Most bytes of a stream waiting for a peer that does not read; past
    /// it the peer is dropped.
    static constexpr std::size_t maxQueuedStreamBytes = std::size_t{1} << 20;
    /// A piece of the open answer, queued behind the others (on the queue).
    void queueStreamBytes(std::string bytes);
    /// Sends what is queued, then ends the open answer (on the queue).
    void endStream();

  private:
    void receive();
    /// (Re)starts the wait after which a connection that brought no request
    /// (or no more of its body) is closed.
    void armReadTimer();
    void received(const std::error_code& error, std::size_t count);
    /// Whether the buffer can hold a request yet: the header section must
    /// have ended. Remembers how far it has looked, so a long header section
    /// is scanned once rather than again after every read.
    bool headerSectionEnded();
    /// Once the header section is in: refuses at once a body that can never
    /// fit, takes over what has come of the body, and sends "100 Continue"
    /// when the client waits for it. false when this read cycle ends here (an
    /// answer, or the interim answer whose completion reads on).
    bool admitBody(bool finished);
    /// Whether the body has arrived whole.
    bool bodyComplete() const;
    /// Where the next read of an announced body lands: body_ grows with what
    /// has arrived (doubling, up to the announced size), never at once to
    /// what was announced.
    asio::mutable_buffer bodyWindow();
    /// Takes the next bytes of a chunked body; false when they end the
    /// connection (a refusal sent).
    bool takeChunks(std::string_view bytes);
    /// Answers a request that can never be served and closes.
    void refuse(const RequestFault& fault);
    /// Routes the complete request: at once when the router answers it by
    /// itself, otherwise on the handler pool, whose answer comes back to
    /// this queue to be sent.
    void dispatch();
    void finishSending();
    /// Sends `response` and closes, or, for an answer that stays open, its
    /// head and then whatever its stream writes.
    void respond(const HTTPResponse& response);
    void openStream(const HTTPResponse& response);
    /// Writes the next queued piece of the open answer, or, once all are
    /// out and the end was asked for, ends it.
    void sendQueued();
    /// Reads while the answer stays open, to learn when the peer leaves.
    void watchPeer();
    /// Tells the stream, once, that it has ended.
    void stopStream();
    /// (Re)starts the wait after which a connection that has been answered
    /// is closed: closingTime from now, but no later than closeDeadline_.
    void armCloseTimer();
    /// TCP_CORK where there is one: while set, partial segments wait, so
    /// that consecutive writes leave together.
    void holdPartialSegments(bool hold);
    /// Reads and drops whatever the peer still sends until it closes.
    void drainUntilPeerCloses(bool first);
    void close();

    asio::ip::tcp::socket socket_;
    /// Keeps the TLS settings alive as long as the connection uses them.
    std::shared_ptr<asio::ssl::context> tlsContext_;
    /// The TLS layer over socket_, when the server speaks TLS.
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    const Router& router_;
    /// Where the router runs, off the network queue.
    WorkerPool& handlers_;
    std::weak_ptr<void> serverAlive_;
    /// Everything received so far, until the header section is in and the
    /// body is not: then only what has not moved to body_.
    std::string buffer_;
    /// The body as it arrives: for an announced length, its first
    /// bodyReceived_ bytes have come and the rest is room for the next read.
    std::string body_;
    /// How much of body_ has arrived.
    std::size_t bodyReceived_ = 0;
    /// Reads the body of a chunked request.
    std::optional<ChunkedBody> chunks_;
    /// Looks at the header section's bytes as they come.
    RequestHeadScreen screen_;
    /// How much of buffer_ the screen has seen.
    std::size_t screened_ = 0;
    /// The request is a HEAD: its answer goes out without the body.
    bool headOnly_ = false;
    /// Whether reads go into body_.
    bool receivingBody_ = false;
    /// Where the next search for the end of the header section starts.
    std::size_t headerSearchFrom_ = 0;
    /// The header section, parsed once it has ended (empty if it never parses).
    std::optional<HTTPRequestHead> head_;
    bool headChecked_ = false;
    /// Where each read lands; left uninitialised, as every read overwrites it.
    std::unique_ptr<char[]> chunk_;
    /// Bounds the time a connection stays open after its answer.
    asio::steady_timer closeTimer_;
    std::chrono::steady_clock::time_point closeDeadline_;
    ConnectionLimits limits_;
    /// Bounds the wait for the header, then for each piece of the body.
    asio::steady_timer readTimer_;
    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
    bool dispatched_ = false;
    bool closed_ = false;
    /// Our side has sent its end of the stream (TCP FIN).
    bool sendShutDown_ = false;
    /// The open answer's source and the writer it was given, while it lasts.
    std::shared_ptr<ResponseStream> stream_;
    std::shared_ptr<StreamWriter> streamWriter_;
    bool streaming_ = false;
    /// Pieces of the open answer not yet written, and their size.
    std::deque<std::string> outgoing_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool endRequested_ = false;
};

}  // namespace tessaly
