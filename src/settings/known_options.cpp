#include "settings/known_options.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/helpers.h"
#include "settings/schema.h"
#include "settings/settings.h"

using json = nlohmann::json;

namespace settings {

namespace {

using Keys = std::vector<std::string>;

// Edits (insert, delete, replace, swap of neighbours) between two texts, ignoring case.
size_t editDistance(std::string_view first, std::string_view second) {
    const std::string a = helpers::toLowerAscii(first);
    const std::string b = helpers::toLowerAscii(second);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// A suggestion only for a slip: about one edit in four letters, and never a whole new word.
bool isCloseEnough(const std::string &key, size_t distance) {
    return distance < key.size() && distance <= std::max<size_t>(1, key.size() / 4);
}

const std::string *closestKey(const std::string &key, const Keys &known) {
    const std::string *best = nullptr;
    size_t bestDistance = 0;
    for (const auto &candidate : known) {
        const size_t distance = editDistance(key, candidate);
        if (best && distance >= bestDistance) continue;
        best = &candidate;
        bestDistance = distance;
    }
    return best && isCloseEnough(key, bestDistance) ? best : nullptr;
}

// One warning per member of the object that is not a known key; where names the object.
void checkKeys(const json &object, const std::string &where, const Keys &known, const std::string &kind,
               std::vector<std::string> &warnings) {
    if (!object.is_object()) return;
    for (const auto &[key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        std::string warning = where;
        warning.append(key).append(" is not ").append(kind);
        const std::string *suggestion = closestKey(key, known);
        if (suggestion) warning.append("; did you mean ").append(*suggestion).append("?");
        warnings.push_back(warning);
    }
}

// Objects the schema closes hold only the keys it names; the app's own objects are left alone.
void checkObject(const json &object, const nlohmann::ordered_json &node, const std::string &where,
                 std::vector<std::string> &warnings) {
    if (!object.is_object()) return;
    const nlohmann::ordered_json &schema = resolveSchema(node);
    const auto closed = schema.find("additionalProperties");
    if (closed != schema.end() && *closed == false) {
        checkKeys(object, where, schemaKeys(schema), where == "modes." ? "a mode" : "an option", warnings);
    }
    const auto properties = schema.find("properties");
    if (properties == schema.end()) return;
    for (const auto &[key, value] : object.items()) {
        const auto child = properties->find(key);
        if (child != properties->end()) checkObject(value, *child, where + key + ".", warnings);
    }
}

} // namespace

std::vector<std::string> unknownOptionWarnings(const json &config) {
    std::vector<std::string> warnings;
    checkObject(config, schemaDocument(), "", warnings);
    return warnings;
}

std::vector<std::string> optionWarnings() {
    std::vector<std::string> warnings = unknownOptionWarnings(getConfig());
    for (auto &warning : getTypeWarnings()) warnings.push_back(std::move(warning));
    const bool openApi = getOptionForCurrentMode("enableNativeAPI") == true &&
                         getOptionForCurrentMode("nativeAllowList").is_null() &&
                         getOptionForCurrentMode("nativeBlockList").is_null();
    if (const auto note = dataRelocationNote()) warnings.push_back(*note);
    if (openApi) {
        warnings.emplace_back("The native API is enabled with neither nativeAllowList nor nativeBlockList, so pages "
                              "may call every native method; list the methods the app uses in nativeAllowList");
    }
    return warnings;
}

} // namespace settings
