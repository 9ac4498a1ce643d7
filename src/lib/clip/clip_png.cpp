#include "lib/clip/clip.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace clip {

namespace {

// Readers built on libpng refuse wider or taller images by default.
constexpr unsigned long maxSide = 1000000;
// Keeps a decoded image within what a page can sensibly receive.
constexpr size_t maxDecodedBytes = size_t(1) << 28;

// Tests a * b <= limit by division, so a product that would wrap is never formed; b == 0 is
// answered first to avoid dividing by zero.
bool multiplyFits(unsigned long a, unsigned long b, unsigned long limit) { return b == 0 || a <= limit / b; }

uint8_t channel(uint64_t pixel, unsigned long mask, unsigned long shift, uint8_t absent) {
    if (mask == 0) return absent;
    const uint64_t top = uint64_t(mask) >> shift;
    if (top == 0) return 0;
    const uint64_t value = (pixel & mask) >> shift;
    return uint8_t(std::lround(double(value > top ? top : value) * 255.0 / double(top)));
}

// Assembles the bytes least significant first: 0x34, 0x12 becomes 0x1234. At most 8 bytes fit,
// which image_problem ensures by capping bits_per_pixel at 64.
uint64_t pixelAt(const unsigned char *bytes, unsigned long bytesPerPixel) {
    uint64_t pixel = 0;
    for (unsigned long i = 0; i < bytesPerPixel; ++i) pixel |= uint64_t(bytes[i]) << (8 * i);
    return pixel;
}

// Every pixel as R, G, B and, when the image has alpha, A bytes.
std::vector<unsigned char> toRgba(const image &picture, unsigned channels) {
    const image_layout &layout = picture.layout;
    const unsigned long bytesPerPixel = layout.bits_per_pixel / 8;
    std::vector<unsigned char> out;
    out.reserve(size_t(layout.width) * layout.height * channels);
    const auto *data = reinterpret_cast<const unsigned char *>(picture.data.data());
    for (unsigned long y = 0; y < layout.height; ++y) {
        // Stepping by bytes_per_row rather than by pixel widths skips padding at the end of a row.
        const unsigned char *row = data + size_t(y) * layout.bytes_per_row;
        for (unsigned long x = 0; x < layout.width; ++x) {
            const uint64_t pixel = pixelAt(row + x * bytesPerPixel, bytesPerPixel);
            out.push_back(channel(pixel, layout.red_mask, layout.red_shift, 0));
            out.push_back(channel(pixel, layout.green_mask, layout.green_shift, 0));
            out.push_back(channel(pixel, layout.blue_mask, layout.blue_shift, 0));
            if (channels == 4) out.push_back(channel(pixel, layout.alpha_mask, layout.alpha_shift, 255));
        }
    }
    return out;
}

} // namespace

std::string image_problem(const image &picture) {
    const image_layout &layout = picture.layout;
    if (layout.width == 0 || layout.height == 0) return "width and height must be at least 1";
    if (layout.width > maxSide || layout.height > maxSide) return "width and height must be at most 1000000";
    if (layout.bits_per_pixel % 8 != 0 || layout.bits_per_pixel < 8 || layout.bits_per_pixel > 64)
        return "bpp must be a multiple of 8 from 8 to 64";
    // channel shifts 64-bit values by these amounts, and C++ leaves a shift of 64 or more
    // undefined.
    for (const unsigned long shift : {layout.red_shift, layout.green_shift, layout.blue_shift, layout.alpha_shift}) {
        if (shift > 63) return "a shift must be below 64";
    }
    const unsigned long limit = std::numeric_limits<unsigned long>::max();
    // Dividing avoids an overflowing width × size product. At 24 bits and width 10, 30 bytes per
    // row pass and 29 give 9, which is refused.
    if (layout.bytes_per_row / (layout.bits_per_pixel / 8) < layout.width) return "bpr is less than width × bpp / 8";
    // The overflow test must come first, since the product after it is only meaningful when it
    // fits.
    if (!multiplyFits(layout.bytes_per_row, layout.height, limit) || layout.bytes_per_row * layout.height > picture.data.size())
        return "data holds fewer than bpr × height bytes";
    return "";
}

std::optional<std::string> encode_png(const image &picture) {
    if (!image_problem(picture).empty()) return std::nullopt;
    const unsigned channels = picture.layout.alpha_mask != 0 ? 4 : 3;
    const std::vector<unsigned char> pixels = toRgba(picture, channels);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(picture.layout.width);
    png.height = png_uint_32(picture.layout.height);
    png.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no buffer this call only reports the size needed; the second call writes and stores the
    // length used. Row stride 0 means tightly packed rows, which is how toRgba lays them out.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<image> decode_png(const std::string &bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    png.format = PNG_FORMAT_RGBA;
    // 64-bit arithmetic: libpng's own size macro works in 32 bits.
    const size_t size = size_t(png.width) * png.height * 4;
    // Only the header has been read here, so oversized images are refused before their pixels are
    // allocated. 8192 × 8192 × 4 is exactly the limit and still passes.
    if (size == 0 || size > maxDecodedBytes) {
        png_image_free(&png);
        return std::nullopt;
    }
    image picture;
    picture.data.resize(size);
    if (!png_image_finish_read(&png, nullptr, picture.data.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    picture.layout = {png.width, png.height, 32, png.width * 4ul, 0xff, 0xff00, 0xff0000, 0xff000000, 0, 8, 16, 24};
    return picture;
}

} // namespace clip
