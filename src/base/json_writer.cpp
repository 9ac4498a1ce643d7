// helpers::jsonToString: the text nlohmann's compact dump gives (same number forms, same key
// order, same escapes, invalid UTF-8 replaced the same way), written so that long strings cost
// close to a copy: clean runs are found eight bytes at a time and appended whole.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/helpers.h"

namespace helpers {

namespace {

using Json = nlohmann::json;

constexpr uint64_t everyByte = 0x0101010101010101ULL;
constexpr uint64_t highBits = 0x8080808080808080ULL;
// Room kept after a long string, so the rest of the message does not move it again.
constexpr size_t tailRoom = 4096;
constexpr size_t longString = 4096;

// Whether any of the eight bytes is below `limit` (at most 0x80); exact for the word as a whole.
constexpr uint64_t anyBelow(uint64_t word, uint64_t limit) { return (word - everyByte * limit) & ~word & highBits; }

constexpr uint64_t anyEqual(uint64_t word, uint64_t c) { return anyBelow(word ^ (everyByte * c), 1); }

// Eight bytes of which none needs an escape: no control character, quote or backslash.
constexpr bool needsNoEscape(uint64_t word) {
    return (anyBelow(word, 0x20) | anyEqual(word, '"') | anyEqual(word, '\\')) == 0;
}

uint64_t wordAt(const unsigned char *at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the well-formed UTF-8 sequence that starts with a byte of 0x80 or above, or 0 for
// an ill-formed one (overlong forms, surrogates and code points past U+10FFFF included).
size_t sequenceLength(const unsigned char *at, size_t left) {
    const unsigned char lead = at[0];
    if (lead < 0xC2 || lead > 0xF4) return 0;
    if (lead < 0xE0) return left >= 2 && isContinuation(at[1]) ? 2 : 0;
    if (lead < 0xF0) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return left >= 3 && inRange(at[1], low, high) && isContinuation(at[2]) ? 3 : 0;
    }
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && inRange(at[1], low, high) && isContinuation(at[2]) && isContinuation(at[3]) ? 4 : 0;
}

size_t escapedLength(unsigned char c) {
    switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r': return 2;
    default: return c < 0x20 ? 6 : 1;
    }
}

// The length of the escaped text, or none when it is not valid UTF-8.
std::optional<size_t> escapedSize(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    size_t escaped = size;
    for (size_t i = 0; i < size;) {
        if (size - i >= 8) {
            const uint64_t word = wordAt(bytes + i);
            if ((word & highBits) == 0 && needsNoEscape(word)) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            escaped += escapedLength(bytes[i]) - 1;
            ++i;
            continue;
        }
        const size_t length = sequenceLength(bytes + i, size - i);
        if (length == 0) return std::nullopt;
        i += length;
    }
    return escaped;
}

void appendEscape(std::string &out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    out.append(code, sizeof code);
}

// Valid UTF-8 passes as it is; only what JSON cannot hold raw is escaped.
void appendEscaped(std::string &out, std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    size_t runStart = 0;
    for (size_t i = 0; i < size;) {
        if (size - i >= 8 && needsNoEscape(wordAt(bytes + i))) {
            i += 8;
            continue;
        }
        if (bytes[i] >= 0x20 && bytes[i] != '"' && bytes[i] != '\\') {
            ++i;
            continue;
        }
        out.append(text.data() + runStart, i - runStart);
        appendEscape(out, bytes[i]);
        runStart = ++i;
    }
    out.append(text.data() + runStart, size - runStart);
}

void makeRoom(std::string &out, size_t extra) {
    if (out.capacity() - out.size() >= extra) return;
    out.reserve(out.size() + extra + (extra >= longString ? tailRoom : 0));
}

// Text that is not valid UTF-8 is rare: nlohmann's own writer replaces what is invalid, so the
// answer stays exactly what it was.
void writeString(std::string &out, const std::string &text, const Json *value) {
    const std::optional<size_t> escaped = escapedSize(text);
    if (!escaped) {
        out += (value ? *value : Json(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    makeRoom(out, *escaped + 2);
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

template <typename Integer>
void writeInteger(std::string &out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

void writeFloat(std::string &out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // nlohmann's own shortest round-trip form, so numbers read back as they were written.
    char digits[64];
    const char *end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(end - digits));
}

void writeValue(std::string &out, const Json &value);

void writeArray(std::string &out, const Json::array_t &array) {
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
        if (i) out += ',';
        writeValue(out, array[i]);
    }
    out += ']';
}

void writeObject(std::string &out, const Json::object_t &object) {
    out += '{';
    bool first = true;
    for (const auto &[key, member] : object) {
        if (!first) out += ',';
        first = false;
        writeString(out, key, nullptr);
        out += ':';
        writeValue(out, member);
    }
    out += '}';
}

void writeValue(std::string &out, const Json &value) {
    switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: writeInteger(out, value.get<int64_t>()); return;
    case Json::value_t::number_unsigned: writeInteger(out, value.get<uint64_t>()); return;
    case Json::value_t::number_float: writeFloat(out, value.get<double>()); return;
    case Json::value_t::string: writeString(out, value.get_ref<const std::string &>(), &value); return;
    case Json::value_t::array: writeArray(out, value.get_ref<const Json::array_t &>()); return;
    case Json::value_t::object: writeObject(out, value.get_ref<const Json::object_t &>()); return;
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
    }
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string jsonToString(const nlohmann::json &value) {
    std::string out;
    writeValue(out, value);
    return out;
}

} // namespace helpers
