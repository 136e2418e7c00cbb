#include "http/http-connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/service-error.h"
#include "core/system-memory.h"

namespace tessaly {

namespace {

constexpr std::string_view headerEnd = "\r\n\r\n";
/// After its answer a connection stays open while the peer finishes sending
/// and closes its side: as long as bytes keep coming at least this often...
constexpr std::chrono::seconds closingTime{5};
/// ...and never longer than this in all.
constexpr std::chrono::seconds longestClosingTime{30};
/// The interim answer to a client that waits before sending its body.
constexpr std::string_view continueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";
/// A body at least this large leaves freed memory behind worth handing back.
constexpr std::size_t largeBodyBytes = std::size_t{1} << 20;

/// Asks for the pages of a large buffer to come in 2 MiB pieces where the
/// system does that on request: a fresh page costs a fault on first touch,
/// and an upload of many megabytes would otherwise take thousands of them.
void preferLargePages(char* data, std::size_t size) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
    if (end > begin) {
        // Only advice: without it the buffer is merely slower to fill.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// The peer finished sending: a clean end of stream, or, over TLS, a TCP
// close without the TLS goodbye.
bool isEndOfStream(const std::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

/// Hands the pieces of an open answer to its connection's queue. Once the
/// stream has stopped it posts nothing more, so a source that writes late
/// never reaches a queue that is gone.
class ConnectionStreamWriter : public StreamWriter {
  public:
    ConnectionStreamWriter(std::weak_ptr<HTTPConnection> connection, asio::any_io_executor queue)
        : connection_(std::move(connection)), queue_(std::move(queue)) {}

    bool write(std::string bytes) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto connection = connection_.lock();
        if (ended_ || !connection) {
            return false;
        }
        asio::post(queue_, [connection, bytes = std::move(bytes)]() mutable {
            connection->queueStreamBytes(std::move(bytes));
        });
        return true;
    }

    void end() override {
        std::lock_guard<std::mutex> hold(lock_);
        auto connection = connection_.lock();
        if (ended_ || !connection) {
            return;
        }
        ended_ = true;
        asio::post(queue_, [connection] { connection->endStream(); });
    }

    /// The connection has ended: nothing is posted from now on.
    void cutOff() {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
    }

  private:
    std::mutex lock_;
    std::weak_ptr<HTTPConnection> connection_;
    asio::any_io_executor queue_;
    bool ended_ = false;
};

}  // namespace

HTTPConnection::HTTPConnection(asio::ip::tcp::socket socket,
                               std::shared_ptr<asio::ssl::context> tlsContext, const Router& router,
                               WorkerPool& handlers, std::weak_ptr<void> serverAlive,
                               ConnectionLimits limits)
    : socket_(std::move(socket)),
      tlsContext_(std::move(tlsContext)),
      router_(router),
      handlers_(handlers),
      serverAlive_(std::move(serverAlive)),
      chunk_(new char[maxReadBytes]),
      closeTimer_(socket_.get_executor()),
      limits_(limits),
      readTimer_(socket_.get_executor()) {
    if (tlsContext_) {
        tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *tlsContext_);
    }
}

void HTTPConnection::start() {
    // The handshake and the whole header section within one period: a peer
    // that sends nothing, or a byte now and then, is not kept for ever.
    armReadTimer();
    if (!tls_) {
        receive();
        return;
    }
    tls_->async_handshake(asio::ssl::stream_base::server,
                          [self = shared_from_this()](const std::error_code& error) {
                              // A failed handshake leaves no channel to answer on.
                              if (error || self->serverAlive_.expired()) {
                                  self->close();
                                  return;
                              }
                              self->receive();
                          });
}

void HTTPConnection::armReadTimer() {
    readTimer_.expires_after(limits_.readTimeout);
    readTimer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error && !self->dispatched_) {
            self->close();
        }
    });
}

void HTTPConnection::receive() {
    auto done = [self = shared_from_this()](const std::error_code& error, std::size_t count) {
        self->received(error, count);
    };
    // The rest of an announced body is read straight into its place.
    const auto into =
        receivingBody_ && !chunks_ ? bodyWindow() : asio::buffer(chunk_.get(), maxReadBytes);
    if (tls_) {
        tls_->async_read_some(into, std::move(done));
    } else {
        socket_.async_read_some(into, std::move(done));
    }
}

asio::mutable_buffer HTTPConnection::bodyWindow() {
    if (bodyReceived_ == body_.size()) {
        // Room for one more read at first, then as much again as has come:
        // a peer that announces megabytes and sends a byte now and then
        // holds a few kilobytes, while a real upload is copied a few times
        // at most on its way up.
        const auto announced = static_cast<std::size_t>(head_->contentLength);
        const std::size_t step = std::max(maxReadBytes, bodyReceived_);
        const std::size_t size = std::min(announced, bodyReceived_ + step);
        body_.resize(size);
        if (size >= largeBodyBytes) {
            preferLargePages(body_.data(), size);
        }
    }
    return asio::buffer(body_.data() + bodyReceived_, body_.size() - bodyReceived_);
}

bool HTTPConnection::headerSectionEnded() {
    auto found = buffer_.find(headerEnd, headerSearchFrom_);
    if (found == std::string::npos) {
        headerSearchFrom_ =
            buffer_.size() >= headerEnd.size() ? buffer_.size() - (headerEnd.size() - 1) : 0;
        return false;
    }
    headerSearchFrom_ = found;
    return true;
}

void HTTPConnection::refuse(const RequestFault& fault) {
    sendData(*this, HTTPResponse::plainError(fault.status, fault.message));
}

void HTTPConnection::received(const std::error_code& error, std::size_t count) {
    if (serverAlive_.expired()) {
        close();
        return;
    }
    bool finished = isEndOfStream(error);
    if (error && !finished) {
        if (error != asio::error::operation_aborted) {
            sendData(*this, HTTPResponse::error(
                                ServiceError::internalError("receive failed: " + error.message())));
        } else {
            close();
        }
        return;
    }
    if (chunks_) {
        if (!takeChunks(std::string_view(chunk_.get(), count))) {
            return;
        }
    } else if (receivingBody_) {
        bodyReceived_ += count;
    } else {
        buffer_.append(chunk_.get(), count);
    }
    if (count > 0) {
        lastActivity_ = std::chrono::steady_clock::now();
        // Once the header is in, each piece of the body earns another period.
        if (headChecked_) {
            armReadTimer();
        }
    }

    if (!headChecked_) {
        if (headerSectionEnded()) {
            headChecked_ = true;
            armReadTimer();
            HeadReading reading = HTTPRequestHead::read(buffer_);
            if (reading.fault) {
                refuse(*reading.fault);
                return;
            }
            head_ = std::move(reading.head);
            if (head_ && !admitBody(finished)) {
                return;
            }
        } else {
            // A head that can no longer be HTTP is answered now, not at the time-out.
            auto fault = screen_.feed(std::string_view(buffer_).substr(screened_));
            screened_ = buffer_.size();
            if (fault) {
                refuse(*fault);
                return;
            }
        }
    }
    if (head_ && bodyComplete()) {
        dispatch();
        return;
    }
    if (finished) {
        sendData(*this, HTTPResponse::error(ServiceError::badRequest("incomplete HTTP request")));
        return;
    }
    receive();
}

bool HTTPConnection::takeChunks(std::string_view bytes) {
    if (chunks_->feed(bytes, body_) == ChunkedBody::State::fault) {
        refuse(chunks_->fault());
        return false;
    }
    return true;
}

bool HTTPConnection::admitBody(bool finished) {
    if (head_->chunked) {
        chunks_.emplace(maxRequestBytes);
        receivingBody_ = true;
        const std::string arrived = buffer_.substr(head_->bodyStart);
        buffer_ = std::string();
        if (!takeChunks(arrived)) {
            return false;
        }
    } else if (head_->contentLength > maxRequestBytes) {
        refuse(RequestFault{413, "request too large: the body may be at most " +
                                     std::to_string(maxRequestBytes) + " bytes"});
        return false;
    } else if (!bodyComplete()) {
        // What has come of the body moves to its own buffer; bodyWindow()
        // makes room for the rest as it arrives.
        body_ = buffer_.substr(head_->bodyStart);
        bodyReceived_ = body_.size();
        receivingBody_ = true;
        buffer_ = std::string();
    }
    if (bodyComplete() || finished || !head_->expectsContinue()) {
        return true;
    }
    auto sent = [self = shared_from_this()](const std::error_code& error, std::size_t) {
        if (error || self->serverAlive_.expired()) {
            self->close();
            return;
        }
        self->receive();
    };
    if (tls_) {
        asio::async_write(*tls_, asio::buffer(continueAnswer), std::move(sent));
    } else {
        asio::async_write(socket_, asio::buffer(continueAnswer), std::move(sent));
    }
    return false;
}

bool HTTPConnection::bodyComplete() const {
    if (chunks_) {
        return chunks_->state() == ChunkedBody::State::done;
    }
    if (receivingBody_) {
        return bodyReceived_ == head_->contentLength;
    }
    return head_->contentLength <= buffer_.size() - head_->bodyStart;
}

void HTTPConnection::dispatch() {
    dispatched_ = true;
    readTimer_.cancel();
    // The header section was parsed when it ended; only the body is taken now.
    std::optional<HTTPRequest> parsed;
    if (receivingBody_) {
        parsed = std::move(head_->request);
        body_.resize(chunks_ ? body_.size() : bodyReceived_);
        parsed->body = std::move(body_);
        receivingBody_ = false;
        chunks_.reset();
    } else {
        parsed = std::move(*head_).takeBody(buffer_);
    }
    head_.reset();
    buffer_ = std::string();
    headOnly_ = parsed->method == "HEAD";
    if (router_.answersByItself(*parsed)) {
        // Nothing there can wait: answered even while every handler is busy.
        respond(router_.route(*parsed));
        return;
    }
    auto request = std::make_shared<HTTPRequest>(std::move(*parsed));
    handlers_.post([self = shared_from_this(), request]() mutable {
        const bool large = request->body.size() >= largeBodyBytes;
        HTTPResponse response = self->router_.route(*request);
        request.reset();
        asio::post(self->socket_.get_executor(), [self, response = std::move(response)] {
            if (self->serverAlive_.expired()) {
                if (response.stream) {
                    response.stream->stop();
                }
                self->close();
                return;
            }
            self->respond(response);
        });
        if (large) {
            SystemMemory::returnFreeMemory();
        }
    });
}

void HTTPConnection::respond(const HTTPResponse& response) {
    if (headOnly_) {
        // The head the GET would get: the same status, type and length, and
        // no body; a stream's source is stopped before it writes.
        if (response.stream) {
            response.stream->stop();
            sendAndClose(streamHeadBytes(response));
            return;
        }
        std::string bytes = responseBytes(response);
        bytes.resize(bytes.size() - response.body.size());
        sendAndClose(std::move(bytes));
        return;
    }
    if (response.stream) {
        openStream(response);
    } else {
        sendData(*this, response);
    }
}

void HTTPConnection::openStream(const HTTPResponse& response) {
    // The read time-out was cancelled with the dispatch: a stream may stay
    // quiet for as long as it lasts.
    dispatched_ = true;
    if (closed_) {
        response.stream->stop();
        return;
    }
    streaming_ = true;
    stream_ = response.stream;
    streamWriter_ =
        std::make_shared<ConnectionStreamWriter>(weak_from_this(), socket_.get_executor());
    queueStreamBytes(streamHeadBytes(response));
    watchPeer();
    stream_->start(streamWriter_);
}

void HTTPConnection::queueStreamBytes(std::string bytes) {
    if (closed_ || endRequested_) {
        return;
    }
    queuedBytes_ += bytes.size();
    if (queuedBytes_ > maxQueuedStreamBytes) {
        close();
        return;
    }
    outgoing_.push_back(std::move(bytes));
    sendQueued();
}

void HTTPConnection::endStream() {
    endRequested_ = true;
    sendQueued();
}

void HTTPConnection::sendQueued() {
    if (writing_ || closed_) {
        return;
    }
    if (outgoing_.empty()) {
        if (endRequested_) {
            // The read that watches the peer must end before the goodbye's
            // own reads start; its completion finishes the answer.
            std::error_code ignored;
            socket_.cancel(ignored);
        }
        return;
    }
    writing_ = true;
    auto data = std::make_shared<std::string>(std::move(outgoing_.front()));
    outgoing_.pop_front();
    auto sent = [self = shared_from_this(), data](const std::error_code& error, std::size_t) {
        self->writing_ = false;
        self->queuedBytes_ -= data->size();
        if (error) {
            self->close();
            return;
        }
        self->sendQueued();
    };
    if (tls_) {
        asio::async_write(*tls_, asio::buffer(*data), std::move(sent));
    } else {
        asio::async_write(socket_, asio::buffer(*data), std::move(sent));
    }
}

void HTTPConnection::watchPeer() {
    auto done = [self = shared_from_this()](const std::error_code& error, std::size_t) {
        if (self->closed_) {
            return;
        }
        if (error == asio::error::operation_aborted && self->endRequested_) {
            self->stopStream();
            self->finishSending();
            return;
        }
        if (error || self->serverAlive_.expired()) {
            // The peer left (an event source closed, a tab went away).
            self->close();
            return;
        }
        // Whatever a client sends on an open answer means nothing.
        self->watchPeer();
    };
    if (tls_) {
        tls_->async_read_some(asio::buffer(chunk_.get(), maxReadBytes), std::move(done));
    } else {
        socket_.async_read_some(asio::buffer(chunk_.get(), maxReadBytes), std::move(done));
    }
}

void HTTPConnection::stopStream() {
    if (!stream_) {
        return;
    }
    static_cast<ConnectionStreamWriter&>(*streamWriter_).cutOff();
    auto stream = std::move(stream_);
    stream->stop();
}

void HTTPConnection::sendAndClose(std::string bytes) {
    // An answer (an error included) ends the wait for the request.
    dispatched_ = true;
    readTimer_.cancel();
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto sent = [self = shared_from_this(), data](const std::error_code&, std::size_t) {
        self->finishSending();
    };
    // The answer and the end of the stream after it leave together, in as
    // few segments as they fit.
    holdPartialSegments(true);
    if (tls_) {
        asio::async_write(*tls_, asio::buffer(*data), std::move(sent));
    } else {
        asio::async_write(socket_, asio::buffer(*data), std::move(sent));
    }
}

void HTTPConnection::finishSending() {
    // The end of the stream is marked at once (the TLS goodbye, then the TCP
    // half-close); a peer that takes too long over the rest is cut off.
    closeDeadline_ = std::chrono::steady_clock::now() + longestClosingTime;
    armCloseTimer();
    if (!tls_) {
        drainUntilPeerCloses(true);
        holdPartialSegments(false);
        return;
    }
    // The goodbye goes out first; waiting for the peer's fails as soon as it
    // sends anything else, which is fine: the rest is drained below.
    tls_->async_shutdown(
        [self = shared_from_this()](const std::error_code&) { self->drainUntilPeerCloses(true); });
    // The goodbye has been handed to the socket by now: out it goes with the answer.
    holdPartialSegments(false);
}

void HTTPConnection::armCloseTimer() {
    closeTimer_.expires_at(
        std::min(std::chrono::steady_clock::now() + closingTime, closeDeadline_));
    closeTimer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error) {
            self->close();
        }
    });
}

void HTTPConnection::holdPartialSegments(bool hold) {
#if defined(TCP_CORK)
    // A boolean option at the TCP level, in the form asio sets options.
    struct Cork {
        int value;
        int level(const asio::ip::tcp&) const { return IPPROTO_TCP; }
        int name(const asio::ip::tcp&) const { return TCP_CORK; }
        const int* data(const asio::ip::tcp&) const { return &value; }
        std::size_t size(const asio::ip::tcp&) const { return sizeof value; }
    };
    std::error_code ignored;
    socket_.set_option(Cork{hold ? 1 : 0}, ignored);
#else
    (void)hold;
#endif
}

void HTTPConnection::drainUntilPeerCloses(bool first) {
    if (closed_) {
        return;
    }
    if (first) {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        sendShutDown_ = true;
    }
    // Closing with unread bytes would reset the connection, and the peer
    // could lose the answer it has not read yet (a client still sending a
    // refused request, for one). So what it still sends is read and dropped,
    // and each piece earns it more time.
    socket_.async_read_some(asio::buffer(chunk_.get(), maxReadBytes),
                            [self = shared_from_this()](const std::error_code& error, std::size_t) {
                                if (error) {
                                    self->close();
                                } else {
                                    self->armCloseTimer();
                                    self->drainUntilPeerCloses(false);
                                }
                            });
}

void HTTPConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    stopStream();
    closeTimer_.cancel();
    readTimer_.cancel();
    std::error_code ignored;
    // After an answer our FIN is out already and closing ends the rest; a
    // second shutdown would only cost every connection a failing call.
    if (!sendShutDown_) {
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    socket_.close(ignored);
}

}  // namespace tessaly
