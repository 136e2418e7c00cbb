#include "print/usb-device-uri.h"

#include <uriparser/Uri.h>

#include <string_view>

#include "text/text.h"

namespace tessaly::UsbDeviceURI {

namespace {

/// A parsed URI, freed with its owner.
class ParsedURI {
  public:
    // The parsed ranges point into `text`, so that string must outlive this object; ok_ records
    // success so that the destructor frees only a completed parse.
    explicit ParsedURI(const std::string& text) {
        const char* error = nullptr;
        ok_ = uriParseSingleUriA(&uri_, text.c_str(), &error) == URI_SUCCESS;
    }
    ~ParsedURI() {
        if (ok_) {
            uriFreeUriMembersA(&uri_);
        }
    }
    // Copying would let two destructors free the same members.
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;

    bool ok() const { return ok_; }
    const UriUriA& get() const { return uri_; }

  private:
    UriUriA uri_{};
    bool ok_ = false;
};

// A null bound marks a part the URI lacks, such as a missing host, and yields "".
std::string rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) {
        return "";
    }
    return std::string(range.first, range.afterLast);
}

std::string percentDecoded(std::string_view raw) {
    auto decoded = UnicodeText::removingPercentEncoding(raw);
    return decoded ? *decoded : std::string(raw);
}

}  // namespace

std::string queryValueNamed(const std::string& name, const std::string& deviceURI) {
    // Read as text rather than parsed as RFC 3986, so that a URI with a stray
    // "%" or blank still yields its serial.
    const std::size_t question = deviceURI.find('?');
    if (question == std::string::npos) {
        return "";
    }
    std::string_view query = std::string_view(deviceURI).substr(question + 1);
    query = query.substr(0, query.find('#'));
    const std::string wanted = asciiLowercased(name);
    for (const std::string_view item : split(query, "&")) {
        const std::size_t equals = item.find('=');
        if (equals != std::string_view::npos && asciiLowercased(item.substr(0, equals)) == wanted) {
            // The first matching item wins even when its value is empty; later items with the same
            // name are never read.
            return percentDecoded(item.substr(equals + 1));
        }
    }
    return "";
}

std::string usbPrinterNameFromDeviceURI(const std::string& deviceURI) {
    ParsedURI uri(deviceURI);
    if (!uri.ok()) {
        return "";
    }
    std::string host = rangeText(uri.get().hostText);
    if (!host.empty()) {
        return percentDecoded(host);
    }
    std::string last;
    for (const UriPathSegmentA* segment = uri.get().pathHead; segment != nullptr;
         segment = segment->next) {
        std::string text = rangeText(segment->text);
        if (!text.empty()) {
            last = text;
        }
    }
    return percentDecoded(last);
}

std::string modelFromDeviceURI(const std::string& deviceURI) {
    if (asciiLowercased(std::string_view(deviceURI).substr(0, 6)) != "usb://") {
        return "";
    }
    std::string_view rest = std::string_view(deviceURI).substr(6);
    rest = rest.substr(0, rest.find('?'));
    std::string_view last;
    for (const std::string_view piece : split(rest, "/")) {
        if (!piece.empty()) {
            last = piece;
        }
    }
    return percentDecoded(last);
}

}  // namespace tessaly::UsbDeviceURI
