#pragma once

#include <memory>
#include <string>

namespace tessaly {

/// Where the body of an answer that stays open goes, piece by piece. Safe to
/// use from any thread; each piece leaves in the order written.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    /// Queues `bytes` to be sent; false once the stream has ended (the piece is dropped).
    virtual bool write(std::string bytes) = 0;
    /// Sends what is queued, then ends the answer and closes the connection.
    virtual void end() = 0;
};

/// The body of an answer that stays open (Server-Sent Events): the
/// connection sends the head, then hands the source a writer. The source
/// never holds a handler thread while the stream lasts.
class ResponseStream {
  public:
    virtual ~ResponseStream() = default;
    /// The head has been queued; from now on the source writes when it has news.
    virtual void start(std::shared_ptr<StreamWriter> writer) = 0;
    /// The stream has ended (the peer left, the server stops, or end() was
    /// called); the writer refuses everything from now on. Called once.
    virtual void stop() = 0;
};

}  // namespace tessaly
