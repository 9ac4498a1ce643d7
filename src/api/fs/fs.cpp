// Controllers for file contents and directories.
#include "api/fs/fs.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "api/fs/fs_fields.h"
#include "base/errors.h"
#include "base/helpers.h"

namespace fs::controllers {

namespace {

const char *entryTypeName(EntryType type) {
    switch (type) {
    case EntryType::File: return "FILE";
    case EntryType::Directory: return "DIRECTORY";
    default: return "OTHER";
    }
}

nlohmann::json write(const nlohmann::json &input, bool binary, bool append) {
    helpers::requireMembers(input, {"path", "data"});
    const std::string path = input.at("path").get<std::string>();
    const std::string data = input.at("data").get<std::string>();
    if (auto refused = __scopeRefusal(path, Write)) return *refused;
    if (!fs::writeFile({path, binary ? base64::from_base64(data) : data, append}))
        return errors::makeErrorOutput(errors::VE_FS_FILWRER, path);
    return __successOutput();
}

nlohmann::json read(const nlohmann::json &input, bool binary) {
    helpers::requireMembers(input, {"path"});
    const std::string path = input.at("path").get<std::string>();
    const FileReaderOptions options{__integerField(input, "pos", -1), __integerField(input, "size", -1)};
    if (auto refused = __scopeRefusal(path, Read)) return *refused;
    FileReaderResult result = fs::readFile(path, options);
    if (result.status != errors::VE_ST_OK) return errors::makeErrorOutput(result.status, path);
    return __successOutput(binary ? base64::to_base64(result.data) : std::move(result.data));
}

} // namespace

nlohmann::json createDirectory(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string path = input.at("path").get<std::string>();
    if (auto refused = __scopeRefusal(path, Write)) return *refused;
    if (!std::filesystem::create_directories(path)) return errors::makeErrorOutput(errors::VE_FS_DIRCRER, path);
    nlohmann::json output = __successOutput();
    output["message"] = "Directory " + path + " was created";
    return output;
}

nlohmann::json remove(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string path = input.at("path").get<std::string>();
    if (auto refused = __scopeRefusal(path, Write)) return *refused;
    if (std::filesystem::remove_all(path) == 0) return errors::makeErrorOutput(errors::VE_FS_REMVERR, path);
    nlohmann::json output = __successOutput();
    output["message"] = path + " was removed";
    return output;
}

nlohmann::json writeFile(const nlohmann::json &input) { return write(input, false, false); }
nlohmann::json appendFile(const nlohmann::json &input) { return write(input, false, true); }
nlohmann::json writeBinaryFile(const nlohmann::json &input) { return write(input, true, false); }
nlohmann::json appendBinaryFile(const nlohmann::json &input) { return write(input, true, true); }
nlohmann::json readFile(const nlohmann::json &input) { return read(input, false); }
nlohmann::json readBinaryFile(const nlohmann::json &input) { return read(input, true); }

nlohmann::json readDirectory(const nlohmann::json &input) {
    helpers::requireMembers(input, {"path"});
    const std::string path = input.at("path").get<std::string>();
    const bool recursive = __boolField(input, "recursive", false);
    if (auto refused = __scopeRefusal(path, Read)) return *refused;
    const DirReaderResult listing = fs::readDirectory(path, recursive);
    if (listing.status != errors::VE_ST_OK) return errors::makeErrorOutput(listing.status, path);
    nlohmann::json entries = nlohmann::json::array();
    for (const DirReaderEntry &entry : listing.entries)
        entries.push_back({{"entry", entry.name}, {"path", entry.path}, {"type", entryTypeName(entry.type)}});
    return __successOutput(entries);
}

nlohmann::json copy(const nlohmann::json &input) {
    helpers::requireMembers(input, {"source", "destination"});
    const std::string source = input.at("source").get<std::string>();
    const std::string destination = input.at("destination").get<std::string>();
    using std::filesystem::copy_options;
    copy_options options = copy_options::none;
    if (__boolField(input, "recursive", true)) options |= copy_options::recursive;
    if (__boolField(input, "overwrite", true)) options |= copy_options::overwrite_existing;
    if (__boolField(input, "skip", false)) options |= copy_options::skip_existing;
    if (auto refused = __scopeRefusal(source, Read)) return *refused;
    if (auto refused = __scopeRefusal(destination, Write)) return *refused;
    std::error_code ec;
    std::filesystem::copy(source, destination, options, ec);
    if (ec) return errors::makeErrorOutput(errors::VE_FS_COPYERR, source + " -> " + destination);
    nlohmann::json output = __successOutput();
    output["message"] = "Copy operation was successful";
    return output;
}

nlohmann::json move(const nlohmann::json &input) {
    helpers::requireMembers(input, {"source", "destination"});
    const std::string source = input.at("source").get<std::string>();
    const std::string destination = input.at("destination").get<std::string>();
    if (auto refused = __scopeRefusal(source, Write)) return *refused;
    if (auto refused = __scopeRefusal(destination, Write)) return *refused;
    std::error_code ec;
    std::filesystem::rename(source, destination, ec);
    if (ec) return errors::makeErrorOutput(errors::VE_FS_MOVEERR, source + " -> " + destination);
    nlohmann::json output = __successOutput();
    output["message"] = "File move operation was successful";
    return output;
}

} // namespace fs::controllers
