#include "pack_icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "pack_archive.h"

namespace pack {

namespace {

constexpr unsigned standardSizes[] = {16, 32, 48, 64, 128, 256};
// Every fixed size the hicolor theme has a directory for; an icon elsewhere would never be found.
constexpr unsigned themeSizes[] = {8, 16, 22, 24, 32, 36, 42, 48, 64, 72, 96, 128, 192, 256, 512};

// Frees libpng's state however reading or writing ends.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    PngImage(const PngImage &) = delete;
    PngImage &operator=(const PngImage &) = delete;
    ~PngImage() { png_image_free(&image); }
};

// The span of source pixels [first, last) under target pixel i, and how much of each it covers.
struct Span {
    unsigned first, last;
    double start, end; // in source pixels
};

Span spanOf(unsigned i, unsigned target, unsigned source) {
    const double scale = static_cast<double>(source) / target;
    const double start = i * scale, end = (i + 1) * scale;
    const auto first = static_cast<unsigned>(std::floor(start));
    const auto last = std::min(source, static_cast<unsigned>(std::ceil(end)));
    return {first, std::max(last, first + 1), start, end};
}

double coverage(const Span &span, unsigned pixel) {
    return std::min(span.end, pixel + 1.0) - std::max(span.start, static_cast<double>(pixel));
}

} // namespace

Image readPng(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error("cannot read the icon " + file.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
        throw Error("the icon " + file.string() + " is not a PNG file: " + png.image.message);
    png.image.format = PNG_FORMAT_RGBA;
    Image image{png.image.width, png.image.height, {}};
    image.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, image.rgba.data(), 0, nullptr))
        throw Error("cannot decode the icon " + file.string() + ": " + png.image.message);
    return image;
}

void writePng(const std::filesystem::path &file, const Image &image) {
    PngImage png;
    png.image.width = image.width;
    png.image.height = image.height;
    png.image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png.image, file.c_str(), 0, image.rgba.data(), 0, nullptr))
        throw Error("cannot write " + file.string() + ": " + png.image.message);
}

Image resample(const Image &source, unsigned size) {
    Image out{size, size, std::vector<unsigned char>(static_cast<size_t>(size) * size * 4)};
    for (unsigned y = 0; y < size; ++y) {
        const Span rows = spanOf(y, size, source.height);
        for (unsigned x = 0; x < size; ++x) {
            const Span cols = spanOf(x, size, source.width);
            double sum[4] = {0, 0, 0, 0}, area = 0;
            for (unsigned sy = rows.first; sy < rows.last; ++sy) {
                for (unsigned sx = cols.first; sx < cols.last; ++sx) {
                    const double weight = coverage(rows, sy) * coverage(cols, sx);
                    const unsigned char *p = &source.rgba[(static_cast<size_t>(sy) * source.width + sx) * 4];
                    const double alpha = weight * p[3];
                    for (int c = 0; c < 3; ++c) sum[c] += alpha * p[c];
                    sum[3] += alpha;
                    area += weight;
                }
            }
            unsigned char *q = &out.rgba[(static_cast<size_t>(y) * size + x) * 4];
            for (int c = 0; c < 3; ++c)
                q[c] = sum[3] > 0 ? static_cast<unsigned char>(std::lround(sum[c] / sum[3])) : 0;
            q[3] = static_cast<unsigned char>(std::lround(sum[3] / area));
        }
    }
    return out;
}

std::vector<unsigned> iconSizes(const Image &source) {
    std::vector<unsigned> sizes(std::begin(standardSizes), std::end(standardSizes));
    const bool themed = std::find(std::begin(themeSizes), std::end(themeSizes), source.width) != std::end(themeSizes);
    if (themed && std::find(sizes.begin(), sizes.end(), source.width) == sizes.end()) sizes.push_back(source.width);
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

} // namespace pack
