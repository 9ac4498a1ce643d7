#include "api/storage/storage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "settings/settings.h"

namespace storage {

namespace {

constexpr const char *keyPattern = "^[a-zA-Z-_0-9]{1,50}$";
constexpr const char *entrySuffix = ".vexstorage";

std::string storagePath;

std::string entryPath(const std::string &key) { return storagePath + "/" + key + entrySuffix; }

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

void init() {
    const nlohmann::json location = settings::getOptionForCurrentMode("storageLocation");
    storagePath = location == "system" ? settings::joinSystemDataPath("/.storage") : settings::joinAppPath("/.storage");
}

} // namespace storage

namespace storage::controllers {

namespace {

// The key pattern checked by hand: a regex match here cost more than the rest of a call.
bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isValidKey(const std::string &key) {
    return !key.empty() && key.size() <= 50 && std::all_of(key.begin(), key.end(), isKeyCharacter);
}

} // namespace

nlohmann::json __validateStorageBucket(const std::string &key) {
    if (isValidKey(key)) return nullptr;
    return errors::makeErrorOutput(errors::VE_ST_INVSTKY, keyPattern);
}

nlohmann::json __removeStorageBucket(const std::string &key) {
    if (!std::filesystem::remove(entryPath(key))) return errors::makeErrorOutput(errors::VE_ST_STKEYRE, key);
    return {{"success", true}, {"message", "Storage key " + key + " was removed"}};
}

namespace {

// The output to answer when the key is missing or invalid; null when it is usable.
nlohmann::json checkKey(const nlohmann::json &input) {
    helpers::requireMembers(input, {"key"});
    return __validateStorageBucket(input["key"].get<std::string>());
}

} // namespace

nlohmann::json setData(const nlohmann::json &input) {
    if (nlohmann::json error = checkKey(input); !error.is_null()) return error;
    const std::string key = input["key"].get<std::string>();
    const bool hasData = helpers::hasField(input, "data");
    const std::string data = hasData ? input["data"].get<std::string>() : std::string();
    std::filesystem::create_directories(storagePath);
    if (!hasData) return __removeStorageBucket(key);
    if (!fs::writeFile({entryPath(key), data, false})) return errors::makeErrorOutput(errors::VE_ST_STKEYWE, key);
    return {{"success", true}};
}

nlohmann::json getData(const nlohmann::json &input) {
    if (nlohmann::json error = checkKey(input); !error.is_null()) return error;
    const std::string key = input["key"].get<std::string>();
    fs::FileReaderResult entry = fs::readFile(entryPath(key));
    if (entry.status != errors::VE_ST_OK) return errors::makeErrorOutput(errors::VE_ST_NOSTKEX, key);
    return {{"success", true}, {"returnValue", std::move(entry.data)}};
}

nlohmann::json removeData(const nlohmann::json &input) {
    if (nlohmann::json error = checkKey(input); !error.is_null()) return error;
    const std::string key = input["key"].get<std::string>();
    return __removeStorageBucket(key);
}

nlohmann::json getKeys(const nlohmann::json &) {
    fs::DirReaderResult listing;
    try {
        listing = fs::readDirectory(storagePath);
    } catch (const std::filesystem::filesystem_error &) {
        listing.status = errors::VE_ST_NOSTDIR;
    }
    if (listing.status != errors::VE_ST_OK) {
        nlohmann::json output = errors::makeErrorOutput(errors::VE_ST_NOSTDIR, storagePath);
        output["returnValue"] = nlohmann::json::array();
        return output;
    }
    const std::string suffix = entrySuffix;
    nlohmann::json keys = nlohmann::json::array();
    for (const auto &entry : listing.entries) {
        if (entry.type != fs::EntryType::File || !endsWith(entry.name, suffix)) continue;
        keys.push_back(entry.name.substr(0, entry.name.size() - suffix.size()));
    }
    return {{"success", true}, {"returnValue", keys}};
}

nlohmann::json clear(const nlohmann::json &) {
    std::filesystem::remove_all(storagePath);
    return {{"success", true}, {"message", "Storage was cleared"}};
}

} // namespace storage::controllers
