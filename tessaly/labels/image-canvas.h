#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "labels/image-decoder.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace tessaly {

/// The label canvas: one Cairo ARGB32 image surface of exactly the label's
/// dots, allocated once, drawn on, then encoded as PNG.
class ImageCanvas {
  public:
    /// The largest side a Cairo image surface accepts.
    static constexpr int maxSide = 32767;

    /// A canvas of width × height pixels; nothing when the surface cannot be allocated.
    static std::unique_ptr<ImageCanvas> create(int width, int height);
    ~ImageCanvas();
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;

    /// Opens the drawing context; false when it cannot be created.
    bool openContext();
    /// Paints the whole canvas opaque white.
    void fillWhite();
    /// Draws `image` scaled to drawWidth × drawHeight (its size before turning),
    /// turned clockwise by `orientation` degrees (0, 90, 180 or 270) about its
    /// centre, which lands on (centerX, centerY). Inside that rectangle the
    /// picture's pixels, alpha included, replace the canvas. False when the
    /// picture cannot be handed to Cairo.
    bool drawRotated(const DecodedImage& image, double drawWidth, double drawHeight, double centerX,
                     double centerY, int64_t orientation);
    void closeContext();

    /// The canvas as an RGBA PNG; nothing when encoding fails.
    std::optional<std::string> encodePNG() const;

    int width() const { return width_; }
    int height() const { return height_; }

  private:
    ImageCanvas(cairo_surface_t* surface, int width, int height);

    /// The pixels; owned.
    cairo_surface_t* surface_;
    /// The open drawing context, if any; owned.
    cairo_t* context_ = nullptr;
    int width_;
    int height_;
};

}  // namespace tessaly
