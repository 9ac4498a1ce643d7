#include "settings/schema.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "embed/config_schema.h"

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

namespace settings {

namespace {

const ordered_json &member(const ordered_json &node, const char *key) {
    static const ordered_json null;
    if (!node.is_object()) return null;
    const auto it = node.find(key);
    return it == node.end() ? null : *it;
}

// "enableNativeAPI" gives "enable-native-api": a word starts at a capital after a small letter or
// digit, or at the last capital of a run that a small letter follows.
std::string kebabCase(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (std::isupper(c) && i > 0) {
            const auto previous = static_cast<unsigned char>(name[i - 1]);
            const bool nextIsSmall = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
            if (std::islower(previous) || std::isdigit(previous) || (std::isupper(previous) && nextIsSmall)) out += '-';
        }
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// The JSON type a node asks for; an enumeration of strings asks for a string.
std::string typeOf(const ordered_json &node) {
    const ordered_json &type = member(node, "type");
    if (type.is_string()) return type.get<std::string>();
    const ordered_json &choices = member(node, "enum");
    if (choices.is_array() && !choices.empty() && choices.front().is_string()) return "string";
    return "";
}

std::string overrideType(const std::string &schemaType) {
    if (schemaType == "boolean") return "bool";
    if (schemaType == "integer") return "int";
    if (schemaType == "array" || schemaType == "object") return schemaType;
    return "string";
}

bool isModeOption(const ordered_json &node) {
    const ordered_json &ref = member(node, "$ref");
    return ref.is_string() && ref.get<std::string>().rfind("#/definitions/modeOptions/", 0) == 0;
}

std::string escapeToken(const std::string &token) {
    std::string out;
    for (const char c : token) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

struct Walk {
    std::string path;
    std::string words;
    bool modeCapable = false;
};

// Objects with named members hold options; every other node is one option.
void addOptions(const ordered_json &node, const Walk &at, std::vector<OptionRow> &rows) {
    const ordered_json &resolved = resolveSchema(node);
    const ordered_json &properties = member(resolved, "properties");
    if (properties.is_object()) {
        for (const auto &[key, child] : properties.items()) {
            if (key == "$schema") continue;
            const std::string words = at.words.empty() ? kebabCase(key) : at.words + "-" + kebabCase(key);
            addOptions(child, {at.path + "/" + key, words, at.modeCapable}, rows);
        }
        return;
    }
    const ordered_json &named = member(resolved, "x-switch");
    OptionRow row{named.is_string() ? named.get<std::string>() : "--" + at.words, at.path,
                  overrideType(typeOf(resolved)), at.modeCapable, &resolved};
    rows.push_back(std::move(row));
}

std::vector<OptionRow> buildOptionTable() {
    std::vector<OptionRow> rows;
    const ordered_json &root = schemaDocument();
    for (const auto &[key, child] : member(root, "properties").items()) {
        if (key == "$schema" || key == "modes") continue;
        addOptions(child, {"/" + key, kebabCase(key), isModeOption(child)}, rows);
    }
    const ordered_json &modes = member(member(root, "properties"), "modes");
    for (const auto &[mode, child] : member(modes, "properties").items()) {
        addOptions(child, {"/modes/" + mode, kebabCase(mode), false}, rows);
    }
    return rows;
}

std::string article(const std::string &type) {
    if (type == "null") return "null";
    const bool vowel = type.front() == 'a' || type.front() == 'i' || type.front() == 'o';
    return (vowel ? "an " : "a ") + type;
}

std::string typeOfValue(const json &value) {
    if (value.is_boolean()) return "boolean";
    if (value.is_number_integer()) return "integer";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "array";
    if (value.is_object()) return "object";
    return "null";
}

bool hasType(const json &value, const std::string &type) {
    if (type == "number") return value.is_number();
    return typeOfValue(value) == type;
}

std::string choicesText(const ordered_json &choices) {
    std::string text;
    for (const auto &choice : choices) text += (text.empty() ? "" : ", ") + choice.dump();
    return text;
}

void checkValue(const json &value, const ordered_json &node, const std::string &pointer,
                std::vector<std::string> &warnings);

void checkMembers(const json &value, const ordered_json &schema, const std::string &pointer,
                  std::vector<std::string> &warnings) {
    const ordered_json &properties = member(schema, "properties");
    const ordered_json &others = member(schema, "additionalProperties");
    for (const auto &[key, child] : value.items()) {
        const std::string at = pointer + "/" + escapeToken(key);
        const ordered_json &named = member(properties, key.c_str());
        if (!named.is_null()) checkValue(child, named, at, warnings);
        else if (others.is_object()) checkValue(child, others, at, warnings);
    }
}

// The first thing wrong with a value taken on its own, or nothing.
std::optional<std::string> valueFault(const json &value, const ordered_json &schema) {
    const std::string expected = typeOf(schema);
    if (!expected.empty() && !hasType(value, expected)) {
        return "should be " + article(expected) + ", not " + article(typeOfValue(value));
    }
    const ordered_json &choices = member(schema, "enum");
    if (choices.is_array() && std::find(choices.begin(), choices.end(), ordered_json(value)) == choices.end()) {
        return "should be one of " + choicesText(choices) + ", not " + value.dump();
    }
    if (!value.is_number()) return std::nullopt;
    const ordered_json &minimum = member(schema, "minimum");
    if (minimum.is_number() && value.get<double>() < minimum.get<double>()) {
        return "should be at least " + minimum.dump() + ", not " + value.dump();
    }
    const ordered_json &maximum = member(schema, "maximum");
    if (maximum.is_number() && value.get<double>() > maximum.get<double>()) {
        return "should be at most " + maximum.dump() + ", not " + value.dump();
    }
    return std::nullopt;
}

// A member that is wrong on its own is named once; its contents are not looked into.
void checkValue(const json &value, const ordered_json &node, const std::string &pointer,
                std::vector<std::string> &warnings) {
    if (value.is_null()) return;
    const ordered_json &schema = resolveSchema(node);
    if (const auto fault = valueFault(value, schema)) {
        warnings.push_back("Option " + (pointer.empty() ? "/" : pointer) + " " + *fault);
        return;
    }
    if (value.is_object()) checkMembers(value, schema, pointer, warnings);
    const ordered_json &items = member(schema, "items");
    if (!value.is_array() || !items.is_object()) return;
    for (size_t i = 0; i < value.size(); ++i) {
        checkValue(value[i], items, pointer + "/" + std::to_string(i), warnings);
    }
}

} // namespace

const ordered_json &schemaDocument() {
    static const ordered_json document = ordered_json::parse(embed::config_schema());
    return document;
}

// A reference may name another reference (a per-mode option that is a shared object); a few hops
// end any chain the schema has.
const ordered_json &resolveSchema(const ordered_json &node) {
    const ordered_json *current = &node;
    for (int hop = 0; hop < 8; ++hop) {
        const ordered_json &ref = member(*current, "$ref");
        if (!ref.is_string() || ref.get_ref<const std::string &>().rfind('#', 0) != 0) return *current;
        current = &schemaDocument().at(ordered_json::json_pointer(ref.get<std::string>().substr(1)));
    }
    return *current;
}

std::vector<std::string> schemaKeys(const ordered_json &node) {
    std::vector<std::string> keys;
    for (const auto &[key, child] : member(resolveSchema(node), "properties").items()) keys.push_back(key);
    return keys;
}

const std::vector<OptionRow> &optionTable() {
    static const std::vector<OptionRow> rows = buildOptionTable();
    return rows;
}

std::vector<std::string> typeWarnings(const json &config) {
    std::vector<std::string> warnings;
    checkValue(config, schemaDocument(), "", warnings);
    return warnings;
}

} // namespace settings
