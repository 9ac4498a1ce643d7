/*
 * Runs a real FileWatcher on a temporary directory. Tests that expect events add the watch, start
 * the watching thread with watch(), change the tree and wait for the callback. Recorder stores the
 * callbacks under a mutex and wakes the test, so a check for presence ends as soon as the change
 * arrives. A check for absence has to sleep for a fixed time first. A second listener,
 * GuardedListener, counts callbacks that overlap or follow the removal of its watch.
 */
#include "lib/watcher/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Holds the arguments of one callback as owned copies, since the references passed in need not
// outlive the call.
struct Change {
    watcher::WatchId id;
    std::string dir, filename;
    watcher::Action action;
    std::string oldFilename;
};

// Tests declare their listeners before the watcher: a listener must outlive the watching thread.
class Recorder : public watcher::FileWatchListener {
public:
    // Runs on the watching thread while the test thread may be reading, hence the lock.
    void handleFileAction(watcher::WatchId id, const std::string &dir, const std::string &filename,
                          watcher::Action action, const std::string &oldFilename) override {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.push_back({id, dir, filename, action, oldFilename});
        changed_.notify_all();
    }

    // Waits until a change satisfying the predicate has arrived.
    bool waitFor(const std::function<bool(const Change &)> &match, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate scans the whole history, so a change that arrived before this call counts
        // as well, and an earlier identical change also satisfies the wait. It runs with the mutex
        // held, so it must not call back into the Recorder, whose mutex is not recursive. On
        // timeout the result is false.
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(changes_.begin(), changes_.end(), match);
        });
    }

    // The directory is compared as a plain string, so a reported path with a trailing slash would
    // not match.
    bool waitFor(watcher::Action action, const std::string &dir, const std::string &filename) {
        return waitFor([&](const Change &c) { return c.action == action && c.dir == dir && c.filename == filename; });
    }

    // Returns a copy, so a test can walk through it while the watching thread goes on adding
    // changes.
    std::vector<Change> changes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Change> changes_;
};

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "watcher-test-XXXXXX").string();
        // mkdtemp writes the chosen name into the string itself, which is why it gets data() of a
        // non-const string. A failed ASSERT here keeps the test body from running without a
        // directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    // Runs after the locals of the test body are destroyed, so the watcher is already gone when
    // its directory is deleted.
    void TearDown() override { stdfs::remove_all(root); }

    static void write(const stdfs::path &path, const std::string &text, bool append = false) {
        std::ofstream(path, append ? std::ios::app : std::ios::trunc) << text;
    }

    // Lets the watching thread drain what is already queued, so absence can be asserted.
    static void settle() { std::this_thread::sleep_for(150ms); }

    stdfs::path root;
};

TEST_F(WatcherTest, ReportsAddModifyDeleteWithDirWithoutTrailingSlash) {
    Recorder rec;
    watcher::FileWatcher fw;
    // The slash is added on purpose: the callbacks below must still report the directory without
    // it.
    const auto id = fw.addWatch(root.string() + "/", &rec, true);
    ASSERT_GT(id, 0);
    fw.watch();

    write(root / "f.txt", "one");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, root.string(), "f.txt"));
    write(root / "f.txt", "two", true);
    ASSERT_TRUE(rec.waitFor(watcher::Action::Modified, root.string(), "f.txt"));
    stdfs::remove(root / "f.txt");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Delete, root.string(), "f.txt"));
    for (const Change &c : rec.changes()) EXPECT_EQ(c.id, id);
}

TEST_F(WatcherTest, RenameWithinADirectoryIsOneMovedWithTheOldName) {
    // The file exists before the watch starts, so its creation is not reported and the count below
    // can be exactly one.
    write(root / "old.txt", "x");
    Recorder rec;
    watcher::FileWatcher fw;
    ASSERT_GT(fw.addWatch(root.string(), &rec, true), 0);
    fw.watch();

    stdfs::rename(root / "old.txt", root / "new.txt");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Moved, root.string(), "new.txt"));
    // A stray Delete or Add for the same rename could still be on its way; without this pause the
    // count might be taken too early.
    settle();
    const auto changes = rec.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].oldFilename, "old.txt");
}

TEST_F(WatcherTest, FollowsDirectoriesCreatedLaterAndRenamed) {
    Recorder rec;
    watcher::FileWatcher fw;
    ASSERT_GT(fw.addWatch(root.string(), &rec, true), 0);
    fw.watch();

    stdfs::create_directory(root / "sub");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, root.string(), "sub"));
    write(root / "sub" / "a.txt", "a");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, (root / "sub").string(), "a.txt"));

    // Changes after the rename must carry the new path. A watcher that kept the path from the
    // creation of the directory would report b.txt under sub.
    stdfs::rename(root / "sub", root / "renamed");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Moved, root.string(), "renamed"));
    write(root / "renamed" / "b.txt", "b");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, (root / "renamed").string(), "b.txt"));
}

TEST_F(WatcherTest, AnnouncesEntriesMadeInsideANewDirectoryBeforeItsWatch) {
    Recorder rec;
    watcher::FileWatcher fw;
    ASSERT_GT(fw.addWatch(root.string(), &rec, true), 0);
    fw.watch();

    // All three levels are made in quick succession, so b and c may exist before their parent is
    // watched and then cause no event of their own. The Add for c must arrive in either case.
    stdfs::create_directories(root / "a" / "b" / "c");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, (root / "a" / "b").string(), "c"));
    write(root / "a" / "b" / "c" / "deep.txt", "d");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, (root / "a" / "b" / "c").string(), "deep.txt"));
}

TEST_F(WatcherTest, MovesAcrossDirectoriesAndAcrossTheTreeBoundary) {
    // The outside directory is a sibling of the watched tree below the same root. That keeps the
    // renames on one file system, where they are possible, and lets TearDown remove both.
    const stdfs::path outside = root / "outside";
    const stdfs::path tree = root / "tree";
    stdfs::create_directories(tree / "x");
    stdfs::create_directories(outside);
    write(tree / "f", "f");
    write(outside / "in", "i");
    Recorder rec;
    watcher::FileWatcher fw;
    ASSERT_GT(fw.addWatch(tree.string(), &rec, true), 0);
    fw.watch();

    // Between two directories a move is expected as Delete plus Add, unlike a rename within one
    // directory, which is a single Moved.
    stdfs::rename(tree / "f", tree / "x" / "f");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Delete, tree.string(), "f"));
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, (tree / "x").string(), "f"));

    // When one end of the move lies outside the tree, only the other end can be reported: a Delete
    // for leaving, an Add for arriving.
    stdfs::rename(tree / "x" / "f", outside / "gone");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Delete, (tree / "x").string(), "f"));
    stdfs::rename(outside / "in", tree / "arrived");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, tree.string(), "arrived"));

    // A directory moved out stops reporting.
    stdfs::rename(tree / "x", outside / "x");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Delete, tree.string(), "x"));
    // Lets late events of the move arrive before the count is taken, so that they are not blamed
    // on the write that follows.
    settle();
    const size_t before = rec.changes().size();
    write(outside / "x" / "later", "l");
    settle();
    EXPECT_EQ(rec.changes().size(), before);
}

TEST_F(WatcherTest, RefusesWhatCannotBeWatched) {
    write(root / "file", "x");
    Recorder rec;
    watcher::FileWatcher fw;
    EXPECT_EQ(fw.addWatch((root / "missing").string(), &rec, true), watcher::FileNotFound);
    EXPECT_EQ(fw.addWatch((root / "file").string(), &rec, true), watcher::NotADirectory);
    const auto id = fw.addWatch(root.string(), &rec, true);
    ASSERT_GT(id, 0);
    // The doubled slash and the trailing "/." are other spellings of the directory already watched
    // and must be recognised as such.
    EXPECT_EQ(fw.addWatch(root.string() + "//", &rec, true), watcher::AlreadyWatched);
    EXPECT_EQ(fw.addWatch((root / "." ).string(), &rec, true), watcher::AlreadyWatched);
    fw.removeWatch(id);
    // After removal the directory can be watched again and gets a higher id, so an old id does not
    // come to mean the new watch.
    EXPECT_GT(fw.addWatch(root.string() + "/", &rec, true), id);
}

TEST_F(WatcherTest, NonRecursiveWatchIgnoresSubdirectories) {
    stdfs::create_directory(root / "sub");
    Recorder rec;
    watcher::FileWatcher fw;
    ASSERT_GT(fw.addWatch(root.string(), &rec, false), 0);
    fw.watch();
    // The hidden file is written before the visible one, so by the time "seen" has arrived and
    // things have settled, a wrong report for it would be in the list.
    write(root / "sub" / "hidden", "h");
    write(root / "seen", "s");
    ASSERT_TRUE(rec.waitFor(watcher::Action::Add, root.string(), "seen"));
    settle();
    for (const Change &c : rec.changes()) EXPECT_EQ(c.dir, root.string());
}

TEST_F(WatcherTest, OverlappingWatchesEachReportAndSurviveTheOthersRemoval) {
    stdfs::create_directory(root / "inner");
    Recorder outer, inner;
    watcher::FileWatcher fw;
    // Both watches cover the inner directory, and each listener must get its own report of the
    // same change.
    const auto outerId = fw.addWatch(root.string(), &outer, true);
    const auto innerId = fw.addWatch((root / "inner").string(), &inner, true);
    ASSERT_GT(outerId, 0);
    ASSERT_GT(innerId, 0);
    fw.watch();

    write(root / "inner" / "one", "1");
    ASSERT_TRUE(outer.waitFor(watcher::Action::Add, (root / "inner").string(), "one"));
    ASSERT_TRUE(inner.waitFor(watcher::Action::Add, (root / "inner").string(), "one"));

    // Removing the outer watch must not cut off the events that the inner one still needs.
    fw.removeWatch(outerId);
    write(root / "inner" / "two", "2");
    ASSERT_TRUE(inner.waitFor(watcher::Action::Add, (root / "inner").string(), "two"));
    settle();
    for (const Change &c : outer.changes()) EXPECT_NE(c.filename, "two");
}

// A listener that notices being called after its watch was removed.
class GuardedListener : public watcher::FileWatchListener {
public:
    void handleFileAction(watcher::WatchId, const std::string &, const std::string &, watcher::Action,
                          const std::string &) override {
        // The flag is tested on both sides of the sleep. The first test catches a call that starts
        // after the removal, the second a removal that returned while this call was still running.
        running = true;
        if (removed) lateCalls++;
        std::this_thread::sleep_for(2ms);
        if (removed) lateCalls++;
        calls++;
        running = false;
    }
    // The callback and the test thread share these without a lock, so they are atomic.
    std::atomic<bool> running{false}, removed{false};
    std::atomic<int> calls{0}, lateCalls{0};
};

TEST_F(WatcherTest, RemovedWatchIsNeverCalledAgainWhileEventsFlow) {
    GuardedListener listener;
    watcher::FileWatcher fw;
    const auto id = fw.addWatch(root.string(), &listener, true);
    ASSERT_GT(id, 0);
    fw.watch();

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The modulo keeps the writer to 50 files that are rewritten over and over, which gives a
        // steady flow of events without filling the directory.
        for (int i = 0; !stop; ++i) write(root / ("f" + std::to_string(i % 50)), "x");
    });
    // Waits up to 300 * 10 ms = 3 s for five callbacks, so that the removal falls into the middle
    // of the flow.
    for (int i = 0; i < 300 && listener.calls < 5; ++i) std::this_thread::sleep_for(10ms);
    fw.removeWatch(id);
    // Set only after removeWatch has returned; set earlier, it would count calls that are still
    // allowed. The check of running below shows that removeWatch waited for a callback in
    // progress.
    listener.removed = true;
    EXPECT_FALSE(listener.running);
    // The writer goes on during this pause, so a watch that was not really removed would have
    // events to deliver.
    std::this_thread::sleep_for(200ms);
    // Must come before join, as the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_GE(listener.calls, 5);
    EXPECT_EQ(listener.lateCalls, 0);
}

} // namespace
