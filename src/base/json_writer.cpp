// helpers::jsonToString: the text nlohmann's compact dump gives (same number forms, same key
// order, same escapes, invalid UTF-8 replaced the same way), written so that long strings cost
// close to a copy: their UTF-8 is checked once by simdjson and clean runs are appended whole.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/helpers.h"

namespace helpers {

namespace {

using Json = nlohmann::json;

// Room kept after a long string, so the rest of the message does not move it again.
constexpr size_t tailRoom = 4096;
constexpr size_t longString = 4096;
constexpr size_t blockSize = 64;

// How many bytes longer each byte gets when escaped: one for the named escapes, five for \u00xx.
struct EscapeTable {
    unsigned char extra[256];
};

constexpr EscapeTable makeEscapeTable() {
    EscapeTable table{};
    for (int c = 0; c < 0x20; ++c) table.extra[c] = 5;
    for (const char named : {'"', '\\', '\b', '\t', '\n', '\f', '\r'})
        table.extra[static_cast<unsigned char>(named)] = 1;
    return table;
}

constexpr EscapeTable escapes = makeEscapeTable();

// Whether any byte of a whole block needs an escape: a branch-free loop of fixed length, which the
// compiler turns into vector code.
bool blockNeedsEscape(const unsigned char *block) {
    unsigned char found = 0;
    for (size_t i = 0; i < blockSize; ++i) {
        found |= static_cast<unsigned char>((block[i] < 0x20) | (block[i] == '"') | (block[i] == '\\'));
    }
    return found != 0;
}

size_t growthIn(const unsigned char *bytes, size_t size) {
    size_t growth = 0;
    for (size_t i = 0; i < size; ++i) growth += escapes.extra[bytes[i]];
    return growth;
}

size_t escapedSize(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    size_t escaped = size;
    size_t i = 0;
    for (; size - i >= blockSize; i += blockSize) {
        if (blockNeedsEscape(bytes + i)) escaped += growthIn(bytes + i, blockSize);
    }
    return escaped + growthIn(bytes + i, size - i);
}

char *writeEscape(char *to, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    char named = 0;
    switch (c) {
    case '"': named = '"'; break;
    case '\\': named = '\\'; break;
    case '\b': named = 'b'; break;
    case '\t': named = 't'; break;
    case '\n': named = 'n'; break;
    case '\f': named = 'f'; break;
    case '\r': named = 'r'; break;
    default: break;
    }
    *to++ = '\\';
    if (named) {
        *to++ = named;
        return to;
    }
    const char code[] = {'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    std::memcpy(to, code, sizeof code);
    return to + sizeof code;
}

// A block with escapes in it, written byte by byte into `to` (room for six bytes each).
char *escapeBlock(const unsigned char *bytes, size_t size, char *to) {
    for (size_t i = 0; i < size; ++i) {
        if (escapes.extra[bytes[i]] == 0) *to++ = static_cast<char>(bytes[i]);
        else to = writeEscape(to, bytes[i]);
    }
    return to;
}

// Valid UTF-8 passes as it is; only what JSON cannot hold raw is escaped. Runs of clean blocks are
// appended whole.
void appendEscaped(std::string &out, std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    char escaped[blockSize * 6];
    size_t runStart = 0;
    for (size_t i = 0; i < size; i += blockSize) {
        const size_t length = std::min(blockSize, size - i);
        if (length == blockSize && !blockNeedsEscape(bytes + i)) continue;
        out.append(text.data() + runStart, i - runStart);
        out.append(escaped, static_cast<size_t>(escapeBlock(bytes + i, length, escaped) - escaped));
        runStart = i + length;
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
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        out += (value ? *value : Json(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    makeRoom(out, escapedSize(text) + 2);
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

template <typename Integer> void writeInteger(std::string &out, Integer value) {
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
