#pragma once
// The app icon for the hicolor theme: a PNG read once and written again at each theme size.

#include <filesystem>
#include <string>
#include <vector>

namespace pack {

// Straight (not premultiplied) RGBA, 8 bits a channel, rows top to bottom.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

Image readPng(const std::filesystem::path &file);
void writePng(const std::filesystem::path &file, const Image &image);

// Area-averaging resample to size x size: each target pixel is the coverage-weighted mean of the
// source pixels under it, weighted by alpha so transparent pixels lend no colour to the edges.
Image resample(const Image &source, unsigned size);

// The sizes written: the theme's standard ones, plus the source's own when the theme has it
// and it is not one of them.
std::vector<unsigned> iconSizes(const Image &source);

} // namespace pack
