#include "labels/print-image-request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "core/service-error.h"
#include "http/json-value.h"
#include "labels/image-canvas.h"
#include "labels/image-decoder.h"
#include "text/base64.h"
#include "text/text.h"

namespace tessaly {

namespace {

constexpr double millimetresPerInch = 25.4;
constexpr double pointsPerInch = 72.0;

double pointsFromMillimetres(double millimetres) {
    return millimetres / millimetresPerInch * pointsPerInch;
}

/// Points to printer dots, halves away from zero, at least 1. A count beyond
/// the 64-bit range (or not a number) saturates, and the canvas refuses it.
int64_t dotsFromPoints(double points, double dpi) {
    double dots = std::round(points / pointsPerInch * dpi);
    if (std::isnan(dots) || dots >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (dots < 1) {
        return 1;
    }
    return static_cast<int64_t>(dots);
}

/// Whether a width × height bitmap is one we are willing and able to allocate.
bool canvasFits(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > ImageCanvas::maxSide ||
        height > ImageCanvas::maxSide) {
        return false;
    }
    return width * height <= PrintImageRequest::maxCanvasDots;
}

std::string mimeTypeFromDataURLHeader(std::string_view header) {
    auto contains = [&](std::string_view part) {
        return header.find(part) != std::string_view::npos;
    };
    if (contains("image/jpeg") || contains("image/jpg")) {
        return "image/jpeg";
    }
    if (contains("image/png")) {
        return "image/png";
    }
    if (contains("image/tiff")) {
        return "image/tiff";
    }
    return "image/png";
}

ServiceError canvasError() {
    return ServiceError::internalError("failed to create print image canvas");
}
ServiceError undecodableError() {
    return ServiceError::badRequest("image data could not be decoded");
}
ServiceError invalidSizeError() {
    return ServiceError::badRequest("image size is invalid");
}

}  // namespace

PrintImageRequest PrintImageRequest::parse(std::string_view body) {
    // The picture's text is cut out of the body in one copy instead of
    // passing through the JSON parser a character at a time.
    JSONBody::SplitDocument split = JSONValue::parseBodyLeaving(body, "data");
    nlohmann::json& json = split.document;
    if (!json.is_object()) {
        throw ServiceError::badRequest("request body must be a JSON object");
    }

    PrintImageRequest request;
    request.printerName = *JSONValue::string(json, "printerName", true);

    std::string data;
    if (!split.left) {
        data = *JSONValue::string(json, "data", true);
    } else if (split.leftEscaped) {
        data = Base64::Text::viewing(*split.left, Base64::Escapes::json).value();
    } else {
        data = std::string(*split.left);
    }
    DecodedBase64 picture = decodeImageBase64(std::move(data));
    request.imageData = std::move(picture.bytes);
    request.fileBase64 = std::move(picture.base64);
    request.mimeType = std::move(picture.mimeType);
    request.imageSizePixels = picture.pixelSize;

    if (auto it = json.find("copies"); it != json.end()) {
        int64_t copies = JSONValue::intValue(*it, "copies");
        if (copies < 1 || copies > 999) {
            throw ServiceError::badRequest("`copies` must be between 1 and 999");
        }
        request.copies = copies;
    }
    for (auto [key, flag] :
         {std::pair{"returnJob", &request.returnJob}, std::pair{"preview", &request.preview}}) {
        if (auto it = json.find(key); it != json.end() && !it->is_null()) {
            if (!it->is_boolean()) {
                throw ServiceError::badRequest(std::string("`") + key + "` must be true or false");
            }
            *flag = it->get<bool>();
        }
    }
    // Millimetres with their fractions (a 4 x 6 in label is 101.6 x 152.4);
    // 0 or below leaves the side to the picture.
    for (auto [key, side] : {std::pair{"printWidth", &request.printWidth},
                             std::pair{"printHeight", &request.printHeight}}) {
        if (std::optional<double> millimetres = JSONValue::doubleValue(json, key)) {
            if (!std::isfinite(*millimetres) || *millimetres > maxSideMillimetres) {
                throw ServiceError::badRequest(std::string("`") + key +
                                               "` must be at most 1000 mm (0 or less: "
                                               "the picture's own size)");
            }
            *side = *millimetres;
        }
    }
    if (auto it = json.find("orientation"); it != json.end()) {
        int64_t orientation = JSONValue::intValue(*it, "orientation");
        request.orientation =
            (orientation == 90 || orientation == 180 || orientation == 270) ? orientation : 0;
    }
    return request;
}

PrintImageRequest::DecodedBase64 PrintImageRequest::decodeImageBase64(std::string text) {
    // The Unicode white-space set: a data URL pasted from a document may
    // carry a no-break space or a line separator. Any of it starts and ends
    // outside printable ASCII, so a text that starts and ends inside it (most
    // do) is not copied again.
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    if (text.empty() || !printable(text.front()) || !printable(text.back())) {
        text = trimmed(text);
    }
    std::string_view payload = text;
    std::optional<std::string> headerMimeType;
    if (payload.starts_with("data:")) {
        if (auto comma = payload.find(','); comma != std::string_view::npos) {
            headerMimeType = mimeTypeFromDataURLHeader(payload.substr(0, comma));
            payload = payload.substr(comma + 1);
        }
    }

    std::optional<std::string> bytes = Base64::decode(payload);
    if (!bytes) {
        throw ServiceError::badRequest("`data` is not valid base64");
    }
    if (bytes->empty()) {
        throw ServiceError::badRequest("image data is empty");
    }

    DecodedBase64 result;
    // Only the header is read here; the pixels are decoded when the label is rendered.
    if (auto dimensions = ImageDecoder::readDimensions(*bytes)) {
        result.pixelSize = PixelSize{static_cast<double>(dimensions->width),
                                     static_cast<double>(dimensions->height)};
    }
    result.mimeType = headerMimeType ? *headerMimeType : inferImageMimeType(*bytes);
    // The header goes by moving the text down, not by copying it.
    text.erase(0, static_cast<std::size_t>(payload.data() - text.data()));
    result.base64 = std::move(text);
    result.bytes = std::move(*bytes);
    return result;
}

std::string PrintImageRequest::inferImageMimeType(std::string_view bytes) {
    const auto format = ImageDecoder::formatOf(bytes);
    return std::string(format ? ImageDecoder::mimeType(*format) : "image/png");
}

PrintImageRequest::PixelSize PrintImageRequest::orientedSourcePixels() const {
    if (!imageSizePixels || !(imageSizePixels->width > 0) || !(imageSizePixels->height > 0)) {
        throw invalidSizeError();
    }
    if (orientation == 90 || orientation == 270) {
        return {imageSizePixels->height, imageSizePixels->width};
    }
    return *imageSizePixels;
}

PrintImageRequest::Layout PrintImageRequest::printLayout(
    double dpi, const std::optional<PPDInfo::MediaLimits>& mediaLimits) const {
    return printLayout(dpi, dpi, mediaLimits);
}

PrintImageRequest::Layout PrintImageRequest::printLayout(
    double dpiX, double dpiY, const std::optional<PPDInfo::MediaLimits>& mediaLimits) const {
    const double dpi = dpiX;
    if (!(dpiX > 0) || !std::isfinite(dpiX) || !(dpiY > 0) || !std::isfinite(dpiY)) {
        throw ServiceError::badRequest("printer dpi is invalid");
    }
    PixelSize source = orientedSourcePixels();
    double aspect = source.width / source.height;
    double pw = printWidth;
    double ph = printHeight;

    double w = 0;
    double h = 0;
    if (printWidth > 0 && printHeight > 0) {
        w = pointsFromMillimetres(pw);
        h = pointsFromMillimetres(ph);
    } else if (printWidth > 0) {
        w = pointsFromMillimetres(pw);
        h = pointsFromMillimetres(pw / aspect);
    } else if (printHeight > 0) {
        w = pointsFromMillimetres(aspect * ph);
        h = pointsFromMillimetres(ph);
    } else {
        // One picture pixel per printer dot.
        w = source.width / dpi * pointsPerInch;
        h = source.height / dpi * pointsPerInch;
    }

    // Each bound on its own, so the proportions may change; a maximum below
    // the minimum wins.
    if (mediaLimits) {
        if (mediaLimits->minWidthPoints && w <= *mediaLimits->minWidthPoints) {
            w = *mediaLimits->minWidthPoints;
        }
        if (mediaLimits->maxWidthPoints && w > *mediaLimits->maxWidthPoints) {
            w = *mediaLimits->maxWidthPoints;
        }
        if (mediaLimits->minHeightPoints && h <= *mediaLimits->minHeightPoints) {
            h = *mediaLimits->minHeightPoints;
        }
        if (mediaLimits->maxHeightPoints) {
            h = std::min(h, *mediaLimits->maxHeightPoints);
        }
    }

    return Layout{dotsFromPoints(w, dpiX), dotsFromPoints(h, dpiY), w, h, dpiX, dpiY};
}

double PrintImageRequest::pagePoints(double labelPoints, int64_t dots, double dpi) {
    constexpr double hundredthsPerInch = 2540.0;
    // A little slack against binary fractions: 1218 dots at 203 dpi are
    // exactly 15240 hundredths, not one more.
    const double hundredths = std::ceil(static_cast<double>(dots) * hundredthsPerInch / dpi - 1e-6);
    // One hundredth of a point above that length: whether the next reader
    // cuts or rounds to hundredths of a millimetre, it gets the same number.
    const double dotsLength =
        (std::floor(hundredths * pointsPerInch * 100.0 / hundredthsPerInch) + 1) / 100.0;
    const double labelLength = std::ceil(labelPoints * 100.0 - 1e-6) / 100.0;
    return std::max(dotsLength, labelLength);
}

PrintImageRequest::PixelSize PrintImageRequest::sourcePixels(
    const std::optional<PixelSize>& decodedPixels) const {
    std::optional<PixelSize> size = imageSizePixels ? imageSizePixels : decodedPixels;
    if (!size || !(size->width > 0) || !(size->height > 0)) {
        throw invalidSizeError();
    }
    return *size;
}

int64_t PrintImageRequest::pictureBudget(int64_t labelDots) {
    // Four times the dots each way, between 4 and 16 megapixels (64 MB of pixels).
    constexpr int64_t floor = 4'000'000;
    constexpr int64_t ceiling = maxPictureBytes / 4;
    return std::clamp(labelDots > ceiling ? ceiling : labelDots * 16, floor, ceiling);
}

std::mutex& PrintImageRequest::decodeTurn() {
    static std::mutex turn;
    return turn;
}

std::string PrintImageRequest::renderCenteredPNG(const Layout& layout) const {
    // The header first: a small file that declares a huge picture is refused
    // before any pixel memory is taken.
    auto declared = ImageDecoder::readDimensions(imageData);
    if (!declared) {
        throw undecodableError();
    }
    if (!canvasFits(declared->width, declared->height)) {
        throw canvasError();
    }
    // A picture costs memory and time by its pixels, the label needs only its
    // dots: more than a margin above those is decoded scaled down (JPEG) or
    // refused, and one picture at a time is decoded and drawn.
    const int64_t labelDots =
        layout.pixelHeight > 0 &&
                layout.pixelWidth > std::numeric_limits<int64_t>::max() / layout.pixelHeight
            ? std::numeric_limits<int64_t>::max()
            : layout.pixelWidth * layout.pixelHeight;
    const int64_t budget = pictureBudget(labelDots);
    std::unique_lock turn(decodeTurn());
    ImageDecoder::Result decoded = ImageDecoder::decode(imageData, budget, labelDots);
    if (decoded.status == ImageDecoder::Status::tooLarge) {
        throw ServiceError::badRequest("image has far more pixels than the label needs (" +
                                       std::to_string(declared->width) + " x " +
                                       std::to_string(declared->height) + ")");
    }
    if (decoded.status != ImageDecoder::Status::decoded) {
        throw undecodableError();
    }
    const DecodedImage& picture = decoded.image;

    if (!canvasFits(layout.pixelWidth, layout.pixelHeight)) {
        throw canvasError();
    }
    auto canvas = ImageCanvas::create(static_cast<int>(layout.pixelWidth),
                                      static_cast<int>(layout.pixelHeight));
    if (!canvas) {
        throw canvasError();
    }
    if (!canvas->openContext()) {
        throw ServiceError::internalError("failed to create print image context");
    }
    canvas->fillWhite();

    PixelSize source = sourcePixels(
        PixelSize{static_cast<double>(picture.width), static_cast<double>(picture.height)});
    bool quarterTurn = orientation == 90 || orientation == 270;
    double boxWidth = quarterTurn ? source.height : source.width;
    double boxHeight = quarterTurn ? source.width : source.height;
    double canvasWidth = static_cast<double>(layout.pixelWidth);
    double canvasHeight = static_cast<double>(layout.pixelHeight);
    // Dots down per dot across: 1 on most printers, 2 at 300 x 600 dpi.
    const double stretch = layout.dpiX > 0 && layout.dpiY > 0 ? layout.dpiY / layout.dpiX : 1.0;
    // The turned picture fits entirely and touches two opposite edges, its
    // pixels square on paper; a picture of exactly the canvas's dots is
    // already what the printer prints.
    double scaleX = 1;
    double scaleY = 1;
    if (boxWidth != canvasWidth || boxHeight != canvasHeight) {
        scaleX = std::min(canvasHeight / stretch / boxHeight, canvasWidth / boxWidth);
        scaleY = scaleX * stretch;
    }
    // Centred on whole dots: a half-dot offset would blend every edge with
    // the white around it (a barcode's bars would blur).
    double left = std::round((canvasWidth - boxWidth * scaleX) * 0.5);
    double top = std::round((canvasHeight - boxHeight * scaleY) * 0.5);

    // The size before turning: a quarter turn lays the picture's width down the page.
    const double drawWidth = source.width * (quarterTurn ? scaleY : scaleX);
    const double drawHeight = source.height * (quarterTurn ? scaleX : scaleY);
    if (!canvas->drawRotated(picture, drawWidth, drawHeight, left + boxWidth * scaleX * 0.5,
                             top + boxHeight * scaleY * 0.5, orientation)) {
        throw canvasError();
    }
    canvas->closeContext();
    turn.unlock();

    auto png = canvas->encodePNG();
    if (!png) {
        throw ServiceError::internalError("failed to encode print image canvas");
    }
    return std::move(*png);
}

}  // namespace tessaly
