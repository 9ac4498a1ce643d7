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

namespace stdfs = std::filesystem;

// These names are part of the output of readDirectory; whatever is neither a file nor a directory
// is reported as "OTHER".
const char *entryTypeName(EntryType type) {
    switch (type) {
    case EntryType::File: return "FILE";
    case EntryType::Directory: return "DIRECTORY";
    default: return "OTHER";
    }
}

// Built member by member with the strings moved in: a brace list would copy each of them.
nlohmann::json entryObject(DirReaderEntry &entry) {
    // Empties the name and path of the entry it is given, so the caller must not use them
    // afterwards.
    nlohmann::json object = nlohmann::json::object();
    object["entry"] = std::move(entry.name);
    object["path"] = std::move(entry.path);
    object["type"] = entryTypeName(entry.type);
    return object;
}

// Shared by the four write controllers. With binary set, "data" is base64 text and is decoded
// before it reaches the file; otherwise the string is written as it came.
nlohmann::json write(const nlohmann::json &input, bool binary, bool append) {
    helpers::requireMembers(input, {"path", "data"});
    const std::string path = helpers::stringMember(input, "path");
    std::string data = helpers::stringMember(input, "data");
    // The scope check must come before the write, since a refusal afterwards would leave the file
    // already changed.
    if (auto refused = scopeRefusal(path, Write)) return *refused;
    if (!fs::writeFile({path, binary ? base64::from_base64(data) : std::move(data), append}))
        return errors::makeErrorOutput(errors::VE_FS_FILWRER, path);
    return successOutput();
}

// Shared by both read controllers. A "pos" or "size" that the input leaves out is passed on as -1.
nlohmann::json read(const nlohmann::json &input, bool binary) {
    const std::string path = helpers::stringMember(input, "path");
    const FileReaderOptions options{helpers::integerMember(input, "pos", -1), helpers::integerMember(input, "size", -1)};
    if (auto refused = scopeRefusal(path, Read)) return *refused;
    FileReaderResult result = fs::readFile(path, options);
    // The reader's own status becomes the error code, so different causes of failure remain
    // distinguishable to the caller.
    if (result.status != errors::VE_ST_OK) return errors::makeErrorOutput(result.status, path);
    // Base64 lets arbitrary bytes travel in a JSON string, which has to be valid UTF-8.
    return successOutput(binary ? base64::to_base64(result.data) : std::move(result.data));
}

} // namespace

nlohmann::json createDirectory(const nlohmann::json &input) {
    const std::string path = helpers::stringMember(input, "path");
    if (auto refused = scopeRefusal(path, Write)) return *refused;
    // The result is true only when a directory was created, so one that already exists gives the
    // error output. Missing parents are created too. This overload throws when the system reports
    // a failure.
    if (!stdfs::create_directories(path)) return errors::makeErrorOutput(errors::VE_FS_DIRCRER, path);
    nlohmann::json output = successOutput();
    output["message"] = "Directory " + path + " was created";
    return output;
}

nlohmann::json remove(const nlohmann::json &input) {
    const std::string path = helpers::stringMember(input, "path");
    if (auto refused = scopeRefusal(path, Write)) return *refused;
    // Returns the number of entries removed: a directory holding two files counts 3, and a missing
    // path counts 0 and becomes the error. A directory goes with its whole contents.
    if (stdfs::remove_all(path) == 0) return errors::makeErrorOutput(errors::VE_FS_REMVERR, path);
    nlohmann::json output = successOutput();
    output["message"] = path + " was removed";
    return output;
}

// In these four calls the first flag means binary and the second append.
nlohmann::json writeFile(const nlohmann::json &input) { return write(input, false, false); }
nlohmann::json appendFile(const nlohmann::json &input) { return write(input, false, true); }
nlohmann::json writeBinaryFile(const nlohmann::json &input) { return write(input, true, false); }
nlohmann::json appendBinaryFile(const nlohmann::json &input) { return write(input, true, true); }
nlohmann::json readFile(const nlohmann::json &input) { return read(input, false); }
nlohmann::json readBinaryFile(const nlohmann::json &input) { return read(input, true); }

nlohmann::json readDirectory(const nlohmann::json &input) {
    const std::string path = helpers::stringMember(input, "path");
    const bool recursive = helpers::boolMember(input, "recursive", false);
    if (auto refused = scopeRefusal(path, Read)) return *refused;
    DirReaderResult listing = fs::readDirectory(path, recursive);
    if (listing.status != errors::VE_ST_OK) return errors::makeErrorOutput(listing.status, path);
    nlohmann::json entries = nlohmann::json::array();
    // The JSON type has no reserve of its own, so it is done on the underlying array; large
    // listings then do not reallocate while growing.
    entries.get_ref<nlohmann::json::array_t &>().reserve(listing.entries.size());
    // The reference must not be const, because entryObject moves the strings out of the listing.
    for (DirReaderEntry &entry : listing.entries) entries.push_back(entryObject(entry));
    return successOutput(std::move(entries));
}

nlohmann::json copy(const nlohmann::json &input) {
    helpers::requireMembers(input, {"source", "destination"});
    const std::string source = helpers::stringMember(input, "source");
    const std::string destination = helpers::stringMember(input, "destination");
    using stdfs::copy_options;
    copy_options options = copy_options::none;
    if (helpers::boolMember(input, "recursive", true)) options |= copy_options::recursive;
    if (helpers::boolMember(input, "overwrite", true)) options |= copy_options::overwrite_existing;
    if (helpers::boolMember(input, "skip", false)) options |= copy_options::skip_existing;
    // Both ends are checked before anything is copied: the source is only read, the destination is
    // written.
    if (auto refused = scopeRefusal(source, Read)) return *refused;
    if (auto refused = scopeRefusal(destination, Write)) return *refused;
    // With an error code the copy reports system failures here instead of throwing. Entries copied
    // before a failure are not rolled back.
    std::error_code ec;
    stdfs::copy(source, destination, options, ec);
    if (ec) return errors::makeErrorOutput(errors::VE_FS_COPYERR, source + " -> " + destination);
    nlohmann::json output = successOutput();
    output["message"] = "Copy operation was successful";
    return output;
}

nlohmann::json move(const nlohmann::json &input) {
    helpers::requireMembers(input, {"source", "destination"});
    const std::string source = helpers::stringMember(input, "source");
    const std::string destination = helpers::stringMember(input, "destination");
    // The source needs write access as well, unlike in copy, because a move takes the entry away
    // from there.
    if (auto refused = scopeRefusal(source, Write)) return *refused;
    if (auto refused = scopeRefusal(destination, Write)) return *refused;
    std::error_code ec;
    // A rename works within one filesystem; moving to another mount fails and gives VE_FS_MOVEERR.
    // An existing destination file is replaced.
    stdfs::rename(source, destination, ec);
    if (ec) return errors::makeErrorOutput(errors::VE_FS_MOVEERR, source + " -> " + destination);
    nlohmann::json output = successOutput();
    output["message"] = "File move operation was successful";
    return output;
}

} // namespace fs::controllers
