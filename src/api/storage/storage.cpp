/*
 * Keeps string values by key, one file for each key in a single directory. init picks that
 * directory and has to run before the other calls, which build their file names from storagePath.
 * Calls that take a key validate it first, because it becomes part of a file name. setData without
 * data deletes the entry through the same removeEntry that removeData uses.
 */
#include "api/storage/storage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "settings/settings.h"

namespace storage {

namespace {

namespace stdfs = std::filesystem;

// Used as the text of the error for a bad key. isValidKey does the actual check, so the two must
// be changed together.
constexpr const char *keyPattern = "^[a-zA-Z-_0-9]{1,50}$";
constexpr const char *entrySuffix = ".vexstorage";

// Empty until init has run.
std::string storagePath;

// With storagePath /app/.storage, the key user gives /app/.storage/user.vexstorage.
std::string entryPath(const std::string &key) { return storagePath + "/" + key + entrySuffix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first: for a text shorter than the suffix the unsigned subtraction
    // would wrap around.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The key pattern checked by hand: a regex match here cost more than the rest of a call.
bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isValidKey(const std::string &key) {
    // Neither a slash nor a dot passes, so a key stays a plain file name directly inside the
    // storage directory.
    return !key.empty() && key.size() <= 50 && std::all_of(key.begin(), key.end(), isKeyCharacter);
}

// The write error naming the key, the file or directory that refused and the system's reason.
nlohmann::json writeRefusal(const std::string &key, const std::string &path, const std::string &reason) {
    return errors::makeErrorOutput(errors::VE_ST_STKEYWE, key + " (" + path + ": " + reason + ")");
}

// Deletes one entry; answers like storage.removeData.
nlohmann::json removeEntry(const std::string &key) {
    // remove returns false when there was no such file; other filesystem errors are thrown.
    if (!stdfs::remove(entryPath(key))) return errors::makeErrorOutput(errors::VE_ST_STKEYRE, key);
    return {{"success", true}, {"message", "Storage key " + key + " was removed"}};
}

} // namespace

std::string getStoragePath() { return storagePath; }

void init() {
    const nlohmann::json location = settings::getOptionForCurrentMode("storageLocation");
    // A read-only application directory forces the system location, whatever the setting says.
    const bool system = location == "system" || settings::isAppPathReadOnly();
    storagePath = system ? settings::joinSystemDataPath("/.storage") : settings::joinAppPath("/.storage");
}

namespace detail {

nlohmann::json validateStorageBucket(const std::string &key) {
    if (isValidKey(key)) return nullptr;
    return errors::makeErrorOutput(errors::VE_ST_INVSTKY, keyPattern);
}

} // namespace detail

} // namespace storage

namespace storage::controllers {

nlohmann::json setData(const nlohmann::json &input) {
    const std::string key = helpers::stringMember(input, "key");
    if (nlohmann::json error = detail::validateStorageBucket(key); !error.is_null()) return error;
    const nlohmann::json *data = helpers::findMember(input, "data");
    const std::string value = data ? helpers::stringMember(input, "data") : std::string();
    std::error_code ec;
    stdfs::create_directories(storagePath, ec);
    // Stands before the check of ec, so deleting does not depend on whether the directory could be
    // created.
    if (!data) return removeEntry(key);
    if (ec) return writeRefusal(key, storagePath, ec.message());
    const fs::FileWriterResult written = fs::writeFile({entryPath(key), value, false});
    if (!written) return writeRefusal(key, entryPath(key), written.reason);
    return {{"success", true}};
}

nlohmann::json getData(const nlohmann::json &input) {
    const std::string key = helpers::stringMember(input, "key");
    if (nlohmann::json error = detail::validateStorageBucket(key); !error.is_null()) return error;
    fs::FileReaderResult entry = fs::readFile(entryPath(key));
    // Whatever kept the file from being read, the caller is told that the key does not exist.
    if (entry.status != errors::VE_ST_OK) return errors::makeErrorOutput(errors::VE_ST_NOSTKEX, key);
    return {{"success", true}, {"returnValue", std::move(entry.data)}};
}

nlohmann::json removeData(const nlohmann::json &input) {
    const std::string key = helpers::stringMember(input, "key");
    if (nlohmann::json error = detail::validateStorageBucket(key); !error.is_null()) return error;
    return removeEntry(key);
}

nlohmann::json getKeys(const nlohmann::json &) {
    const std::string_view suffix(entrySuffix);
    nlohmann::json keys = nlohmann::json::array();
    const bool listed = fs::listNames(storagePath, [&](const char *name, fs::EntryType type) {
        const std::string_view entry(name);
        // Other files and subdirectories in the storage directory are not keys.
        if (type != fs::EntryType::File || !endsWith(entry, suffix)) return;
        // Cuts off the suffix: user.vexstorage has 15 characters, the suffix 11, which leaves
        // user.
        keys.push_back(entry.substr(0, entry.size() - suffix.size()));
    });
    if (!listed) {
        nlohmann::json output = errors::makeErrorOutput(errors::VE_ST_NOSTDIR, storagePath);
        // The error also carries an empty list, so a caller that reads returnValue finds an array
        // either way.
        output["returnValue"] = nlohmann::json::array();
        return output;
    }
    return {{"success", true}, {"returnValue", std::move(keys)}};
}

nlohmann::json clear(const nlohmann::json &) {
    // Removes the directory along with the entries; setData creates it again. Clearing when
    // nothing is there still succeeds.
    stdfs::remove_all(storagePath);
    return {{"success", true}, {"message", "Storage was cleared"}};
}

} // namespace storage::controllers
