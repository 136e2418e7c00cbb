#include "labels/image-canvas.h"

#include <cairo.h>

#include <cmath>

#include "labels/image-png-encoder.h"

namespace tessaly {

namespace {

/// Exact quarter turns, so that Cairo keeps to its axis-aligned paths and no
/// rounding of sin and cos leaks a sliver of resampling into the picture.
cairo_matrix_t clockwiseTurn(int64_t orientation) {
    cairo_matrix_t matrix;
    switch (orientation) {
        case 90:
            cairo_matrix_init(&matrix, 0, 1, -1, 0, 0, 0);
            break;
        case 180:
            cairo_matrix_init(&matrix, -1, 0, 0, -1, 0, 0);
            break;
        case 270:
            cairo_matrix_init(&matrix, 0, -1, 1, 0, 0, 0);
            break;
        default:
            cairo_matrix_init_identity(&matrix);
            break;
    }
    return matrix;
}

}  // namespace

std::unique_ptr<ImageCanvas> ImageCanvas::create(int width, int height) {
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) {
        return nullptr;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return std::unique_ptr<ImageCanvas>(new ImageCanvas(surface, width, height));
}

ImageCanvas::ImageCanvas(cairo_surface_t* surface, int width, int height)
    : surface_(surface), width_(width), height_(height) {}

ImageCanvas::~ImageCanvas() {
    closeContext();
    cairo_surface_destroy(surface_);
}

bool ImageCanvas::openContext() {
    closeContext();
    cairo_t* context = cairo_create(surface_);
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(context);
        return false;
    }
    context_ = context;
    cairo_save(context_);
    return true;
}

void ImageCanvas::closeContext() {
    if (context_) {
        cairo_restore(context_);
        cairo_destroy(context_);
        context_ = nullptr;
        cairo_surface_flush(surface_);
    }
}

void ImageCanvas::fillWhite() {
    if (!context_) {
        return;
    }
    cairo_save(context_);
    cairo_set_operator(context_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(context_, 1, 1, 1, 1);
    cairo_paint(context_);
    cairo_restore(context_);
}

bool ImageCanvas::drawRotated(const DecodedImage& image, double drawWidth, double drawHeight,
                              double centerX, double centerY, int64_t orientation) {
    if (!context_ || !image.pixels || image.width <= 0 || image.height <= 0) {
        return false;
    }
    // Cairo only reads the picture: the surface borrows the decoded words.
    cairo_surface_t* picture = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(image.pixels.get()), CAIRO_FORMAT_ARGB32, image.width,
        image.height, image.width * 4);
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(picture);
        return false;
    }

    cairo_save(context_);
    cairo_translate(context_, centerX, centerY);
    cairo_matrix_t turn = clockwiseTurn(orientation);
    cairo_transform(context_, &turn);
    cairo_translate(context_, -drawWidth / 2, -drawHeight / 2);
    cairo_scale(context_, drawWidth / image.width, drawHeight / image.height);

    cairo_set_source_surface(context_, picture, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(context_);
    // A picture drawn at its own size, or at a whole multiple of it each way
    // (a 300 x 600 dpi printer doubles every row), is copied pixel for pixel.
    const auto whole = [](double drawn, int own) {
        const double times = drawn / own;
        return times >= 1 && times == std::floor(times);
    };
    const bool ownPixels = whole(drawWidth, image.width) && whole(drawHeight, image.height);
    cairo_pattern_set_filter(pattern, ownPixels ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    // Edge pixels repeat outwards, so that filtering does not fade the
    // picture's border into transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_operator(context_, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(context_, 0, 0, image.width, image.height);
    cairo_fill(context_);
    cairo_restore(context_);

    cairo_surface_finish(picture);
    cairo_surface_destroy(picture);
    return cairo_status(context_) == CAIRO_STATUS_SUCCESS;
}

std::optional<std::string> ImageCanvas::encodePNG() const {
    cairo_surface_flush(surface_);
    return ImagePNGEncoder::encode(cairo_image_surface_get_data(surface_), width_, height_,
                                   cairo_image_surface_get_stride(surface_));
}

}  // namespace tessaly
