#include "print/usb-device-uri.h"

#include <uriparser/Uri.h>

#include <vector>

#include "text/text.h"

namespace tessaly::UsbDeviceURI {

namespace {

/// A parsed URI, freed with its owner.
class ParsedURI {
  public:
    explicit ParsedURI(const std::string& text) {
        const char* error = nullptr;
        ok_ = uriParseSingleUriA(&uri_, text.c_str(), &error) == URI_SUCCESS;
    }
    ~ParsedURI() {
        if (ok_) {
            uriFreeUriMembersA(&uri_);
        }
    }
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;

    bool ok() const { return ok_; }
    const UriUriA& get() const { return uri_; }

  private:
    UriUriA uri_{};
    bool ok_ = false;
};

std::string rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) {
        return "";
    }
    return std::string(range.first, range.afterLast);
}

std::string percentDecoded(const std::string& raw) {
    std::vector<char> buffer(raw.begin(), raw.end());
    buffer.push_back('\0');
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    const char* begin = buffer.data();
    std::string decoded(begin, end);
    return UnicodeText::isValidUTF8(decoded) ? decoded : raw;
}

}  // namespace

std::string queryValueNamed(const std::string& name, const std::string& deviceURI) {
    ParsedURI uri(deviceURI);
    if (!uri.ok() || uri.get().query.first == nullptr) {
        return "";
    }
    UriQueryListA* items = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExA(&items, &count, uri.get().query.first, uri.get().query.afterLast,
                                 URI_FALSE, URI_BR_DONT_TOUCH) != URI_SUCCESS) {
        return "";
    }
    std::string value;
    for (UriQueryListA* item = items; item != nullptr; item = item->next) {
        if (item->key != nullptr && name == item->key) {
            value = item->value != nullptr ? item->value : "";
            break;
        }
    }
    uriFreeQueryListA(items);
    return value;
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

}  // namespace tessaly::UsbDeviceURI
