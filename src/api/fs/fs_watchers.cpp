// Directory watchers: the watcher table and the listener that turns changes into "watchFile" events.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "api/fs/fs.h"
#include "api/fs/fs_fields.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "lib/watcher/watcher.h"

namespace fs {

namespace {

using Lock = std::lock_guard<std::mutex>;

const char *actionName(watcher::Action action) {
    switch (action) {
    case watcher::Action::Add: return "add";
    case watcher::Action::Delete: return "delete";
    case watcher::Action::Modified: return "modified";
    case watcher::Action::Moved: return "moved";
    }
    return "modified";
}

void dispatchWatcherEvent(int64_t id, const std::string &dir, const std::string &filename, const std::string &action,
                          const std::string &oldFilename) {
    // The directory is normalised for the event only; the watch table keeps the path as the caller
    // gave it.
    nlohmann::json payload = {{"id", id},
                              {"dir", helpers::normalizePath(dir)},
                              {"filename", filename},
                              {"timestamp", helpers::getCurrentTimestamp()},
                              {"action", action}};
    // oldFilename is present only for a move; for other actions the key is absent, not empty.
    if (action == "moved") payload["oldFilename"] = oldFilename;
    events::dispatch("watchFile", payload);
}

// The listener keeps no state and takes no watcherLock, so a change can be reported while another
// thread holds that lock.
class WatcherListener : public watcher::FileWatchListener {
public:
    void handleFileAction(watcher::WatchId watchId, const std::string &dir, const std::string &filename,
                          watcher::Action action, const std::string &oldFilename) override {
        dispatchWatcherEvent(watchId, dir, filename, actionName(action), oldFilename);
    }
};

// Created by the first watch and never destroyed, so process exit never waits on its thread.
watcher::FileWatcher *fileWatcher = nullptr;
// Maps a watch id to its listener and path. The watcher gets only a raw pointer to the listener,
// so an entry has to stay here until removeWatch has returned.
std::map<int64_t, std::pair<std::unique_ptr<WatcherListener>, std::string>> watchListeners;
// Guards fileWatcher as well as watchListeners.
std::mutex watcherLock;

} // namespace

int64_t createWatcher(const std::string &path) {
    Lock lock(watcherLock);
    if (!fileWatcher) fileWatcher = new watcher::FileWatcher();
    // A path already watched gets its existing id back. The texts must match exactly, so /a and
    // /a/ are two watches, and there is no use count: one removeWatcher call ends the watch for
    // both callers.
    for (const auto &[id, entry] : watchListeners)
        if (entry.second == path) return id;
    auto listener = std::make_unique<WatcherListener>();
    const int64_t id = fileWatcher->addWatch(path, listener.get(), true);
    // With an id of zero or less nothing is stored, the listener is destroyed on return, and the
    // controller answers with an error.
    if (id > 0) watchListeners.emplace(id, std::make_pair(std::move(listener), path));
    fileWatcher->watch();
    return id;
}

bool removeWatcher(int64_t id) {
    Lock lock(watcherLock);
    const auto found = watchListeners.find(id);
    if (!fileWatcher || found == watchListeners.end()) return false;
    // After removeWatch returns the listener is no longer running, so destroying it is safe.
    fileWatcher->removeWatch(id);
    watchListeners.erase(found);
    return true;
}

} // namespace fs

namespace fs::controllers {

nlohmann::json createWatcher(const nlohmann::json &input) {
    const std::string path = helpers::stringMember(input, "path");
    if (auto refused = scopeRefusal(path, Write)) return *refused;
    // The fs:: prefix matters: a plain createWatcher would find this controller first, and the
    // string would convert to JSON and call it again.
    const int64_t id = fs::createWatcher(path);
    if (id <= 0) return errors::makeErrorOutput(errors::VE_FS_UNLCWAT, path);
    return successOutput(id);
}

nlohmann::json removeWatcher(const nlohmann::json &input) {
    const int64_t id = helpers::integerMember(input, "id");
    if (!fs::removeWatcher(id)) return errors::makeErrorOutput(errors::VE_FS_NOWATID, std::to_string(id));
    return successOutput(id);
}

nlohmann::json getWatchers(const nlohmann::json &) {
    nlohmann::json watchers = nlohmann::json::array();
    Lock lock(watcherLock);
    for (const auto &[id, entry] : watchListeners) watchers.push_back({{"id", id}, {"path", entry.second}});
    return successOutput(watchers);
}

} // namespace fs::controllers
