/*
 * Builds the answers to --help, -h and --version as strings and leaves printing them to the
 * caller. The help text joins a fixed table of startup switches with one line for each row of
 * optionTable(), so option names, allowed values and defaults come from the schema and need no
 * edit here. frontDoorText chooses between the two answers, and nothing is kept from one call to
 * the next.
 */
#include "settings/usage.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "settings/schema.h"

namespace settings {

namespace {

struct SwitchRow {
    const char *name;
    const char *meaning;
};

// The switches read before the configuration, by the argument reader, the bundle reader and the
// process entry.
const SwitchRow startupSwitches[] = {
    {"--path=DIR", "the application directory (default: the directory of the program)"},
    {"--config-file=/FILE", "the configuration file inside the app (default: /vexbloom.config.json)"},
    {"--load-dir-res", "read the app from its directory instead of resources.vex"},
    {"--res-mode=MODE", "where the app is read from: directory, bundle or embedded"},
    {"--dev", "serve from the directory, watch it and reload the page on change; restart on configuration change"},
    {"--vex-dev-extension", "after --load-dir-res: count the development-tools extension as connected"},
    {"-h, --help", "print this text and exit"},
    {"--version", "print the version and exit"},
};

// The order of the tests matters: enum is looked up before the other types, so a text option
// limited to "a" and "b" shows as =a|b and not as =TEXT. The enum values must be strings, because
// get<std::string> throws on anything else.
std::string valueText(const OptionRow &row) {
    if (row.type == "bool") return "[=true|false]";
    const auto choices = row.schema->find("enum");
    if (choices != row.schema->end()) {
        std::string text;
        for (const auto &choice : *choices) text += (text.empty() ? "" : "|") + choice.get<std::string>();
        return "=" + text;
    }
    if (row.type == "int") return "=INTEGER";
    if (row.type == "array") return "=JSON-ARRAY";
    if (row.type == "object") return "=JSON-OBJECT";
    return "=TEXT";
}

// Turns a pointer such as /a/b into a.b. The pointer must not be empty, since substr(1) throws on
// an empty string.
std::string dotted(const std::string &pointer) {
    std::string text = pointer.substr(1);
    std::replace(text.begin(), text.end(), '/', '.');
    return text;
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    else text += "  ";
    // A text that fills or overruns its column still gets two spaces, so it never runs into the
    // next column.
    return text;
}

std::string optionLine(const OptionRow &row) {
    std::string line = "  " + padded(row.option + valueText(row), 44) + dotted(row.path);
    const auto fallback = row.schema->find("default");
    // dump writes the default as JSON, so a text default appears in quotes.
    if (fallback != row.schema->end()) line += ", default " + fallback->dump();
    return line + "\n";
}

} // namespace

std::string usageText() {
    std::string text = "Usage: vexbloom [SWITCH...] [OPTION...] [APP ARGUMENT...]\n\n"
                       "Runs the Vexbloomjs app in the program's directory, or in --path.\n\nSwitches:\n";
    for (const auto &row : startupSwitches) text += "  " + padded(row.name, 22) + row.meaning + "\n";
    text += "\nOptions override vexbloom.config.json for this run. A boolean given by its bare name means true;\n"
            "arrays and objects take JSON, as in --native-allow-list='[\"os.*\"]'. Options of the top level that\n"
            "may also be given per mode win over the per-mode values. Other arguments reach the pages in VX_ARGS.\n\n";
    for (const auto &row : optionTable()) text += optionLine(row);
    return text;
}

std::string versionText() { return std::string("vexbloom ") + VEXBLOOM_VERSION + "\n"; }

// Arguments are compared whole, so --help=x asks for nothing here.
std::optional<std::string> frontDoorText(const std::vector<std::string> &args) {
    for (const auto &arg : args) {
        if (arg == "--help" || arg == "-h") return usageText();
        if (arg == "--version") return versionText();
    }
    return std::nullopt;
}

} // namespace settings
