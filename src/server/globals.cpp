/*
 * Builds a string of JavaScript var statements that describe the runtime to a page. getGlobalVars
 * collects the values anew on each call and sends them through small helpers: stringVar quotes and
 * escapes text, literalVar inserts an expression as it stands, and applicationGlobals turns the
 * configured variables into JSON.parse calls. All of it is one script, so a single malformed
 * statement would stop the others from running too.
 */
#include "server/globals.h"

#include <cctype>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/computer/computer.h"
#include "api/custom/custom.h"
#include "api/extensions/loader.h"
#include "api/window/window.h"
#include "auth/authbasic.h"
#include "base/files.h"
#include "base/helpers.h"
#include "base/log.h"
#include "resources/resources.h"
#include "settings/settings.h"

using json = nlohmann::json;

namespace settings {

namespace {

// U+2028 and U+2029 (UTF-8 E2 80 A8/A9) end a string literal in older engines; their escaped
// form means the same in JavaScript strings and in JSON strings, the only place JSON holds them.
std::string escapeLineSeparators(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test comes before the later bytes are read; a sequence cut off at the end of
        // the text is copied unchanged.
        const bool separator = text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
        if (!separator) {
            out += text[i];
            continue;
        }
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        // Together with the loop's own step this passes all three bytes of the separator.
        i += 2;
    }
    return out;
}

// Text for a single-quoted JavaScript literal: nothing in it can end the literal early.
std::string escapeForSingleQuotes(const std::string &text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        // Each input character is looked at once, so the backslashes added here are not escaped
        // again: it's becomes it\'s.
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return escapeLineSeparators(out);
}

std::string jsonLiteral(const json &value) { return escapeLineSeparators(helpers::jsonToString(value)); }

std::string stringVar(const std::string &name, const std::string &value) {
    return "var " + name + "='" + escapeForSingleQuotes(value) + "';";
}

// The literal is not escaped, so it must already be a whole JavaScript expression, such as a
// number, true or the result of jsonLiteral.
std::string literalVar(const std::string &name, const std::string &literal) {
    return "var " + name + "=" + literal + ";";
}

// Keys become part of a variable name; one that is not an identifier would break the whole script.
bool isIdentifierText(const std::string &key) {
    if (key.empty()) return false;
    for (const char c : key) {
        // isalnum is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchecked, which admits UTF-8 letters. A leading digit is fine
        // because VX_ goes in front of the key.
        if (!std::isalnum(u) && c != '_' && c != '$' && u < 0x80) return false;
    }
    return true;
}

std::string applicationGlobals(const json &values) {
    // An array works too, with its indexes as keys: [5] gives var VX_0=JSON.parse('5');
    if (!values.is_object() && !values.is_array()) return "";
    std::string script;
    for (const auto &item : values.items()) {
        if (!isIdentifierText(item.key())) {
            debug::log(debug::LogType::Warning, "Skipping the global variable " + item.key() + ": not a valid name");
            continue;
        }
        // Two layers of escaping: a line break in a value is \n in the JSON and \\n in the script,
        // so the literal hands JSON.parse the \n it expects.
        script += "var VX_" + item.key() + "=JSON.parse('" + escapeForSingleQuotes(helpers::jsonToString(item.value())) + "');";
    }
    return script;
}

std::string portLiteral(const json &port) {
    // A fraction is cut off, and a port that is not a number becomes 0, which keeps the statement
    // valid.
    return port.is_number() ? std::to_string(port.get<int64_t>()) : "0";
}

} // namespace

std::string getGlobalVars() {
    const json config = getConfig();
    // The contains test is required, since operator[] on a const object must not be given an
    // absent key.
    const json version = config.is_object() && config.contains("version") ? config["version"] : json();
    std::string script;
    script += stringVar("VX_OS", "Linux");
    script += stringVar("VX_ARCH", computer::getArch());
    script += stringVar("VX_VERSION", VEXBLOOM_VERSION);
    script += stringVar("VX_COMMIT", "");
    script += stringVar("VX_APPID", getAppId());
    // Without a configured version the variable is not declared at all. A version that is not a
    // string is written as its JSON text, so 2 becomes '2'.
    if (!version.is_null()) script += stringVar("VX_APPVERSION", version.is_string() ? version.get<std::string>() : version.dump());
    script += literalVar("VX_PORT", portLiteral(getOptionForCurrentMode("port")));
    script += stringVar("VX_MODE", helpers::appModeToStr(getMode()));
    script += stringVar("VX_TOKEN", authbasic::getToken());
    script += stringVar("VX_CWD", fs::getCurrentDirectory());
    script += literalVar("VX_ARGS", jsonLiteral(getGlobalArgs()));
    script += stringVar("VX_PATH", getAppPath());
    script += stringVar("VX_DATAPATH", getAppDataPath());
    script += literalVar("VX_PID", std::to_string(getpid()));
    script += stringVar("VX_RESMODE", resources::getModeString());
    script += literalVar("VX_EXTENABLED", extensions::isInitialized() ? "true" : "false");
    script += literalVar("VX_CMETHODS", jsonLiteral(custom::getMethods()));
    script += literalVar("VX_WSAVSTLOADED", window::isSavedStateLoaded() ? "true" : "false");
    script += stringVar("VX_CONFIGFILE", getConfigFile());
    script += stringVar("VX_LOCALE", getLocaleName());
    script += stringVar("VX_COMPDATA", "");
    // Coming last, a configured key that repeats a name from above wins: PORT replaces the value
    // of VX_PORT.
    script += applicationGlobals(getOptionForCurrentMode("globalVariables"));
    return script;
}

} // namespace settings
