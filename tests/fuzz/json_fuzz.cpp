// The fast JSON reader and writer against nlohmann's own: the same texts accepted (up to the
// nesting limit), read as the same values of the same types, and every value written as the
// same text, invalid UTF-8 included.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/helpers.h"

namespace {

constexpr int limit = 64;

using Json = nlohmann::json;

// How the limit was kept before: the brackets outside strings, over the whole text (nlohmann ends a
// text at a NUL byte, so what follows one still counted).
bool bracketsDeeperThan(const std::string &text, int most) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == '[' || c == '{') && ++depth > most) {
            return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The deepest array or object, counting the value itself.
int depthOf(const Json &value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const Json &item : value) deepest = std::max(deepest, depthOf(item));
    return deepest + 1;
}

bool sameDocument(const Json &a, const Json &b) {
    if (a.type() != b.type() || a != b) return false;
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameDocument(a[i], b[i])) return false;
        }
    }
    if (a.is_object()) {
        for (const auto &[key, value] : a.items()) {
            if (!sameDocument(value, b.at(key))) return false;
        }
    }
    return true;
}

std::string reference(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (helpers::jsonToString(Json(text)) != reference(Json(text))) __builtin_trap();
    const std::optional<Json> parsed = helpers::parseJson(text, limit);
    const Json expected = Json::parse(text, nullptr, false);
    if (expected.is_discarded() || depthOf(expected) > limit || bracketsDeeperThan(text, limit)) {
        if (parsed) __builtin_trap();
        return 0;
    }
    if (!parsed || !sameDocument(*parsed, expected)) __builtin_trap();
    if (helpers::jsonToString(*parsed) != reference(*parsed)) __builtin_trap();
    return 0;
}
