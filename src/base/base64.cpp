#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Sextets are 0..63, so the two markers are the only values with either of the top two bits set.
constexpr uint8_t padding = 0xFE;
constexpr uint8_t foreign = 0xFF;
constexpr uint8_t notSextet = 0xC0;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto &value : table) value = foreign;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    table['='] = padding;
    return table;
}

constexpr std::array<uint8_t, 256> decodeTable = makeDecodeTable();

// Two output characters per 12 input bits: half the lookups of one character at a time.
constexpr std::array<std::array<char, 2>, 4096> makeEncodePairs() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (int i = 0; i < 4096; ++i) pairs[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return pairs;
}

constexpr std::array<std::array<char, 2>, 4096> encodePairs = makeEncodePairs();

} // namespace

std::string to_base64(const std::string &data) {
    std::string out((data.size() + 2) / 3 * 4, '=');
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const size_t length = data.size(); // held locally: the char stores below could alias the string's own fields
    char *o = out.data();
    size_t i = 0;
    for (; i + 3 <= length; i += 3, o += 4) {
        const uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        std::memcpy(o, encodePairs[n >> 12].data(), 2);
        std::memcpy(o + 2, encodePairs[n & 0xFFF].data(), 2);
    }
    const size_t rest = length - i;
    if (rest == 0) return out;
    const uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    o[0] = alphabet[(n >> 18) & 63];
    o[1] = alphabet[(n >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(n >> 6) & 63];
    return out;
}

// Groups of four; "=" takes its place but adds nothing; any other foreign character empties the result.
std::string from_base64(const std::string &text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const size_t length = text.size(); // held locally: the char stores below could alias the string's own fields
    char *o = out.data();
    size_t i = 0;
    // Whole groups of four alphabet characters, the bulk of any input.
    for (; i + 4 <= length; i += 4, o += 3) {
        const uint32_t a = decodeTable[in[i]], b = decodeTable[in[i + 1]], c = decodeTable[in[i + 2]],
                       d = decodeTable[in[i + 3]];
        if ((a | b | c | d) & notSextet) break;
        const uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>(n >> 8);
        o[2] = static_cast<char>(n);
    }
    size_t written = static_cast<size_t>(o - out.data());
    // From the first group holding padding or a foreign character on.
    uint32_t group = 0;
    int filled = 0, bits = 0;
    for (; i < length; ++i) {
        const uint8_t value = decodeTable[in[i]];
        if (value == foreign) return {};
        ++filled;
        if (value != padding) {
            group = (group << 6) | static_cast<uint32_t>(value);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out[written++] = static_cast<char>((group >> bits) & 0xFF);
            }
        }
        if (filled == 4) {
            filled = 0;
            bits = 0;
            group = 0;
        }
    }
    out.resize(written);
    return out;
}

} // namespace base64
