/*
 * Decodes a chunked request body as it arrives. feed walks the input through the steps size, data,
 * dataEnd and trailer: it gathers line bytes into line_ and copies chunk data straight into the
 * caller's body. A CR must be followed by LF, and the finished line is then handled by step:
 * sizeLine reads the hex size, the CR LF after a chunk's data returns to size, and an empty
 * trailer line ends the body. Every fault goes through fail, which leaves state_ at fault, so
 * later feeds consume nothing.
 */
#include "http/chunked-body.h"

#include <algorithm>

namespace tessaly {

namespace {

// Gives the value 0 to 15 of one hex digit, or -1 for any other character, which sizeLine treats
// as malformed.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr std::string_view invalidChunk = "malformed request: invalid chunked body";

}  // namespace

ChunkedBody::State ChunkedBody::fail(int status, std::string message) {
    state_ = State::fault;
    fault_ = RequestFault{status, std::move(message)};
    return state_;
}

ChunkedBody::State ChunkedBody::sizeLine() {
    // chunk-size [; extensions]: the extensions mean nothing here.
    const std::string_view line(line_);
    // Only the part before the first ';', tab or space is the size; for "1a;x=y" that is 2 digits.
    // More than 16 hex digits could overflow 64 bits.
    const std::size_t digits = std::min(line.find_first_of(";\t "), line.size());
    if (digits == 0 || digits > 16) {
        return fail(400, std::string(invalidChunk));
    }
    uint64_t size = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = hexValue(line[i]);
        if (value < 0) {
            return fail(400, std::string(invalidChunk));
        }
        // For "1a" this gives 1 * 16 + 10 = 26.
        size = size * 16 + static_cast<uint64_t>(value);
    }
    // A chunk announced past the limit is refused before its data comes.
    if (size > maxBodyBytes_ - bodySize_) {
        return tooLarge();
    }
    remaining_ = size;
    // A size of zero is the last chunk, and trailer lines follow it.
    step_ = size == 0 ? Step::trailer : Step::data;
    return state_;
}

ChunkedBody::State ChunkedBody::tooLarge() {
    return fail(413, "request too large: the body may be at most " + std::to_string(maxBodyBytes_) +
                         " bytes");
}

ChunkedBody::State ChunkedBody::feed(std::string_view bytes, std::string& body, std::size_t* used) {
    std::size_t at = 0;
    while (at < bytes.size() && state_ == State::more) {
        if (step_ == Step::data) {
            // take is at most bytes.size() - at, so narrowing it back to size_t keeps its value.
            const std::size_t take =
                static_cast<std::size_t>(std::min<uint64_t>(remaining_, bytes.size() - at));
            body.append(bytes.substr(at, take));
            bodySize_ += take;
            at += take;
            remaining_ -= take;
            if (remaining_ == 0) {
                step_ = Step::dataEnd;
            }
            continue;
        }
        // Lines: a chunk-size line, the CR LF after a chunk's data, trailer lines.
        const char c = bytes[at++];
        if (lineCR_) {
            if (c != '\n') {
                fail(400, std::string(invalidChunk));
                break;
            }
            lineCR_ = false;
            if (step_ == Step::size) {
                // A bad size line sets state_ to fault, which ends the loop at its next check.
                sizeLine();
            } else if (step_ == Step::dataEnd) {
                step_ = Step::size;
            } else if (line_.empty()) {
                // The empty line that ends the trailer section.
                state_ = State::done;
            }
            line_.clear();
            continue;
        }
        if (c == '\r') {
            lineCR_ = true;
            continue;
        }
        // A chunk's data ends with CR LF and nothing else; lines hold no controls.
        if (step_ == Step::dataEnd || c == '\n' ||
            (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
            fail(400, std::string(invalidChunk));
            break;
        }
        // trailerBytes_ counts over all trailer lines, so it bounds the whole section rather than
        // each line.
        if (step_ == Step::trailer && ++trailerBytes_ > maxTrailerBytes) {
            fail(400, "malformed request: chunked trailer section too long");
            break;
        }
        if (step_ != Step::trailer) {
            if (line_.size() >= maxLineBytes) {
                fail(400, std::string(invalidChunk));
                break;
            }
            line_.push_back(c);
        } else {
            // Only whether a trailer line is empty matters.
            line_.assign(1, c);
        }
    }
    // After done, `at` marks where the bytes that follow the body begin.
    if (used != nullptr) {
        *used = at;
    }
    return state_;
}

}  // namespace tessaly
