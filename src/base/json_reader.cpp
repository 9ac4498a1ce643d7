// helpers::parseJson: simdjson parses (checking UTF-8 and depth as it goes) and the document is
// built as nlohmann's parser would build it. Texts simdjson refuses go to nlohmann's parser, so
// that whatever it accepted before (a byte order mark, integers past 64 bits) still reads the same.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/helpers.h"

namespace helpers {

namespace {

using Json = nlohmann::json;
namespace dom = simdjson::dom;

constexpr size_t keptCapacity = size_t{2} << 20;

std::optional<Json> parseWithNlohmann(const std::string &text, int maxDepth) {
    if (detail::nestsDeeperThan(text, maxDepth)) return std::nullopt;
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

struct Building {
    int maxDepth;
    // nlohmann reads -0 as a signed zero and 0 as an unsigned one; simdjson does not tell them apart.
    bool sawZero = false;
};

// False when an array or object lies deeper than the limit; `depth` counts the enclosing ones.
bool build(dom::element element, int depth, Building &building, Json &out) {
    switch (element.type()) {
    case dom::element_type::ARRAY: {
        if (depth >= building.maxDepth) return false;
        out = Json::array();
        auto &array = out.get_ref<Json::array_t &>();
        for (dom::element item : dom::array(element)) {
            if (!build(item, depth + 1, building, array.emplace_back())) return false;
        }
        return true;
    }
    case dom::element_type::OBJECT: {
        if (depth >= building.maxDepth) return false;
        out = Json::object();
        auto &object = out.get_ref<Json::object_t &>();
        // A repeated key keeps its last value, as with nlohmann.
        for (dom::key_value_pair field : dom::object(element)) {
            if (!build(field.value, depth + 1, building, object[std::string(field.key)])) return false;
        }
        return true;
    }
    case dom::element_type::STRING: out = std::string(element.get_string().value_unsafe()); return true;
    // nlohmann keeps every integer written without a minus sign unsigned.
    case dom::element_type::INT64: {
        const int64_t value = element.get_int64().value_unsafe();
        building.sawZero = building.sawZero || value == 0;
        out = value >= 0 ? Json(static_cast<uint64_t>(value)) : Json(value);
        return true;
    }
    case dom::element_type::UINT64: out = element.get_uint64().value_unsafe(); return true;
    case dom::element_type::DOUBLE: out = element.get_double().value_unsafe(); return true;
    case dom::element_type::BOOL: out = element.get_bool().value_unsafe(); return true;
    case dom::element_type::NULL_VALUE: out = nullptr; return true;
    }
    return false;
}

std::optional<Json> parseWith(dom::parser &parser, const std::string &text, int maxDepth) {
    // simdjson counts a level for every array or object that holds something; the exact limit,
    // empty ones included, is kept while building.
    const size_t depth = static_cast<size_t>(maxDepth) + 1;
    if ((parser.capacity() < text.size() || parser.max_depth() != depth) &&
        parser.allocate(text.size(), depth) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    dom::element root;
    const simdjson::error_code error = parser.parse(text).get(root);
    if (error == simdjson::DEPTH_ERROR) return std::nullopt;
    if (error != simdjson::SUCCESS) return parseWithNlohmann(text, maxDepth);
    Json value;
    Building building{maxDepth};
    if (!build(root, 0, building, value)) return std::nullopt;
    // Rare enough to read again: a zero in a text that may spell one as -0.
    if (building.sawZero && text.find("-0") != std::string::npos) return parseWithNlohmann(text, maxDepth);
    return value;
}

} // namespace

std::optional<nlohmann::json> parseJson(const std::string &text, int maxDepth) {
    // One parser for each thread, kept from message to message as simdjson means it to be: fresh
    // buffers for every message cost a page fault for every page they touch. One grown for a
    // large message is let go again, so an idle app does not hold that memory.
    thread_local dom::parser parser;
    std::optional<Json> value = parseWith(parser, text, maxDepth);
    if (parser.capacity() > keptCapacity) parser = dom::parser();
    return value;
}

bool isValidUtf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

namespace detail {

// The depth the brackets outside strings reach; what nlohmann's parser is given must not nest
// deeper than the limit, as copying and serialising recurse once per level.
bool nestsDeeperThan(const std::string &text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace detail

} // namespace helpers
