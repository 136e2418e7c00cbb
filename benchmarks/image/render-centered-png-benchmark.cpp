// Rendering a 4 × 6 inch label from a 1,200 × 1,800 photo, as the image print
// endpoint does for each request: decode, one canvas, draw turned and scaled,
// encode. Besides time it reports the heap's peak above its level before the
// call (every allocation of the process, Cairo's and the codecs' included).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "labels/image-decoder.h"
#include "labels/print-image-request.h"
#include "tests/labels/image-fixtures.h"
#include "text/base64.h"

// ---- Heap accounting: this program's allocator entry points count live bytes
// and forward to the C library's own. Not under AddressSanitizer, which owns them.
#if !defined(__SANITIZE_ADDRESS__)
#define TESSALY_COUNT_HEAP 1

extern "C" {
// The C library's own entry points; the replacements below forward to these, because calling
// malloc from inside them would recurse into the counting wrapper.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

// Live bytes are counted by usable size, not requested size; peakBytes holds the highest live
// total reached since it was last stored.
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

// fetch_add returns the old total, so the block's size is added again to get the new one: 1,000
// live bytes and a 48-byte block give 1,048. A failed compare_exchange_weak reloads peak, so the
// loop ends once peakBytes holds this total or a higher one stored by another thread.
void* counted(void* pointer) {
    if (pointer) {
        int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(pointer))) +
                      static_cast<int64_t>(malloc_usable_size(pointer));
        int64_t peak = peakBytes.load();
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
    return pointer;
}

// Subtracts the same usable size that counted added, so a block leaves the total exactly as it
// entered it.
void uncount(void* pointer) {
    if (pointer) {
        liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(pointer)));
    }
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    return counted(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    return counted(__libc_calloc(count, size));
}
// The old block is uncounted first because a successful realloc may move or free it, after which
// its size can no longer be read.
void* realloc(void* pointer, size_t size) {
    uncount(pointer);
    void* moved = __libc_realloc(pointer, size);
    if (!moved && size != 0) {
        counted(pointer);  // the old block is still there
        return nullptr;
    }
    return counted(moved);
}
void free(void* pointer) {
    uncount(pointer);
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
// On failure ENOMEM is returned and *result is left untouched; a successful block is counted
// before it is handed out.
int posix_memalign(void** result, size_t alignment, size_t size) {
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) {
        return ENOMEM;
    }
    *result = counted(pointer);
    return 0;
}
}
#endif

namespace {

using tessaly::PrintImageRequest;
using tessaly::test::RGBA;

/// Something that compresses like a photograph: smooth light and colour,
/// shapes with edges, and sensor-like noise.
RGBA photoLike(int x, int y) {
    // A multiplicative hash of the coordinates drives the noise: its top byte modulo 13, less 6,
    // adds a value from -6 to 6 to every channel of the pixel.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    int noise = static_cast<int>((h >> 24) % 13) - 6;
    double u = x / 1200.0, v = y / 1800.0;
    double light = 0.55 + 0.35 * std::sin(u * 5.1 + v * 2.3) * std::cos(v * 3.7);
    // The disc has radius 380 around (600, 700); the bars are 90 rows high, one in every 360 rows,
    // between x 151 and 1049. The disc is tested first, so it covers the bars where they meet.
    bool disc = std::hypot(x - 600.0, y - 700.0) < 380;
    bool bar = (y / 90) % 4 == 0 && x > 150 && x < 1050;
    // Scales a 0..1 level to 0..255, adds the noise and clamps: 0.9 with noise +6 gives 229 + 6 =
    // 235.
    auto channel = [&](double base) {
        int value = static_cast<int>(255 * base) + noise;
        return static_cast<uint8_t>(std::clamp(value, 0, 255));
    };
    if (disc) {
        return {channel(light * 0.9), channel(light * 0.4), channel(0.2), 255};
    }
    if (bar) {
        return {channel(0.1), channel(0.15), channel(light * 0.5), 255};
    }
    return {channel(light * 0.6), channel(light * 0.75), channel(light), 255};
}

// Each encoding is made once, on first use, and shared by every run; both benchmarks fetch it
// before their timed loops, so encoding never lands in a timing.
const std::string& photo(bool jpeg) {
    static const std::string png = tessaly::test::makePNG(1200, 1800, photoLike, false);
    static const std::string jpg = tessaly::test::makeJPEG(1200, 1800, photoLike, 90);
    return jpeg ? jpg : png;
}

// The body is built and parsed once per run, outside the timed loop, so the iterations measure
// rendering alone.
PrintImageRequest requestFor(bool jpeg, int64_t orientation) {
    std::string body = R"({"printerName":"Label Printer","orientation":)" +
                       std::to_string(orientation) + R"(,"data":")" +
                       (jpeg ? "data:image/jpeg;base64," : "data:image/png;base64,") +
                       tessaly::Base64::encode(photo(jpeg)) + R"("})";
    return PrintImageRequest::parse(body);
}

// ru_maxrss is in kilobytes on Linux; it is the process's high-water mark, so it never falls from
// one benchmark to the next.
int64_t maxResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

constexpr double megabyte = 1024.0 * 1024.0;

/// Arguments: 0 PNG or 1 JPEG, dots per inch, orientation.
void BM_RenderCenteredPNG(benchmark::State& state) {
    bool jpeg = state.range(0) == 1;
    double dpi = static_cast<double>(state.range(1));
    int64_t orientation = state.range(2);
    // The layout below gives 812 × 1218 pixels at 203 dpi and 1200 × 1800 at 300 dpi; its last two
    // values, 288 and 432, equal 4 × 72 and 6 × 72.
    PrintImageRequest request = requestFor(jpeg, orientation);
    // Exactly 4 × 6 inches, as a label from the printer's PPD would be.
    PrintImageRequest::Layout layout{std::llround(4 * dpi), std::llround(6 * dpi), 288, 432};

    int64_t peakAbove = 0;
    std::size_t pngBytes = 0;
    for (auto _ : state) {
#ifdef TESSALY_COUNT_HEAP
        // Resetting the peak to the current live total makes peakBytes - before the most this one
        // render held above its start; peakAbove keeps the largest over all iterations.
        int64_t before = liveBytes.load();
        peakBytes.store(before);
#endif
        std::string png = request.renderCenteredPNG(layout);
#ifdef TESSALY_COUNT_HEAP
        peakAbove = std::max(peakAbove, peakBytes.load() - before);
#endif
        pngBytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.SetLabel(std::string(jpeg ? "jpeg " : "png ") + std::to_string(layout.pixelWidth) + "x" +
                   std::to_string(layout.pixelHeight));
    // Four bytes per pixel: 1200 × 1800 × 4 bytes is about 8.24 MB, 812 × 1218 × 4 about 3.77 MB.
    state.counters["canvas_MB"] = layout.pixelWidth * layout.pixelHeight * 4 / megabyte;
    state.counters["decoded_MB"] = 1200.0 * 1800.0 * 4 / megabyte;
#ifdef TESSALY_COUNT_HEAP
    state.counters["peak_heap_MB"] = peakAbove / megabyte;
#endif
    state.counters["png_KB"] = pngBytes / 1024.0;
    state.counters["max_rss_MB"] = maxResidentBytes() / megabyte;
}

/// The decoding step alone, for comparison.
void BM_DecodePhoto(benchmark::State& state) {
    bool jpeg = state.range(0) == 1;
    const std::string& bytes = photo(jpeg);
    for (auto _ : state) {
        auto result = tessaly::ImageDecoder::decode(bytes, PrintImageRequest::maxCanvasDots);
        benchmark::DoNotOptimize(result.image.pixels.get());
    }
    state.SetLabel(jpeg ? "jpeg" : "png");
    state.counters["file_KB"] = bytes.size() / 1024.0;
}

}  // namespace

// Sixteen runs: every mix of format, resolution and orientation.
BENCHMARK(BM_RenderCenteredPNG)
    ->ArgNames({"jpeg", "dpi", "orientation"})
    ->ArgsProduct({{0, 1}, {203, 300}, {0, 90, 180, 270}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePhoto)->ArgNames({"jpeg"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
