#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http-request.h"

namespace tessaly {

/// Reads a request body in the chunked transfer coding as its bytes arrive:
/// chunk-size lines (extensions skipped), the chunks' data, the last chunk
/// and the trailer lines (read and dropped). The body it gives is bounded,
/// and so is every line on the way, so a peer cannot make it hold more than
/// the body it announced chunk by chunk.
class ChunkedBody {
  public:
    enum class State { more, done, fault };

    /// Longest chunk-size line (with its extensions) and longest trailer section.
    static constexpr std::size_t maxLineBytes = 4096;
    static constexpr std::size_t maxTrailerBytes = 65536;

    explicit ChunkedBody(std::size_t maxBodyBytes = HTTPRequest::maxBodyBytes)
        : maxBodyBytes_(maxBodyBytes) {}

    /// Consumes the next bytes, appending what they carry of the body to
    /// `body`. Once done, bytes after the body's end are left alone; `used`
    /// (when given) tells how many were consumed.
    State feed(std::string_view bytes, std::string& body, std::size_t* used = nullptr);

    State state() const { return state_; }
    /// Why the body can never be read (400, or 413 past the limit).
    const RequestFault& fault() const { return fault_; }

  private:
    enum class Step { size, data, dataEnd, trailer };
    State fail(int status, std::string message);
    State tooLarge();
    /// A whole chunk-size line (without its CR LF) has come.
    State sizeLine();

    const std::size_t maxBodyBytes_;
    Step step_ = Step::size;
    State state_ = State::more;
    /// The line being read, without its end.
    std::string line_;
    bool lineCR_ = false;
    /// Data bytes of the current chunk still to come.
    uint64_t remaining_ = 0;
    /// Body bytes given so far.
    std::size_t bodySize_ = 0;
    std::size_t trailerBytes_ = 0;
    RequestFault fault_;
};

}  // namespace tessaly
