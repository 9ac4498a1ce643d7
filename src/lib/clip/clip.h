#pragma once
// The X11 CLIPBOARD selection: text, named formats and images.
//
// The library keeps its own X connection and an event thread that answers other programs while
// this process owns the clipboard. Reads from other owners wait a bounded time, so an owner that
// never answers costs a delay, never a hang.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clip {

using format = size_t;

format empty_format();
format text_format();
format image_format();
// A format offered and read under its own target name, such as "text/html"; the same name gives
// the same format.
format register_format(const std::string &name);

// Where each channel sits in a pixel, like an X visual: value = (pixel & mask) >> shift, the pixel
// being bits_per_pixel / 8 bytes, least significant first.
struct image_layout {
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long bits_per_pixel = 0;
    unsigned long bytes_per_row = 0;
    unsigned long red_mask = 0;
    unsigned long green_mask = 0;
    unsigned long blue_mask = 0;
    unsigned long alpha_mask = 0;
    unsigned long red_shift = 0;
    unsigned long green_shift = 0;
    unsigned long blue_shift = 0;
    unsigned long alpha_shift = 0;
};

struct image {
    image_layout layout;
    std::string data; // bytes_per_row × height bytes
};

// Why the image cannot be used as described, or "" when it can.
std::string image_problem(const image &picture);

// Images travel between programs as PNG. Decoded images are 32-bit RGBA, R in the lowest byte.
std::optional<std::string> encode_png(const image &picture);
std::optional<image> decode_png(const std::string &png);

// Exclusive access to the clipboard for one sequence of operations.
class lock {
public:
    lock();
    lock(const lock &) = delete;
    lock &operator=(const lock &) = delete;

    // False when no X display can be reached; every other operation then fails.
    bool locked() const;
    // Takes ownership of the clipboard with nothing in it.
    bool clear();
    // Adds one format to what this process offers, taking ownership when it does not hold it.
    bool set_data(format kind, const std::string &bytes);
    bool set_image(const image &picture);
    bool is_convertible(format kind);
    std::optional<std::string> get_data(format kind);
    std::optional<image> get_image();

private:
    std::unique_lock<std::mutex> guard;
    bool connected = false;
    std::optional<std::vector<unsigned long>> targets; // the current owner's TARGETS, asked once
};

} // namespace clip
