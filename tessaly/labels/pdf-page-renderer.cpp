/*
 * Renders the first page of a PDF, loaded through Poppler, to a PNG at separate across and down
 * resolutions, and reports the size of a one-page document. Both entry points go through open,
 * which treats a locked document as unreadable, and through shownSize, which swaps width and
 * height for landscape and seascape pages. The rendered ARGB32 image goes straight to
 * ImagePNGEncoder::encode with Poppler's row stride.
 */
#include "labels/pdf-page-renderer.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cmath>
#include <memory>
#include <utility>

#include "labels/image-png-encoder.h"

namespace tessaly::PdfPageRenderer {

namespace {

// Pictures beyond this many dots a side are no label (a 2 m label at 600 dpi).
constexpr int largestSide = 48000;

std::unique_ptr<poppler::document> open(const std::string& path) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked()) {
        return nullptr;
    }
    return document;
}

std::optional<PageSize> shownSize(const poppler::page& page) {
    const poppler::rectf box = page.page_rect(poppler::media_box);
    // fabs keeps the size positive whichever way round the media box corners lie.
    PageSize size{std::fabs(box.width()), std::fabs(box.height())};
    const auto orientation = page.orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) {
        std::swap(size.widthPoints, size.heightPoints);
    }
    // Written as !(x > 0) so NaN is rejected along with zero.
    if (!(size.widthPoints > 0) || !(size.heightPoints > 0)) {
        return std::nullopt;
    }
    return size;
}

}  // namespace

int dots(double points, double dotsPerInch) {
    // 72 points make an inch: 144 points at 203 dpi give lround(406.0) = 406 dots.
    return static_cast<int>(std::lround(points * dotsPerInch / 72.0));
}

std::optional<PageSize> onlyPageSize(const std::string& path) {
    auto document = open(path);
    // Only a document of exactly one page has a size here.
    if (!document || document->pages() != 1) {
        return std::nullopt;
    }
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) {
        return std::nullopt;
    }
    return shownSize(*page);
}

std::optional<std::string> renderFirstPagePNG(const std::string& path, double dotsPerInchAcross,
                                              double dotsPerInchDown) {
    auto document = open(path);
    if (!document || document->pages() < 1 || !(dotsPerInchAcross > 0) || !(dotsPerInchDown > 0)) {
        return std::nullopt;
    }
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) {
        return std::nullopt;
    }
    const std::optional<PageSize> size = shownSize(*page);
    if (!size) {
        return std::nullopt;
    }
    const int width = dots(size->widthPoints, dotsPerInchAcross);
    const int height = dots(size->heightPoints, dotsPerInchDown);
    // Rounding can leave zero dots, e.g. 0.4 points at 72 dpi.
    if (width < 1 || height < 1 || width > largestSide || height > largestSide) {
        return std::nullopt;
    }
    poppler::page_renderer renderer;
    // With no hints, antialiasing and text hinting stay off.
    renderer.set_render_hints(0);
    renderer.set_image_format(poppler::image::format_argb32);
    // Opaque white paper keeps the page opaque, so the encoder can choose grey or RGB.
    renderer.set_paper_color(0xffffffffu);
    const poppler::image image =
        renderer.render_page(page.get(), dotsPerInchAcross, dotsPerInchDown, 0, 0, width, height);
    // encode reads width × height words at this stride, so any other size or format is refused.
    if (!image.is_valid() || image.width() != width || image.height() != height ||
        image.format() != poppler::image::format_argb32) {
        return std::nullopt;
    }
    return ImagePNGEncoder::encode(reinterpret_cast<const unsigned char*>(image.const_data()),
                                   width, height, image.bytes_per_row());
}

}  // namespace tessaly::PdfPageRenderer
