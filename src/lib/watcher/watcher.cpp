#include "lib/watcher/watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace watcher {

namespace {

namespace stdfs = std::filesystem;

// IN_ONLYDIR makes adding a watch fail if the path has stopped being a directory since it was
// examined.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
// How long a rename's first half waits for its second before it counts as a move out of the tree.
constexpr int moveWaitMs = 10;

std::string stripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string joinPath(const std::string &dir, const std::string &name) {
    return dir == "/" ? dir + name : dir + "/" + name;
}

// The slash test keeps siblings apart: "/a/bc" begins with "/a/b" but is not within it.
bool isWithin(const std::string &path, const std::string &top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

WatchId checkDirectory(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? FileNotReadable : FileNotFound;
    if (!S_ISDIR(st.st_mode)) return NotADirectory;
    // Opened only to learn that it can be listed.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return FileNotReadable;
    return 0;
}

} // namespace

// A descriptor that could not be made stays negative; addWatch then returns Unspecified and watch
// starts no thread.
FileWatcher::FileWatcher()
    : inotifyFd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FileWatcher::~FileWatcher() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
        thread_.join();
    }
}

WatchId FileWatcher::addWatch(const std::string &directory, FileWatchListener *listener, bool recursive) {
    if (!inotifyFd_ || !wakeFd_ || !listener) return Unspecified;
    if (const WatchId problem = checkDirectory(directory)) return problem;
    char resolved[PATH_MAX];
    if (!::realpath(directory.c_str(), resolved)) return FileNotFound;

    Lock lock(stateMutex_);
    for (const auto &[id, existing] : watches_)
        if (existing.canonical == resolved) return AlreadyWatched;
    const WatchId id = nextId_++;
    const std::string root = stripTrailingSlashes(directory);
    const bool added = recursive ? addSubtree(lock, id, root, nullptr) : addDirectory(lock, id, root);
    if (!added) return FileNotReadable;
    watches_[id] = Watch{root, resolved, listener, recursive};
    return id;
}

void FileWatcher::removeWatch(WatchId id) {
    bool onWatchingThread = false;
    {
        Lock lock(stateMutex_);
        const auto found = watches_.find(id);
        if (found == watches_.end()) return;
        removeSubtree(lock, id, found->second.root);
        watches_.erase(found);
        // A rename may be half seen at this moment; without this its later flush would still queue
        // a Delete for the removed id.
        if (pendingMove_) {
            auto &from = pendingMove_->from;
            from.erase(std::remove_if(from.begin(), from.end(), [id](const WatchedDir &d) { return d.watch == id; }), from.end());
        }
        // A listener may remove watches from inside its callback, where this thread already holds
        // dispatchMutex_ and would deadlock on waiting for it.
        onWatchingThread = std::this_thread::get_id() == thread_.get_id();
    }
    // Waiting for the batch in flight to finish is what makes destroying the listener safe.
    if (!onWatchingThread) Lock wait(dispatchMutex_);
}

void FileWatcher::watch() {
    Lock lock(stateMutex_);
    if (thread_.joinable() || !inotifyFd_ || !wakeFd_) return;
    thread_ = std::thread(&FileWatcher::run, this);
}

void FileWatcher::run() {
    for (;;) {
        bool waitingForMove = false;
        {
            Lock lock(stateMutex_);
            waitingForMove = pendingMove_ != nullptr;
        }
        pollfd fds[2] = {{inotifyFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, waitingForMove ? moveWaitMs : -1);
        if (ready < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            readEvents();
            continue;
        }
        if (ready == 0) {
            std::vector<Notification> out;
            {
                Lock lock(stateMutex_);
                flushPendingMove(lock, out);
            }
            deliver(out);
        }
    }
}

void FileWatcher::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t length = ::read(inotifyFd_.get(), buffer, sizeof buffer);
    if (length <= 0) return;
    std::vector<Notification> out;
    {
        Lock lock(stateMutex_);
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            handleEvent(lock, *event, out);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    deliver(out);
}

void FileWatcher::deliver(const std::vector<Notification> &notifications) {
    if (notifications.empty()) return;
    Lock dispatching(dispatchMutex_);
    for (const Notification &n : notifications) {
        FileWatchListener *listener = nullptr;
        {
            Lock lock(stateMutex_);
            const auto found = watches_.find(n.watch);
            if (found != watches_.end()) listener = found->second.listener;
        }
        if (!listener) continue;
        try {
            listener->handleFileAction(n.watch, n.dir, n.filename, n.action, n.oldFilename);
        } catch (...) {
            // A failing listener must not end the watching thread for every other watch.
        }
    }
}

void FileWatcher::handleEvent(const Lock &lock, const inotify_event &event, std::vector<Notification> &out) {
    if (event.mask & IN_IGNORED) {
        dirsByWd_.erase(event.wd);
        return;
    }
    const auto found = dirsByWd_.find(event.wd);
    // Events queued before a directory was dropped can still arrive with its old descriptor. A
    // length of 0 means the event concerns the directory itself and names no entry.
    if (found == dirsByWd_.end() || event.len == 0) return;
    const std::vector<WatchedDir> dirs = found->second; // copied: the handlers below may change the table
    const std::string name = event.name;
    const bool isDir = event.mask & IN_ISDIR;

    if (event.mask & IN_MOVED_FROM) {
        // Only one move can be pending, so an earlier one without its second half is reported as a
        // Delete first.
        flushPendingMove(lock, out);
        pendingMove_ = std::make_unique<PendingMove>(PendingMove{event.cookie, dirs, name, isDir});
        return;
    }
    if (event.mask & IN_MOVED_TO) {
        handleMovedTo(lock, event, dirs, out);
        return;
    }
    // Overlapping watches on one directory share a descriptor, and each of them gets its own
    // notification.
    for (const WatchedDir &dir : dirs) {
        if (event.mask & IN_CREATE) entryAppeared(lock, dir, name, isDir, out);
        if (event.mask & IN_DELETE) out.push_back({dir.watch, dir.path, name, Action::Delete, {}});
        if (event.mask & IN_MODIFY) out.push_back({dir.watch, dir.path, name, Action::Modified, {}});
    }
}

void FileWatcher::handleMovedTo(const Lock &lock, const inotify_event &event, const std::vector<WatchedDir> &dirs,
                                std::vector<Notification> &out) {
    const std::string name = event.name;
    const bool isDir = event.mask & IN_ISDIR;
    // Without a matching cookie the entry came from outside the watched directories, or its first
    // half has already been flushed, so it counts as new.
    if (!pendingMove_ || pendingMove_->cookie != event.cookie) {
        flushPendingMove(lock, out);
        for (const WatchedDir &dir : dirs) entryAppeared(lock, dir, name, isDir, out);
        return;
    }
    const std::unique_ptr<PendingMove> move = std::move(pendingMove_);
    for (const WatchedDir &to : dirs) {
        const auto from = std::find_if(move->from.begin(), move->from.end(),
                                       [&to](const WatchedDir &d) { return d.watch == to.watch; });
        // This watch saw the arrival but not the departure, so for it the entry is new.
        if (from == move->from.end()) {
            entryAppeared(lock, to, name, isDir, out);
            continue;
        }
        if (from->path == to.path) {
            out.push_back({to.watch, to.path, name, Action::Moved, move->name});
        } else {
            out.push_back({from->watch, from->path, move->name, Action::Delete, {}});
            out.push_back({to.watch, to.path, name, Action::Add, {}});
        }
        // Kernel watches follow a directory when it moves, so the descriptors stay valid and only
        // the stored paths need changing.
        if (isDir) renameSubtree(lock, to.watch, joinPath(from->path, move->name), joinPath(to.path, name));
        move->from.erase(from);
    }
    // The watches that saw the entry leave but not arrive lost it.
    pendingMove_ = std::make_unique<PendingMove>(PendingMove{move->cookie, move->from, move->name, move->isDir});
    flushPendingMove(lock, out);
}

void FileWatcher::flushPendingMove(const Lock &lock, std::vector<Notification> &out) {
    if (!pendingMove_) return;
    const std::unique_ptr<PendingMove> move = std::move(pendingMove_);
    for (const WatchedDir &from : move->from) {
        out.push_back({from.watch, from.path, move->name, Action::Delete, {}});
        if (move->isDir) removeSubtree(lock, from.watch, joinPath(from.path, move->name));
    }
}

void FileWatcher::entryAppeared(const Lock &lock, const WatchedDir &dir, const std::string &name, bool isDir,
                                std::vector<Notification> &out) {
    out.push_back({dir.watch, dir.path, name, Action::Add, {}});
    // Entries made inside a new directory before its watch existed are announced from a scan.
    if (isDir && isRecursive(lock, dir.watch)) addSubtree(lock, dir.watch, joinPath(dir.path, name), &out);
}

bool FileWatcher::addDirectory(const Lock &, WatchId id, const std::string &path) {
    const int wd = ::inotify_add_watch(inotifyFd_.get(), path.c_str(), watchMask);
    if (wd < 0) return false;
    auto &dirs = dirsByWd_[wd];
    const auto same = std::find_if(dirs.begin(), dirs.end(), [id](const WatchedDir &d) { return d.watch == id; });
    if (same == dirs.end()) dirs.push_back({id, path});
    else same->path = path;
    return true;
}

bool FileWatcher::addSubtree(const Lock &lock, WatchId id, const std::string &path, std::vector<Notification> *announce) {
    if (!addDirectory(lock, id, path)) return false;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(path, stdfs::directory_options::skip_permission_denied, ec);
    for (const stdfs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (announce) announce->push_back({id, it->path().parent_path().string(), it->path().filename().string(), Action::Add, {}});
        std::error_code typeError;
        if (it->symlink_status(typeError).type() != stdfs::file_type::directory) continue;
        if (!addDirectory(lock, id, it->path().string())) it.disable_recursion_pending();
    }
    return true;
}

void FileWatcher::removeSubtree(const Lock &, WatchId id, const std::string &path) {
    for (auto entry = dirsByWd_.begin(); entry != dirsByWd_.end();) {
        auto &dirs = entry->second;
        dirs.erase(std::remove_if(dirs.begin(), dirs.end(),
                                  [&](const WatchedDir &d) { return d.watch == id && isWithin(d.path, path); }),
                   dirs.end());
        if (!dirs.empty()) {
            ++entry;
            continue;
        }
        ::inotify_rm_watch(inotifyFd_.get(), entry->first);
        entry = dirsByWd_.erase(entry);
    }
}

// Swaps the leading part of the stored paths: moving "/t/a" to "/t/b" turns "/t/a/x" into
// "/t/b/x", and "/t/a" itself into "/t/b".
void FileWatcher::renameSubtree(const Lock &, WatchId id, const std::string &from, const std::string &to) {
    for (auto &[wd, dirs] : dirsByWd_)
        for (WatchedDir &d : dirs)
            if (d.watch == id && isWithin(d.path, from)) d.path = to + d.path.substr(from.size());
}

bool FileWatcher::isRecursive(const Lock &, WatchId id) const {
    const auto found = watches_.find(id);
    return found != watches_.end() && found->second.recursive;
}

} // namespace watcher
