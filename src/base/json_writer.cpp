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

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any byte of a whole block needs an escape: a branch-free loop of fixed length, which the
// compiler turns into vector code.
bool blockNeedsEscape(const unsigned char *block) {
    unsigned char found = 0;
    for (size_t i = 0; i < blockSize; ++i) {
        found |= static_cast<unsigned char>((block[i] < 0x20) | (block[i] == '"') | (block[i] == '\\'));
    }
    return found != 0;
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

size_t growthIn(const unsigned char *bytes, size_t size) {
    size_t growth = 0;
    for (size_t i = 0; i < size; ++i) growth += escapedLength(bytes[i]) - 1;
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
        if (size - i >= blockSize && !blockNeedsEscape(bytes + i)) {
            i += blockSize;
            continue;
        }
        const size_t blockEnd = std::min(size, i + blockSize);
        for (; i < blockEnd; ++i) {
            if (!needsEscape(bytes[i])) continue;
            out.append(text.data() + runStart, i - runStart);
            appendEscape(out, bytes[i]);
            runStart = i + 1;
        }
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
