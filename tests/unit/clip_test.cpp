// The clipboard's image checks and PNG conversion, which need no display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/clip/clip.h"

namespace {

// Builds a picture with red in the lowest byte and no padding between rows. Byte i is i * 7 + 1
// cut to a char, so the data starts 1, 8, 15, 22 and swapped channels or rows would show up in a
// comparison.
clip::image rgba(unsigned long width, unsigned long height) {
    clip::image picture;
    // The order is width, height, bits per pixel, bytes per row, the red, green, blue and alpha
    // masks, then their shifts.
    picture.layout = {width, height, 32, width * 4, 0xff, 0xff00, 0xff0000, 0xff000000, 0, 8, 16, 24};
    for (unsigned long i = 0; i < width * height * 4; ++i) picture.data += char(i * 7 + 1);
    return picture;
}

// Each case changes a valid 3 × 2 picture of 12 bytes per row and 24 bytes in all, and names the
// expected complaint, empty for none.
TEST(ClipImage, ProblemsAreNamedBeforeAnyPixelIsRead) {
    struct Case {
        const char *what;
        void (*change)(clip::image &);
        std::string problem;
    };
    const std::string shortData = "data holds fewer than bpr × height bytes";
    // Some cases break several rules at once and so fix the order of the checks: a height of
    // 1000001 also makes the data too short, yet the limit must be reported. In the wrapping case
    // 2^62 × 4 is 2^64, which becomes 0 in 64 bits, so a plain product would wrongly seem to fit
    // in 24 bytes.
    const std::vector<Case> cases = {
        {"valid", [](clip::image &) {}, ""},
        {"one byte short", [](clip::image &p) { p.data.pop_back(); }, shortData},
        {"no data", [](clip::image &p) { p.data.clear(); }, shortData},
        {"taller than the data", [](clip::image &p) { p.layout.height += 1; }, shortData},
        {"bpr × height wraps", [](clip::image &p) { p.layout.bytes_per_row = 1ul << 62; p.layout.height = 4; }, shortData},
        {"rows narrower than pixels", [](clip::image &p) { p.layout.bytes_per_row = 11; }, "bpr is less than width × bpp / 8"},
        {"zero width", [](clip::image &p) { p.layout.width = 0; }, "width and height must be at least 1"},
        {"huge height", [](clip::image &p) { p.layout.height = 1000001; }, "width and height must be at most 1000000"},
        {"bpp 0", [](clip::image &p) { p.layout.bits_per_pixel = 0; }, "bpp must be a multiple of 8 from 8 to 64"},
        {"bpp 15", [](clip::image &p) { p.layout.bits_per_pixel = 15; }, "bpp must be a multiple of 8 from 8 to 64"},
        {"bpp 72", [](clip::image &p) { p.layout.bits_per_pixel = 72; }, "bpp must be a multiple of 8 from 8 to 64"},
        {"shift 64", [](clip::image &p) { p.layout.alpha_shift = 64; }, "a shift must be below 64"},
    };
    for (const Case &c : cases) {
        clip::image picture = rgba(3, 2);
        c.change(picture);
        EXPECT_EQ(clip::image_problem(picture), c.problem) << c.what;
        // Encoding must refuse exactly the pictures that image_problem complains about.
        EXPECT_EQ(clip::encode_png(picture).has_value(), c.problem.empty()) << c.what;
    }
}

TEST(ClipImage, RgbaRoundTripsThroughPng) {
    const clip::image picture = rgba(5, 3);
    const auto png = clip::encode_png(picture);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    const auto back = clip::decode_png(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layout.width, 5u);
    EXPECT_EQ(back->layout.height, 3u);
    // 5 pixels × 4 bytes, so decoded rows carry no padding.
    EXPECT_EQ(back->layout.bytes_per_row, 20u);
    EXPECT_EQ(back->data, picture.data);
}

TEST(ClipImage, OtherLayoutsBecomeEightBitChannels) {
    struct Case {
        const char *what;
        clip::image_layout layout;
        std::string pixel; // one pixel, least significant byte first
        std::string rgba;
    };
    // For pure green the bytes e0 07 read as 0x07e0; masked and shifted right by 5 that is 63, the
    // 6-bit maximum, which scales to 255. A zero alpha mask gives opaque pixels, a zero colour
    // mask gives 0. Strings holding NUL bytes need an explicit length, or they would end at the
    // first one.
    const std::vector<Case> cases = {
        {"8-bit grey in all channels", {1, 1, 8, 1, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0}, "\x80", "\x80\x80\x80\xff"},
        {"RGB 565 white", {1, 1, 16, 2, 0xf800, 0x07e0, 0x001f, 0, 11, 5, 0, 0}, "\xff\xff", "\xff\xff\xff\xff"},
        {"RGB 565 pure green", {1, 1, 16, 2, 0xf800, 0x07e0, 0x001f, 0, 11, 5, 0, 0}, std::string("\xe0\x07", 2),
         std::string("\x00\xff\x00\xff", 4)},
        {"BGRA 32", {1, 1, 32, 4, 0xff0000, 0xff00, 0xff, 0xff000000, 16, 8, 0, 24}, "\x03\x02\x01\x04", "\x01\x02\x03\x04"},
        {"16 bits per channel", {1, 1, 64, 8, 0xffff, 0xffff0000, 0xffff00000000, 0xffff000000000000, 0, 16, 32, 48},
         std::string("\xff\xff\x00\x00\x00\x80\xff\xff", 8), std::string("\xff\x00\x80\xff", 4)},
        {"no colour masks at all", {1, 1, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "\x55", std::string("\x00\x00\x00\xff", 4)},
    };
    for (const Case &c : cases) {
        const auto png = clip::encode_png({c.layout, c.pixel});
        ASSERT_TRUE(png) << c.what;
        const auto back = clip::decode_png(*png);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->data, c.rgba) << c.what;
    }
}

TEST(ClipImage, DecodingRefusesWhatIsNotAPng) {
    EXPECT_FALSE(clip::decode_png(""));
    EXPECT_FALSE(clip::decode_png("not a png"));
    const auto png = clip::encode_png(rgba(4, 4));
    ASSERT_TRUE(png);
    // Half of the file still begins with a valid PNG signature, so the refusal has to come from
    // reading further.
    EXPECT_FALSE(clip::decode_png(png->substr(0, png->size() / 2))) << "truncated";
}

} // namespace
