#pragma once
// Files, directories, streams and watchers.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/fs/fs_types.h"

namespace fs {

enum class EntryType { File = 0, Directory = 1, Other = 2 };

struct FileStats {
    errors::StatusCode status = errors::VE_ST_OK;
    int64_t size = 0;
    EntryType entryType = EntryType::Other;
    int64_t createdAt = 0;
    int64_t modifiedAt = 0;
};

struct DirReaderEntry {
    std::string name;
    std::string path;
    EntryType type = EntryType::Other;
};

struct DirReaderResult {
    errors::StatusCode status = errors::VE_ST_OK;
    std::vector<DirReaderEntry> entries;
};

FileReaderResult readFile(const std::string &path, const FileReaderOptions &options = {});
bool writeFile(const FileWriterOptions &options);
FileStats getStats(const std::string &path);
DirReaderResult readDirectory(const std::string &path, bool recursive = false);
std::string applyPathConstants(const std::string &text);
std::string getDirectoryName(const std::string &path);
std::string getCurrentDirectory();

// File streams: read-only, driven block by block, their data raised as "openedFile" events.
struct OpenedFileEvent {
    int id = -1;
    std::string event;
    int64_t pos = -1;
    int64_t size = -1;
};

// The new stream id, or -1 when the path is not a regular file that can be read.
int openFile(const std::string &path);
bool updateOpenedFile(const OpenedFileEvent &request);

// Directory watches, their changes raised as "watchFile" events. An id of 0 or less is a failure.
int64_t createWatcher(const std::string &path);
bool removeWatcher(int64_t id);
void __dispatchWatcherEvt(int64_t id, const std::string &dir, const std::string &filename, const std::string &action,
                          const std::string &oldFilename);

} // namespace fs

namespace base64 {

std::string to_base64(const std::string &data);
// Empty result as soon as a character outside the alphabet appears.
std::string from_base64(const std::string &text);

} // namespace base64

namespace fs::controllers {
nlohmann::json createDirectory(const nlohmann::json &input);
nlohmann::json remove(const nlohmann::json &input);
nlohmann::json readFile(const nlohmann::json &input);
nlohmann::json readBinaryFile(const nlohmann::json &input);
nlohmann::json writeFile(const nlohmann::json &input);
nlohmann::json writeBinaryFile(const nlohmann::json &input);
nlohmann::json appendFile(const nlohmann::json &input);
nlohmann::json appendBinaryFile(const nlohmann::json &input);
nlohmann::json readDirectory(const nlohmann::json &input);
nlohmann::json copy(const nlohmann::json &input);
nlohmann::json move(const nlohmann::json &input);
nlohmann::json getStats(const nlohmann::json &input);
nlohmann::json getAbsolutePath(const nlohmann::json &input);
nlohmann::json getRelativePath(const nlohmann::json &input);
nlohmann::json getPathParts(const nlohmann::json &input);
nlohmann::json getPermissions(const nlohmann::json &input);
nlohmann::json setPermissions(const nlohmann::json &input);
nlohmann::json getJoinedPath(const nlohmann::json &input);
nlohmann::json getNormalizedPath(const nlohmann::json &input);
nlohmann::json getUnnormalizedPath(const nlohmann::json &input);
nlohmann::json access(const nlohmann::json &input);
nlohmann::json chmod(const nlohmann::json &input);
nlohmann::json chown(const nlohmann::json &input);
nlohmann::json openFile(const nlohmann::json &input);
nlohmann::json updateOpenedFile(const nlohmann::json &input);
nlohmann::json getOpenedFiles(const nlohmann::json &input);
nlohmann::json getOpenedFileInfo(const nlohmann::json &input);
nlohmann::json createWatcher(const nlohmann::json &input);
nlohmann::json removeWatcher(const nlohmann::json &input);
nlohmann::json getWatchers(const nlohmann::json &input);
} // namespace fs::controllers
