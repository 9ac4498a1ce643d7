#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <easylogging++.h>

#include "base/descriptors.h"
#include "base/unique_fd.h"

INITIALIZE_EASYLOGGINGPP

namespace debug {

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

// Records from the main and the server thread never interleave. Everything below is guarded by it;
// none of it is ever destroyed, since the thread that writes the pending summaries never ends.
std::mutex &logMutex = *new std::mutex;

// The log file is written here rather than by the logging library, whose file streams cannot be
// opened close-on-exec: every program the runtime or the web view starts would inherit it.
base::UniqueFd logFile;

// A run of identical records (a client sending the same bad input over and over) is written
// only so often: the first few of each window, then one line telling how many were left out,
// written when the run ends or, at the latest, when its window closes.
constexpr int repeatsWritten = 5;
constexpr auto repeatWindow = std::chrono::seconds(5);

struct Repeats {
    LogType type = LogType::Info;
    std::string message;
    int written = 0;
    long long suppressed = 0;
    Clock::time_point windowStart;
};
Repeats &repeats = *new Repeats;
std::condition_variable &suppressing = *new std::condition_variable;
bool summaryWriterStarted = false;

class FileSink : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData *data) override {
        if (!logFile || data->dispatchAction() != el::base::DispatchAction::NormalLog) return;
        // A line the disk does not take is lost; the log has nowhere to report that.
        base::writeAll(logFile.get(), data->logMessage()->logger()->logBuilder()->build(data->logMessage(), true));
    }
};

void write(const Lock &, LogType type, const std::string &message) {
    switch (type) {
    case LogType::Info: LOG(INFO) << message; break;
    case LogType::Error: LOG(ERROR) << message; break;
    case LogType::Warning: LOG(WARNING) << message; break;
    default: LOG(DEBUG) << message; break;
    }
}

void writeSuppressed(const Lock &lock) {
    if (repeats.suppressed == 0) return;
    write(lock, repeats.type,
          repeats.message + " (" + std::to_string(repeats.suppressed) + " similar lines suppressed)");
    repeats.suppressed = 0;
}

void startNewWindow(const Lock &lock, Clock::time_point now) {
    writeSuppressed(lock);
    repeats.written = 0;
    repeats.windowStart = now;
}

// Writes the summary of a run whose window closed with no record after it.
void writeSummaries() {
    Lock lock(logMutex);
    for (;;) {
        suppressing.wait(lock, [] { return repeats.suppressed > 0; });
        const Clock::time_point due = repeats.windowStart + repeatWindow;
        if (!suppressing.wait_until(lock, due, [] { return repeats.suppressed == 0; }))
            startNewWindow(lock, Clock::now());
    }
}

void suppress(const Lock &) {
    ++repeats.suppressed;
    if (!summaryWriterStarted) {
        summaryWriterStarted = true;
        std::thread(writeSummaries).detach();
    }
    suppressing.notify_one();
}

// True when the record is to be written; counts it as suppressed otherwise.
bool admit(const Lock &lock, LogType type, const std::string &message) {
    const Clock::time_point now = Clock::now();
    if (type != repeats.type || message != repeats.message) {
        startNewWindow(lock, now);
        repeats.type = type;
        repeats.message = message;
    } else if (now - repeats.windowStart >= repeatWindow) {
        startNewWindow(lock, now);
    }
    if (repeats.written < repeatsWritten) {
        ++repeats.written;
        return true;
    }
    suppress(lock);
    return false;
}

base::UniqueFd openLogFile(const std::string &path) {
    // Missing directories are created, as the library did for its own files.
    std::error_code ignored;
    const stdfs::path parent = stdfs::path(path).parent_path();
    if (!parent.empty()) stdfs::create_directories(parent, ignored);
    return base::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
}

} // namespace

void log(LogType type, const std::string &message) {
    Lock lock(logMutex);
    if (admit(lock, type, message)) write(lock, type, message);
}

void configure(const LogOptions &options) {
    el::Configurations config;
    config.setToDefault();
    config.setGlobally(el::ConfigurationType::Format, options.format);
    config.setGlobally(el::ConfigurationType::ToFile, "false");
    config.setGlobally(el::ConfigurationType::Enabled, options.enabled ? "true" : "false");
    const bool toFile = options.enabled && !options.filePath.empty();
    Lock lock(logMutex);
    el::Helpers::installLogDispatchCallback<FileSink>("vexbloomFile");
    logFile = toFile ? openLogFile(options.filePath) : base::UniqueFd();
    el::Loggers::reconfigureLogger("default", config);
}

} // namespace debug
