// The fast JSON reader and writer against nlohmann's own: the same texts accepted (up to the
// nesting limit), read as the same values of the same types, and every value written as the
// same text, invalid UTF-8 included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/same_document.h"
#include "base/helpers.h"

namespace {

constexpr int limit = 64;

using Json = nlohmann::json;

// The deepest array or object, counting the value itself.
int depthOf(const Json &value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const Json &item : value) deepest = std::max(deepest, depthOf(item));
    return deepest + 1;
}

std::string reference(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (helpers::jsonToString(Json(text)) != reference(Json(text))) __builtin_trap();
    const std::optional<Json> parsed = helpers::parseJson(text, limit);
    const Json expected = Json::parse(text, nullptr, false);
    if (expected.is_discarded() || depthOf(expected) > limit || helpers::detail::nestsDeeperThan(text, limit)) {
        if (parsed) __builtin_trap();
        return 0;
    }
    if (!parsed || !testsupport::sameDocument(*parsed, expected)) __builtin_trap();
    if (helpers::jsonToString(*parsed) != reference(*parsed)) __builtin_trap();
    return 0;
}
