#pragma once
// Recursive directory watches over inotify, reported from one watching thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.h"

struct inotify_event;

namespace watcher {

using WatchId = int64_t;

enum class Action { Add = 1, Delete = 2, Modified = 3, Moved = 4 };

// Failures of FileWatcher::addWatch; every successful id is greater than 0.
enum WatchError : WatchId {
    FileNotFound = -1,
    FileNotReadable = -2,
    NotADirectory = -3,
    AlreadyWatched = -4,
    Unspecified = -5,
};

class FileWatchListener {
public:
    virtual ~FileWatchListener() = default;
    // dir: the directory holding the entry, without a trailing slash. oldFilename: set for Moved only.
    virtual void handleFileAction(WatchId watchId, const std::string &dir, const std::string &filename,
                                  Action action, const std::string &oldFilename) = 0;
};

// Changes below a watched directory, including directories created after the watch began.
// A rename within one directory is one Moved; a move between directories of the tree is a
// Delete in the old one and an Add in the new one.
class FileWatcher {
public:
    FileWatcher();
    ~FileWatcher();
    FileWatcher(const FileWatcher &) = delete;
    FileWatcher &operator=(const FileWatcher &) = delete;

    // The listener must outlive the watch. Fails when the directory is already watched under any spelling.
    WatchId addWatch(const std::string &directory, FileWatchListener *listener, bool recursive);
    // Once this returns (from any thread but the watching one), the watch's listener is not running
    // and will not be called again, so it may be destroyed.
    void removeWatch(WatchId id);
    // Starts the watching thread; later calls do nothing.
    void watch();

private:
    struct Watch {
        std::string root;      // as the caller spelled it, trailing slashes removed
        std::string canonical; // to refuse a second watch on the same directory
        FileWatchListener *listener;
        bool recursive;
    };
    struct WatchedDir {
        WatchId watch;
        std::string path;
    };
    struct Notification {
        WatchId watch;
        std::string dir;
        std::string filename;
        Action action;
        std::string oldFilename;
    };
    struct PendingMove {
        uint32_t cookie;
        std::vector<WatchedDir> from; // one per watch that saw the entry leave
        std::string name;
        bool isDir;
    };
    using Lock = std::lock_guard<std::mutex>;

    void run();
    void readEvents();
    void deliver(const std::vector<Notification> &notifications);
    void handleEvent(const Lock &, const inotify_event &event, std::vector<Notification> &out);
    void handleMovedTo(const Lock &, const inotify_event &event, const std::vector<WatchedDir> &dirs,
                       std::vector<Notification> &out);
    void flushPendingMove(const Lock &, std::vector<Notification> &out);
    void entryAppeared(const Lock &, const WatchedDir &dir, const std::string &name, bool isDir,
                       std::vector<Notification> &out);
    bool addDirectory(const Lock &, WatchId id, const std::string &path);
    bool addSubtree(const Lock &, WatchId id, const std::string &path, std::vector<Notification> *announce);
    void removeSubtree(const Lock &, WatchId id, const std::string &path);
    void renameSubtree(const Lock &, WatchId id, const std::string &from, const std::string &to);
    bool isRecursive(const Lock &, WatchId id) const;

    base::UniqueFd inotifyFd_;
    base::UniqueFd wakeFd_;
    std::mutex stateMutex_;    // watches_, dirsByWd_, nextId_, pendingMove_
    std::mutex dispatchMutex_; // held by the watching thread while listeners run
    std::map<WatchId, Watch> watches_;
    std::unordered_map<int, std::vector<WatchedDir>> dirsByWd_;
    std::unique_ptr<PendingMove> pendingMove_;
    WatchId nextId_ = 1;
    std::thread thread_; // started once under stateMutex_
};

} // namespace watcher
