#include "api/dev/dev.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/app/app.h"
#include "api/events/events.h"
#include "api/storage/storage.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process_end.h"
#include "lib/watcher/watcher.h"
#include "resources/resources.h"
#include "settings/settings.h"

namespace dev {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *devSwitch = "--dev";
constexpr const char *reloadSwitch = "--vex-dev-auto-reload";
constexpr const char *reloadEvent = "vexDev_reloadApp";
// An editor's save is a handful of events within milliseconds; a tool that keeps writing (a
// compiler in watch mode) still gets a reload at least this often.
constexpr std::chrono::milliseconds quietSpell{150};
constexpr std::chrono::milliseconds longestBurst{2000};

std::vector<std::string> startArgs;
std::vector<std::string> startEnvironment;

// What one burst of changes asks for; the first path names it in the log.
struct Burst {
    bool reload = false;
    bool restart = false;
    std::string firstPath;
    Clock::time_point last;
};

std::string normalised(const std::string &path) {
    std::error_code ec;
    std::string text = std::filesystem::absolute(path, ec).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool isWithin(const std::string &path, const std::string &root) {
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string relativeName(const detail::WatchPlan &plan, const std::string &path) {
    return isWithin(path, plan.appDir) && path.size() > plan.appDir.size() ? path.substr(plan.appDir.size() + 1) : path;
}

// The configuration file as the app names it, relative to its directory.
std::string configName() {
    const std::string file = settings::getConfigFile();
    return !file.empty() && file.front() == '/' ? file.substr(1) : file;
}

void logInfo(const std::string &text) { debug::log(debug::LogType::Info, "Dev loop: " + text); }

[[noreturn]] void failToStart(const std::string &text) {
    debug::log(debug::LogType::Error, "Dev loop: " + text);
    base::endProcess(1);
}

detail::WatchPlan makePlan() {
    detail::WatchPlan plan;
    plan.appDir = normalised(settings::getAppPath());
    const auto config = resources::joinResourcePath(settings::getConfigFile());
    if (config && isWithin(normalised(*config), plan.appDir)) plan.configFile = normalised(*config);
    const std::string data = normalised(settings::getAppDataPath());
    // Left unignored, a page that saves at start-up would reload itself for ever.
    plan.ignored = {normalised(storage::getStoragePath()), data + "/.tmp", data + "/vexbloomjs.log",
                    plan.appDir + "/.git", plan.appDir + "/node_modules"};
    // The runtime's output sent to a file in the app directory: every reload logs a line there.
    for (const char *stream : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(stream, ec);
        if (!ec && target.is_absolute()) plan.ignored.push_back(normalised(target.string()));
    }
    return plan;
}

// Why the text is no JSON document; none when it is one.
std::optional<std::string> syntaxError(const std::string &text) {
    try {
        if (!nlohmann::json::parse(text).is_discarded()) return std::nullopt;
    } catch (const nlohmann::json::parse_error &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

class Loop final : public watcher::FileWatchListener {
public:
    explicit Loop(detail::WatchPlan plan) : plan_(std::move(plan)) {}

    const detail::WatchPlan &plan() const { return plan_; }

    void handleFileAction(watcher::WatchId, const std::string &dir, const std::string &filename, watcher::Action action,
                          const std::string &oldFilename) override {
        note(dir + "/" + filename);
        // An editor that saves by renaming a temporary file over the original reports the rename only.
        if (action == watcher::Action::Moved) note(dir + "/" + oldFilename);
    }

    [[noreturn]] void run() {
        for (;;) settle(nextBurst());
    }

private:
    void note(const std::string &path) {
        const detail::Change change = detail::changeOf(plan_, path);
        if (change == detail::Change::Ignored) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!burst_.reload && !burst_.restart) burst_.firstPath = path;
            burst_.reload = burst_.reload || change == detail::Change::Reload;
            burst_.restart = burst_.restart || change == detail::Change::Restart;
            burst_.last = Clock::now();
        }
        changed_.notify_one();
    }

    Burst nextBurst() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return burst_.reload || burst_.restart; });
        const Clock::time_point began = Clock::now();
        for (;;) {
            const Clock::time_point end = std::min(burst_.last + quietSpell, began + longestBurst);
            if (Clock::now() >= end) break;
            changed_.wait_until(lock, end);
        }
        return std::exchange(burst_, Burst{});
    }

    void settle(const Burst &burst) {
        if (burst.restart) restartIfReadable();
        if (!burst.reload) return;
        logInfo(relativeName(plan_, burst.firstPath) + " changed; reloading the pages");
        events::dispatchToAllApps(reloadEvent, nullptr);
    }

    // Returns when the file cannot be used, so the runtime keeps the configuration it runs with.
    void restartIfReadable() {
        const std::string name = relativeName(plan_, plan_.configFile);
        const fs::FileReaderResult file = fs::readFile(plan_.configFile);
        if (file.status != errors::VE_ST_OK) {
            debug::log(debug::LogType::Warning, "Dev loop: " + name +
                                                    " cannot be read; the runtime goes on with the "
                                                    "configuration it started with and restarts once the file is back");
            return;
        }
        if (const auto error = syntaxError(file.data)) {
            debug::log(debug::LogType::Error, "Dev loop: " + name + " is not valid JSON (" + *error +
                                                  "); the runtime goes on with the configuration it started with "
                                                  "and restarts once the file is fixed");
            return;
        }
        logInfo(name + " changed; restarting the runtime");
        app::restart(startArgs, startEnvironment);
    }

    const detail::WatchPlan plan_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Burst burst_;
};

std::string watchFailure(watcher::WatchId id) {
    switch (id) {
    case watcher::FileNotFound: return "it does not exist";
    case watcher::FileNotReadable: return "it cannot be read";
    case watcher::NotADirectory: return "it is not a directory";
    default: return "the system refused the watch (see fs.inotify.max_user_watches)";
    }
}

} // namespace

nlohmann::json init(const nlohmann::json &args) {
    startArgs.clear();
    for (const auto &arg : args) startArgs.push_back(arg.get<std::string>());
    startEnvironment.clear();
    for (char **entry = environ; *entry; ++entry) startEnvironment.emplace_back(*entry);
    if (!detail::hasDevSwitch(args) || std::find(args.begin(), args.end(), reloadSwitch) != args.end()) return args;
    nlohmann::json marked = args;
    marked.push_back(reloadSwitch);
    return marked;
}

void start() {
    if (!detail::hasDevSwitch(settings::getGlobalArgs())) return;
    if (!resources::isDirMode()) {
        failToStart("--dev serves the app from its directory, but a later --res-mode chose the " +
                    resources::getModeString() + " resources; give one of the two");
    }
    detail::WatchPlan plan = makePlan();
    if (plan.configFile.empty() || fs::getStats(plan.configFile).entryType != fs::EntryType::File) {
        failToStart("there is no " + configName() + " in " + plan.appDir +
                    " to run. Start the dev loop on the directory of the app's sources: "
                    "vexbloom --dev --path=DIR (a packed app carries its files inside itself "
                    "and has none to watch)");
    }
    // Both live until the process ends, so neither the watching thread nor the loop's ever waits on them.
    auto *loop = new Loop(std::move(plan));
    auto *fileWatcher = new watcher::FileWatcher();
    const watcher::WatchId id = fileWatcher->addWatch(loop->plan().appDir, loop, true);
    if (id <= 0) {
        debug::log(debug::LogType::Error, "Dev loop: unable to watch " + loop->plan().appDir + ": " + watchFailure(id) +
                                              "; the app runs without reloading");
        return;
    }
    std::thread([loop] { loop->run(); }).detach();
    fileWatcher->watch();
    logInfo("watching " + loop->plan().appDir + "; a saved file reloads the pages, a change to " +
            relativeName(loop->plan(), loop->plan().configFile) + " restarts the runtime");
}

namespace detail {

bool isEditorTempFile(const std::string &name) {
    const std::string_view text = name;
    constexpr std::array<std::string_view, 7> suffixes = {"~",         ".swp",         ".swo",        ".swx",
                                                          ".kate-swp", "___jb_tmp___", "___jb_old___"};
    for (const auto suffix : suffixes) {
        if (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix) return true;
    }
    if (text.substr(0, 2) == ".#" || text.substr(0, 15) == ".goutputstream-") return true;
    if (text.size() > 1 && text.front() == '#' && text.back() == '#') return true;
    // Vim writes and removes this file to learn whether the directory takes new files.
    return text == "4913";
}

Change changeOf(const WatchPlan &plan, const std::string &path) {
    if (!plan.configFile.empty() && path == plan.configFile) return Change::Restart;
    if (isEditorTempFile(std::filesystem::path(path).filename().string())) return Change::Ignored;
    for (const auto &root : plan.ignored) {
        if (isWithin(path, root)) return Change::Ignored;
    }
    return Change::Reload;
}

bool hasDevSwitch(const nlohmann::json &args) {
    return std::any_of(args.begin(), args.end(), [](const nlohmann::json &arg) {
        return arg.is_string() && settings::_parseArg(arg.get<std::string>()).key == devSwitch;
    });
}

} // namespace detail

} // namespace dev
