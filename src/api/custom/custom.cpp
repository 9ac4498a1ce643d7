#include "api/custom/custom.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "api/hub/hub.h"

namespace custom {

std::vector<std::string> getMethods() {
    static const std::regex customName("(^custom\\.)(.*)", std::regex::ECMAScript);
    std::vector<std::string> names;
    for (const auto &method : hub::server().methodNames()) {
        std::smatch match;
        if (method == "custom.getMethods" || !std::regex_match(method, match, customName)) continue;
        names.push_back(match[2].str());
    }
    return names;
}

} // namespace custom

namespace custom::controllers {

nlohmann::json getMethods(const nlohmann::json &) {
    return {{"success", true}, {"returnValue", custom::getMethods()}};
}

} // namespace custom::controllers
