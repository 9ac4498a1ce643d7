#pragma once
// The filesystem area: streams, watchers and the controllers. Plain reads and writes are in
// base/files.h, path placeholders in settings/paths.h.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/base64.h"
#include "base/files.h"
#include "settings/paths.h"

namespace fs {

// File streams: read-only, driven block by block, their data raised as "openedFile" events.
struct OpenedFileEvent {
    int id = -1;
    std::string event;
    int64_t pos = -1;
    int64_t size = -1;
};

struct OpenFileResult {
    // The new stream id, or -1 when the path is not a regular file that can be read.
    int id = -1;
    // Why the system refused to open it (too many open files, no access); empty when the path
    // is missing or not a regular file.
    std::string reason;
};
OpenFileResult openFile(const std::string &path);
bool updateOpenedFile(const OpenedFileEvent &request);

// Directory watches, their changes raised as "watchFile" events. An id of 0 or less is a failure.
int64_t createWatcher(const std::string &path);
bool removeWatcher(int64_t id);

} // namespace fs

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
