#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

/// Why the bytes of a request can never be served, as the answer says it.
struct RequestFault {
    /// 400, or 413/431 for a request too large, 501 for an unknown transfer coding.
    int status = 400;
    std::string message;
};

/// One parsed HTTP/1.x request: request line, headers, a Content-Length or
/// chunked body and the query of the target.
struct HTTPRequest {
    /// Largest body served, announced or chunked; past it the answer is 413.
    static constexpr std::size_t maxBodyBytes = 26214400;

    std::string method;
    /// Percent-decoded path of the target, without its query.
    std::string path;
    std::map<std::string, std::string> query;
    /// Lower-cased, trimmed names; trimmed values; the last line of a name wins.
    std::map<std::string, std::string> headers;
    std::string body;

    /// The request held by `data`, or nothing while `data` does not hold a
    /// complete request (or never can). Never throws.
    static std::optional<HTTPRequest> parse(std::string_view data);
    /// As parse(), but a complete request takes `buffer` over as its body
    /// instead of copying it (a large upload then lives in one buffer);
    /// `buffer` is left empty then, and untouched otherwise.
    static std::optional<HTTPRequest> parseTakingBuffer(std::string& buffer);

    /// true for "true", "1", "yes" in any case; false for any other non-empty
    /// value; nothing when the parameter is absent or empty.
    std::optional<bool> queryBool(const std::string& name) const;
    /// The non-empty value of the parameter; throws ServiceError::badRequest otherwise.
    std::string requiredQuery(const std::string& name) const;
    /// The header value for a lower-case name, if present.
    std::optional<std::string> header(const std::string& lowerCaseName) const;
};

struct HTTPRequestHead;

/// What the bytes of a header section say, as far as they have come.
struct HeadReading;

/// The header section of a request whose body may still be arriving.
struct HTTPRequestHead {
    /// Largest header section (request line and header lines) read; past it
    /// the answer is 431.
    static constexpr std::size_t maxBytes = std::size_t{1} << 20;

    /// Everything but the body.
    HTTPRequest request;
    /// Where the body starts in the bytes parsed.
    std::size_t bodyStart = 0;
    /// The announced body length (0 when absent, unparsable or negative).
    uint64_t contentLength = 0;
    /// The body comes in the chunked transfer coding (see ChunkedBody);
    /// contentLength is 0 then.
    bool chunked = false;
    /// The request line's third word, normally the protocol version.
    std::string version;

    /// The header section at the start of `data`; nothing while it has not
    /// ended or when it can never be served (see read()). Never throws.
    static std::optional<HTTPRequestHead> parse(std::string_view data);
    /// The header section at the start of `data`, judged: the head once it
    /// has ended and can be served; the fault once it can never be (not an
    /// HTTP request line, not UTF-8, more than one Host or Content-Length, a
    /// target naming a host, a transfer coding other than chunked, too
    /// large); neither while more must come. Never throws.
    static HeadReading read(std::string_view data);
    /// How many header sections parse() has been asked to read in this
    /// process: a connection reads each request's once, however its bytes arrive.
    static uint64_t parseCount();

    /// The whole request, its body taken over from `buffer` (the bytes this
    /// head was parsed from, the body complete); `buffer` is left empty.
    HTTPRequest takeBody(std::string& buffer) &&;

    /// Whether the client waits for "100 Continue" before it sends the body:
    /// it asked with "Expect: 100-continue" and speaks HTTP/1.1 or later.
    bool expectsContinue() const;
};

struct HeadReading {
    std::optional<HTTPRequestHead> head;
    std::optional<RequestFault> fault;
};

/// Looks at the bytes of a header section as they arrive, each byte once, and
/// tells as soon as they can no longer begin a request that read() would
/// serve: a request line holding a control character, a method that is not a
/// token or fewer than two words, bytes that are not UTF-8, or a section past
/// HTTPRequestHead::maxBytes. A peer that sends no HTTP at all is then
/// answered at once instead of at the read time-out.
class RequestHeadScreen {
  public:
    /// The next bytes of the header section (none past its end); the fault
    /// once there is one.
    std::optional<RequestFault> feed(std::string_view more);

  private:
    std::optional<RequestFault> fault(std::string message);

    std::size_t seen_ = 0;
    bool inRequestLine_ = true;
    /// Within the request line: the method has begun, has ended, how many
    /// words so far, whether the last byte was a blank or a CR.
    bool methodBegun_ = false;
    bool methodEnded_ = false;
    int words_ = 0;
    bool afterBlank_ = true;
    bool afterCR_ = false;
    /// UTF-8: continuation bytes still owed, and the range the next one must fall in.
    int owed_ = 0;
    unsigned char nextLow_ = 0x80;
    unsigned char nextHigh_ = 0xBF;
    std::optional<RequestFault> fault_;
};

}  // namespace tessaly
