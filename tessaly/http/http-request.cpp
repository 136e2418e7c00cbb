/*
 * Turns the raw bytes of an HTTP/1.x request into an HTTPRequest: read() judges the header section
 * (request line, UTF-8, headers, target), and parse() and parseTakingBuffer() then wait until the
 * Content-Length or chunked body is complete. While the header section has not yet ended, read()
 * runs a fresh RequestHeadScreen over the bytes so far, so a request that can never be served is
 * refused early. RequestHeadScreen can also be fed byte runs as they arrive; its state persists
 * between calls, and once it has a fault it returns that fault on every later call. A process-wide
 * counter records each call to read().
 */
#include "http/http-request.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/service-error.h"
#include "http/chunked-body.h"
#include "http/json-value.h"
#include "text/text.h"

namespace tessaly {

namespace {

// The empty line that ends the header section; its 4 bytes are allowed on top of maxBytes.
constexpr std::string_view headerEnd = "\r\n\r\n";

// Relaxed ordering is enough because only the count itself is ever read, through parseCount().
std::atomic<uint64_t> headParses{0};

// The request line's words, at most three; the third keeps its inner blanks.
std::vector<std::string_view> requestLineWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t position = 0;
    // Splits at runs of blanks only until two words are found, so the rest becomes one word: "GET
    // /a b HTTP/1.1" gives "GET", "/a" and "b HTTP/1.1".
    while (position < line.size() && words.size() < 2) {
        auto start = line.find_first_not_of(' ', position);
        // A line of blanks only ends with fewer than two words, which the caller refuses.
        if (start == std::string_view::npos) {
            return words;
        }
        auto end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        position = end == std::string_view::npos ? line.size() : end;
    }
    auto rest = line.find_first_not_of(' ', position);
    if (rest != std::string_view::npos) {
        words.push_back(line.substr(rest));
    }
    return words;
}

// A non-negative body length; an unparsable or negative value counts as 0.
uint64_t announcedLength(const std::map<std::string, std::string>& headers) {
    auto it = headers.find("content-length");
    if (it == headers.end()) {
        return 0;
    }
    auto value = JSONValue::parseDecimalInteger(it->second);
    // A missing, unparsable or negative value gives 0, so the request is read as having no body.
    if (!value || *value < 0) {
        return 0;
    }
    return static_cast<uint64_t>(*value);
}

std::string percentDecoded(std::string_view text) {
    std::string buffer(text);
    // Plus signs stay as they are and line breaks are left untouched; the call returns the new end
    // of the decoded text, which is never longer, so the resize only shrinks the buffer.
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return buffer;
}

bool isURIReference(std::string_view target) {
    UriUriA uri;
    const char* errorPosition = nullptr;
    // Given both ends of the view, so the target needs no terminating NUL; the parsed members are
    // freed only on success.
    int status =
        uriParseSingleUriExA(&uri, target.data(), target.data() + target.size(), &errorPosition);
    if (status == URI_SUCCESS) {
        uriFreeUriMembersA(&uri);
    }
    return status == URI_SUCCESS;
}

// Path and query of a valid URI reference, split as RFC 3986 (appendix B)
// splits any reference: [scheme ":"] ["//" authority] path ["?" query] ["#" fragment].
void splitReference(std::string_view target, std::string_view& path,
                    std::optional<std::string_view>& query) {
    std::string_view rest = target;
    auto schemeEnd = rest.find_first_of(":/?#");
    // A scheme counts only if ':' comes before any '/', '?' or '#' and is not the first character:
    // "/p:q?x" keeps the path "/p:q".
    if (schemeEnd != std::string_view::npos && schemeEnd > 0 && rest[schemeEnd] == ':') {
        rest.remove_prefix(schemeEnd + 1);
    }
    if (rest.substr(0, 2) == "//") {
        // The authority runs to the next '/', '?' or '#', or to the end, which leaves an empty
        // path.
        auto authorityEnd = rest.find_first_of("/?#", 2);
        rest.remove_prefix(authorityEnd == std::string_view::npos ? rest.size() : authorityEnd);
    }
    auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) {
        rest = rest.substr(0, fragment);
    }
    auto question = rest.find('?');
    path = rest.substr(0, question);
    if (question != std::string_view::npos) {
        // "/a?" gives a present but empty query, which the caller skips.
        query = rest.substr(question + 1);
    }
}

std::map<std::string, std::string> queryItems(std::string_view query) {
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    for (;;) {
        // Splits on '&'; a piece without '=' gets an empty value and a repeated name keeps its
        // last value: "a=1&b&a=2" gives a="2", b="".
        auto end = query.find('&', start);
        std::string_view item =
            query.substr(start, end == std::string_view::npos ? end : end - start);
        auto equals = item.find('=');
        std::string name = percentDecoded(item.substr(0, equals));
        std::string value =
            equals == std::string_view::npos ? "" : percentDecoded(item.substr(equals + 1));
        items[std::move(name)] = std::move(value);
        if (end == std::string_view::npos) {
            return items;
        }
        start = end + 1;
    }
}

// The path of a target that is not a valid URI reference: its first
// non-empty piece between question marks, taken raw; the whole target when
// it has none.
std::string rawPath(std::string_view target) {
    auto start = target.find_first_not_of('?');
    if (start == std::string_view::npos) {
        return std::string(target);
    }
    auto end = target.find('?', start);
    return std::string(target.substr(start, end == std::string_view::npos ? end : end - start));
}

// The characters of a token (a method, a header name).
bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isControl(char c) {
    // Covers the C0 range, tab included, and DEL.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// Whether the target names a scheme or a host ("http://other/x", "//other/x",
// "mailto:x"): only a path (or "*") addresses this service, whatever Host says.
bool namesAHost(std::string_view target) {
    if (target.starts_with("//")) {
        return true;
    }
    auto schemeEnd = target.find_first_of(":/?#");
    // The scheme must be a letter followed by letters, digits, '+', '-' or '.': "mailto:x" names a
    // host, while "1a:b" and "/a:b" do not.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0 || target[schemeEnd] != ':') {
        return false;
    }
    const char first = target[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
        return false;
    }
    return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(schemeEnd),
                       [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                       });
}

HeadReading faulty(int status, std::string message) {
    return HeadReading{std::nullopt, RequestFault{status, std::move(message)}};
}

constexpr std::string_view notARequestLine = "malformed request: not an HTTP request line";
constexpr std::string_view notUTF8 = "malformed request: the header section is not UTF-8";

std::string headTooLarge() {
    return "request too large: the header section may be at most " +
           std::to_string(HTTPRequestHead::maxBytes) + " bytes";
}

}  // namespace

std::optional<RequestFault> RequestHeadScreen::fault(std::string message) {
    // Stored, so every later feed() returns the same fault.
    fault_ = RequestFault{400, std::move(message)};
    return fault_;
}

std::optional<RequestFault> RequestHeadScreen::feed(std::string_view more) {
    if (fault_) {
        return fault_;
    }
    for (char c : more) {
        const auto byte = static_cast<unsigned char>(c);
        // With maxBytes at 1048576, the 1048581st byte is the first one refused.
        if (++seen_ > HTTPRequestHead::maxBytes + headerEnd.size()) {
            fault_ = RequestFault{431, headTooLarge()};
            return fault_;
        }
        // UTF-8, as UnicodeText::isValidUTF8 reads it: no overlong forms,
        // no surrogates, nothing past U+10FFFF.
        if (owed_ > 0) {
            // After the lead byte's own range, every further continuation byte must lie in
            // 0x80–0xBF.
            if (byte < nextLow_ || byte > nextHigh_) {
                return fault(std::string(notUTF8));
            }
            --owed_;
            nextLow_ = 0x80;
            nextHigh_ = 0xBF;
        } else if (byte >= 0x80) {
            if (byte >= 0xC2 && byte <= 0xDF) {
                owed_ = 1;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                owed_ = 2;
                // 0xE0 needs 0xA0 or more (no overlong form), and 0xED allows at most 0x9F (no
                // surrogates).
                nextLow_ = byte == 0xE0 ? 0xA0 : 0x80;
                nextHigh_ = byte == 0xED ? 0x9F : 0xBF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                owed_ = 3;
                // 0xF0 needs 0x90 or more (no overlong form), and 0xF4 allows at most 0x8F
                // (nothing past U+10FFFF).
                nextLow_ = byte == 0xF0 ? 0x90 : 0x80;
                nextHigh_ = byte == 0xF4 ? 0x8F : 0xBF;
            } else {
                return fault(std::string(notUTF8));
            }
        }
        // After the request line, only UTF-8 validity and the size limit are checked.
        if (!inRequestLine_) {
            continue;
        }
        if (afterCR_) {
            // The CR must be followed directly by LF, and at least two words must have begun.
            if (c != '\n' || words_ < 2) {
                return fault(std::string(notARequestLine));
            }
            inRequestLine_ = false;
            continue;
        }
        if (c == '\r') {
            afterCR_ = true;
            continue;
        }
        if (isControl(c)) {
            return fault(std::string(notARequestLine));
        }
        if (c == ' ') {
            // Leading blanks do not end the method, because it has not begun yet.
            if (methodBegun_) {
                methodEnded_ = true;
            }
            afterBlank_ = true;
            continue;
        }
        // afterBlank_ starts out true, so the first character of each word raises the count, and
        // the first word makes it 1.
        if (afterBlank_) {
            ++words_;
            afterBlank_ = false;
        }
        // Only method characters must be token characters; later words may hold any non-control
        // byte.
        if (!methodEnded_) {
            methodBegun_ = true;
            if (!isTokenCharacter(c)) {
                return fault(std::string(notARequestLine));
            }
        }
    }
    return std::nullopt;
}

uint64_t HTTPRequestHead::parseCount() {
    return headParses.load(std::memory_order_relaxed);
}

std::optional<HTTPRequestHead> HTTPRequestHead::parse(std::string_view data) {
    return read(data).head;
}

HeadReading HTTPRequestHead::read(std::string_view data) {
    // Counted on every call, including calls made while the head is still incomplete.
    headParses.fetch_add(1, std::memory_order_relaxed);
    auto end = data.find(headerEnd);
    if (end == std::string_view::npos || end > maxBytes) {
        // What has come so far may already never be served.
        RequestHeadScreen screen;
        auto fault =
            screen.feed(data.substr(0, std::min(data.size(), maxBytes + headerEnd.size() + 1)));
        // The head has ended but is too long, even though its bytes are otherwise acceptable.
        if (!fault && end != std::string_view::npos) {
            fault = RequestFault{431, headTooLarge()};
        }
        return HeadReading{std::nullopt, fault};
    }
    std::string_view head = data.substr(0, end);
    if (!UnicodeText::isValidUTF8(head)) {
        return faulty(400, std::string(notUTF8));
    }

    // A head's lines end with CR LF alone; a bare CR or LF stays inside its line.
    auto lines = split(head, "\r\n");
    const std::string_view requestLine = lines.front();
    auto words = requestLineWords(requestLine);
    // Applies the same rules as the screen, now to the complete line.
    if (words.size() < 2 || std::any_of(requestLine.begin(), requestLine.end(), isControl) ||
        !std::all_of(words[0].begin(), words[0].end(), isTokenCharacter)) {
        return faulty(400, std::string(notARequestLine));
    }

    HTTPRequestHead parsed;
    parsed.bodyStart = end + headerEnd.size();
    if (words.size() > 2) {
        parsed.version = std::string(words[2]);
    }
    HTTPRequest& request = parsed.request;
    request.method = std::string(words[0]);
    // Names that must come once: a second Host could name another service
    // than the one checked, a second length another body.
    int hosts = 0, lengths = 0, codings = 0;
    std::string transferCodings;
    // Lines without a colon are skipped without a fault.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string name = asciiLowercased(trimmed(lines[i].substr(0, colon)));
        std::string value = trimmed(lines[i].substr(colon + 1));
        if (name == "host") {
            ++hosts;
        } else if (name == "content-length") {
            // "3, 3" is how two length lines read once joined.
            lengths += value.find(',') == std::string::npos ? 1 : 2;
        } else if (name == "transfer-encoding") {
            ++codings;
            // All Transfer-Encoding lines are joined, so they are judged as one list even though
            // the map keeps only the last line.
            transferCodings += (transferCodings.empty() ? "" : ",") + value;
        }
        request.headers[std::move(name)] = std::move(value);
    }
    if (hosts > 1) {
        return faulty(400, "malformed request: more than one Host header");
    }
    if (lengths > 1) {
        return faulty(400, "malformed request: more than one Content-Length");
    }
    if (codings > 0) {
        if (lengths > 0) {
            return faulty(400, "malformed request: both Transfer-Encoding and Content-Length");
        }
        int chunked = 0;
        // Empty items are skipped and other codings are refused with 501: "gzip, chunked" gives
        // 501, "chunked, chunked" gives 400, and ", chunked" is accepted.
        for (const auto& coding : split(transferCodings, ",")) {
            const std::string name = asciiLowercased(trimmed(coding));
            if (name == "chunked") {
                ++chunked;
            } else if (!name.empty()) {
                return faulty(501, "unsupported Transfer-Encoding: only chunked is accepted");
            }
        }
        if (chunked != 1) {
            return faulty(400, "malformed request: invalid Transfer-Encoding");
        }
        parsed.chunked = true;
    } else {
        // A Content-Length is read only when there is no transfer coding.
        parsed.contentLength = announcedLength(request.headers);
    }

    std::string_view target = words[1];
    // Checked before URI parsing, so an absolute URL is refused even though it is a valid
    // reference.
    if (namesAHost(target)) {
        return faulty(400, "malformed request: the request target must be a path, not a URL");
    }
    if (isURIReference(target)) {
        std::string_view path;
        std::optional<std::string_view> query;
        splitReference(target, path, query);
        request.path = percentDecoded(path);
        if (query && !query->empty()) {
            request.query = queryItems(*query);
        }
    } else {
        // A target that is not a valid reference keeps its percent escapes and gets no query.
        request.path = rawPath(target);
    }
    return HeadReading{std::move(parsed), std::nullopt};
}

bool HTTPRequestHead::expectsContinue() const {
    auto expect = request.header("expect");
    // The Expect value is compared without regard to case; an empty or missing version also gives
    // false.
    if (!expect || asciiLowercased(*expect) != "100-continue") {
        return false;
    }
    // An HTTP/1.0 client does not know the interim answer.
    return version.rfind("HTTP/", 0) == 0 && version != "HTTP/1.0" &&
           version.rfind("HTTP/0.", 0) != 0;
}

namespace {

// The request whose chunked body is complete in `data`, or nothing.
std::optional<HTTPRequest> withChunkedBody(HTTPRequestHead& head, std::string_view data) {
    // A fresh decoder is used on each call, so the body is decoded again from bodyStart each time
    // more data has arrived.
    ChunkedBody chunks;
    std::string body;
    if (chunks.feed(data.substr(head.bodyStart), body) != ChunkedBody::State::done) {
        return std::nullopt;
    }
    head.request.body = std::move(body);
    return std::move(head.request);
}

}  // namespace

std::optional<HTTPRequest> HTTPRequest::parse(std::string_view data) {
    auto head = HTTPRequestHead::parse(data);
    // For a chunked request, contentLength is 0 and withChunkedBody decides whether the body is
    // complete.
    if (head && head->chunked) {
        return withChunkedBody(*head, data);
    }
    // Compared without adding, so that a huge length cannot overflow.
    if (!head || head->contentLength > data.size() - head->bodyStart) {
        return std::nullopt;
    }
    // Bytes past the announced length stay out of the body.
    head->request.body =
        std::string(data.substr(head->bodyStart, static_cast<std::size_t>(head->contentLength)));
    return std::move(head->request);
}

std::optional<HTTPRequest> HTTPRequest::parseTakingBuffer(std::string& buffer) {
    auto head = HTTPRequestHead::parse(buffer);
    if (head && head->chunked) {
        // The decoded body is a new string, so the buffer is only cleared, and only once the body
        // is complete.
        auto request = withChunkedBody(*head, buffer);
        if (request) {
            buffer.clear();
        }
        return request;
    }
    if (!head || head->contentLength > buffer.size() - head->bodyStart) {
        return std::nullopt;
    }
    return std::move(*head).takeBody(buffer);
}

HTTPRequest HTTPRequestHead::takeBody(std::string& buffer) && {
    request.body = std::move(buffer);
    // Leaves the moved-from buffer in a known empty state, as parseTakingBuffer promises.
    buffer.clear();
    // Shifts the body to the front of its own buffer: no second copy.
    request.body.erase(0, bodyStart);
    request.body.resize(static_cast<std::size_t>(contentLength));
    return std::move(request);
}

std::optional<bool> HTTPRequest::queryBool(const std::string& name) const {
    auto it = query.find(name);
    // An empty value is treated like an absent parameter.
    if (it == query.end() || it->second.empty()) {
        return std::nullopt;
    }
    std::string value = asciiLowercased(it->second);
    // Any other value, such as "on" or "no", gives false.
    return value == "true" || value == "1" || value == "yes";
}

std::string HTTPRequest::requiredQuery(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end() || it->second.empty()) {
        throw ServiceError::badRequest("missing required query parameter: " + name);
    }
    return it->second;
}

std::optional<std::string> HTTPRequest::header(const std::string& lowerCaseName) const {
    // An exact key match, so callers must pass the lower-case name stored by read().
    auto it = headers.find(lowerCaseName);
    if (it == headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace tessaly
