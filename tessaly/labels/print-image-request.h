#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ppd/ppd-info.h"

namespace tessaly {

/// A picture of a label sent by a web page, with its print size, copies and
/// orientation; works out the label's size in points and printer dots and
/// renders the picture onto a white canvas of exactly that size.
struct PrintImageRequest {
    /// A picture's width and height in pixels.
    struct PixelSize {
        double width = 0;
        double height = 0;
    };

    /// The label in printer dots (the canvas) and in points (the page), with
    /// the resolution across and down it was worked out for.
    struct Layout {
        int64_t pixelWidth = 1;
        int64_t pixelHeight = 1;
        double widthPoints = 0;
        double heightPoints = 0;
        double dpiX = 0;
        double dpiY = 0;
    };

    /// The largest label side a page may ask for, in millimetres: longer
    /// than any label or banner these printers take, small enough that no
    /// canvas of it is a burden.
    static constexpr double maxSideMillimetres = 1000;

    /// No label is ever this large; a larger canvas, or a picture declaring
    /// more pixels than this, is refused before anything is allocated.
    static constexpr int64_t maxCanvasDots = 100'000'000;
    /// The most pixel memory one decoded picture may take.
    static constexpr int64_t maxPictureBytes = 64 << 20;

    /// How many pixels a picture may have for a label of `labelDots` dots.
    static int64_t pictureBudget(int64_t labelDots);
    /// Held while a picture is decoded and drawn: one at a time.
    static std::mutex& decodeTurn();

    std::string printerName;
    /// The decoded picture.
    std::string imageData;
    /// The Base64 text that was decoded (trimmed, without a data-URL header).
    std::string fileBase64;
    std::string mimeType;
    /// Millimetres, fractions kept; 0 or below means not given.
    double printWidth = 0;
    double printHeight = 0;
    int64_t copies = 1;
    /// Degrees clockwise: 0, 90, 180 or 270.
    int64_t orientation = 0;
    /// Answer the job (its id, printer, size and resolution) instead of `true`.
    bool returnJob = false;
    /// Render and answer the label as a picture; print nothing.
    bool preview = false;
    /// From the picture's header; absent when the bytes are not a readable picture.
    std::optional<PixelSize> imageSizePixels;

    /// Reads a JSON request body. Throws ServiceError::badRequest for a bad
    /// field or a body that is not JSON.
    static PrintImageRequest parse(std::string_view body);

    /// The label size for a printer of `dpi` dots per inch, within its media
    /// limits when it has any. Throws ServiceError::badRequest.
    Layout printLayout(double dpi, const std::optional<PPDInfo::MediaLimits>& mediaLimits) const;
    /// The same for a printer whose dots across (`dpiX`) and down (`dpiY`)
    /// differ: each side is its length at that side's resolution, rounded to
    /// the nearest dot. A picture sent without a size keeps one pixel per dot
    /// across and is as tall as its pixels at `dpiX`, so that a page laying
    /// out a label at the horizontal resolution gets it at its size.
    Layout printLayout(double dpiX, double dpiY,
                       const std::optional<PPDInfo::MediaLimits>& mediaLimits) const;

    /// The picture turned, scaled to fit and centred on a white canvas of the
    /// layout's dots, as PNG bytes. The centring offset is rounded to whole
    /// dots, so the picture's edges stay sharp. A picture of exactly the
    /// canvas's dots is copied dot for dot; otherwise its pixels are square
    /// on paper, so on a printer whose dots down differ from its dots across
    /// it is stretched by their ratio. Throws ServiceError.
    std::string renderCenteredPNG(const Layout& layout) const;

    /// The page length in points for a label side of `labelPoints` rendered
    /// as `dots` dots at `dpi`: the label's length in hundredths of a point,
    /// raised where needed to the smallest whole hundredth of a millimetre
    /// that holds all the dots. The scheduler and the printer application
    /// turn a custom size into hundredths of a millimetre and then into dots,
    /// cutting the fractions each time; a page of the label's millimetres
    /// alone may lose a row or a column. Never below the label's own length,
    /// so a label at the printer's smallest size stays within its limits.
    static double pagePoints(double labelPoints, int64_t dots, double dpi);

  private:
    struct DecodedBase64 {
        std::string bytes;
        std::string base64;
        std::string mimeType;
        std::optional<PixelSize> pixelSize;
    };

    static DecodedBase64 decodeImageBase64(std::string text);
    static std::string inferImageMimeType(std::string_view bytes);
    PixelSize orientedSourcePixels() const;
    PixelSize sourcePixels(const std::optional<PixelSize>& decodedPixels) const;
};

}  // namespace tessaly
