#pragma once
// The configuration schema built into the runtime: the keys it knows, the command-line options
// derived from them, and the check of a document's member types.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace settings {

// The schema document, parsed once; member order is the file's.
const nlohmann::ordered_json &schemaDocument();
// The node itself, or the node its "$ref" names inside the schema document.
const nlohmann::ordered_json &resolveSchema(const nlohmann::ordered_json &node);
// The member names of an object node, in the schema's order.
std::vector<std::string> schemaKeys(const nlohmann::ordered_json &node);

// One command-line override: its switch, where it writes and how its text is read.
struct OptionRow {
    std::string option;
    std::string path;
    // "string", "int", "bool", "array" or "object".
    std::string type;
    // A top-level option that may also be given per mode: the switch writes every mode's copy too.
    bool modeCapable = false;
    const nlohmann::ordered_json *schema = nullptr;
};

// Every option of the schema, top level first, then each mode's, in the schema's order.
const std::vector<OptionRow> &optionTable();

// One text per member whose type or value the schema does not allow, naming its JSON pointer.
std::vector<std::string> typeWarnings(const nlohmann::json &config);

} // namespace settings
