#include "api/fs/fs.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace fs::controllers {

nlohmann::json createDirectory(const nlohmann::json &) { return errors::notImplemented("filesystem.createDirectory"); }
nlohmann::json remove(const nlohmann::json &) { return errors::notImplemented("filesystem.remove"); }
nlohmann::json readFile(const nlohmann::json &) { return errors::notImplemented("filesystem.readFile"); }
nlohmann::json readBinaryFile(const nlohmann::json &) { return errors::notImplemented("filesystem.readBinaryFile"); }
nlohmann::json writeFile(const nlohmann::json &) { return errors::notImplemented("filesystem.writeFile"); }
nlohmann::json writeBinaryFile(const nlohmann::json &) { return errors::notImplemented("filesystem.writeBinaryFile"); }
nlohmann::json appendFile(const nlohmann::json &) { return errors::notImplemented("filesystem.appendFile"); }
nlohmann::json appendBinaryFile(const nlohmann::json &) { return errors::notImplemented("filesystem.appendBinaryFile"); }
nlohmann::json readDirectory(const nlohmann::json &) { return errors::notImplemented("filesystem.readDirectory"); }
nlohmann::json copy(const nlohmann::json &) { return errors::notImplemented("filesystem.copy"); }
nlohmann::json move(const nlohmann::json &) { return errors::notImplemented("filesystem.move"); }
nlohmann::json getStats(const nlohmann::json &) { return errors::notImplemented("filesystem.getStats"); }
nlohmann::json getAbsolutePath(const nlohmann::json &) { return errors::notImplemented("filesystem.getAbsolutePath"); }
nlohmann::json getRelativePath(const nlohmann::json &) { return errors::notImplemented("filesystem.getRelativePath"); }
nlohmann::json getPathParts(const nlohmann::json &) { return errors::notImplemented("filesystem.getPathParts"); }
nlohmann::json getPermissions(const nlohmann::json &) { return errors::notImplemented("filesystem.getPermissions"); }
nlohmann::json setPermissions(const nlohmann::json &) { return errors::notImplemented("filesystem.setPermissions"); }
nlohmann::json getJoinedPath(const nlohmann::json &) { return errors::notImplemented("filesystem.getJoinedPath"); }
nlohmann::json getNormalizedPath(const nlohmann::json &) { return errors::notImplemented("filesystem.getNormalizedPath"); }
nlohmann::json getUnnormalizedPath(const nlohmann::json &) { return errors::notImplemented("filesystem.getUnnormalizedPath"); }
nlohmann::json access(const nlohmann::json &) { return errors::notImplemented("filesystem.access"); }
nlohmann::json chmod(const nlohmann::json &) { return errors::notImplemented("filesystem.chmod"); }
nlohmann::json chown(const nlohmann::json &) { return errors::notImplemented("filesystem.chown"); }
nlohmann::json openFile(const nlohmann::json &) { return errors::notImplemented("filesystem.openFile"); }
nlohmann::json updateOpenedFile(const nlohmann::json &) { return errors::notImplemented("filesystem.updateOpenedFile"); }
nlohmann::json getOpenedFiles(const nlohmann::json &) { return errors::notImplemented("filesystem.getOpenedFiles"); }
nlohmann::json getOpenedFileInfo(const nlohmann::json &) { return errors::notImplemented("filesystem.getOpenedFileInfo"); }
nlohmann::json createWatcher(const nlohmann::json &) { return errors::notImplemented("filesystem.createWatcher"); }
nlohmann::json removeWatcher(const nlohmann::json &) { return errors::notImplemented("filesystem.removeWatcher"); }
nlohmann::json getWatchers(const nlohmann::json &) { return errors::notImplemented("filesystem.getWatchers"); }

} // namespace fs::controllers
