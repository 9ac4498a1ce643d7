#include "helpers.h"

#include <nlohmann/json.hpp>

namespace helpers {

std::vector<std::string> split(const std::string &, char, size_t) { return {}; }
std::vector<std::string> splitTwo(const std::string &, char) { return {}; }
std::vector<std::string> tokenizeCommand(const std::string &) { return {}; }
bool globalMatch(const std::string &, const std::string &) { return false; }
bool hasField(const nlohmann::json &value, const std::string &name) {
    return value.is_object() && value.contains(name) && !value[name].is_null();
}
bool hasRequiredFields(const nlohmann::json &, const std::vector<std::string> &) { return false; }
std::optional<std::string> missingRequiredField(const nlohmann::json &, const std::vector<std::string> &) { return {}; }
std::string jsonToString(const nlohmann::json &value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::vector<std::string> getModes() { return {"window", "browser", "cloud", "chrome"}; }
std::string appModeToStr(settings::AppMode) { return "window"; }
std::string normalizePath(std::string path) { return path; }
std::string unNormalizePath(std::string path) { return path; }
void urldecode(char *, const char *) {}
std::string getCurrentTimestamp() { return ""; }
std::string trimRight(std::string &text) { return text; }
char *cStrCopy(const std::string &) { return nullptr; }
std::string generateToken() { return ""; }

} // namespace helpers
