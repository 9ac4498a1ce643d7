#include "api/os/os.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "api/fs/fs_fields.h"
#include "auth/permission.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/process_end.h"
#include "lib/platform_folders/platform_folders.h"
#include "lib/process/process.h"
#include "lib/process/program_path.h"
#include "lib/trash/trash.h"

// POSIX leaves this declaration to the program; getEnvs walks the array.
extern char **environ;

namespace stdfs = std::filesystem;

namespace os {

namespace {

using SpawnedProcessesGuard = std::lock_guard<std::mutex>;

// A zero byte would cut the text short in the C library and name something else.
bool holdsZeroByte(const std::string &text) { return text.find('\0') != std::string::npos; }

std::map<int, std::shared_ptr<process::Process>> spawnedProcesses;
std::mutex spawnedProcessesLock;
std::atomic<int> nextVirtualPid{0};
// Commands that os.execCommand waits for; an entry goes before its child is destroyed.
std::set<process::Process *> runningCommands;
std::mutex runningCommandsLock;
// Set, under both locks, once the runtime ends: from then on no child is started.
bool childrenEnding = false;

// Every child the runtime waits for, extensions included, under the lock of its table.
template <typename Work> void forEachChild(Work work) {
    {
        SpawnedProcessesGuard guard(spawnedProcessesLock);
        for (const auto &entry : spawnedProcesses) work(*entry.second);
    }
    std::lock_guard<std::mutex> guard(runningCommandsLock);
    for (process::Process *child : runningCommands) work(*child);
}

void signalChildren(int signal) {
    forEachChild([signal](process::Process &child) { child.signalGroup(signal); });
}

void terminateChildren() {
    {
        SpawnedProcessesGuard spawned(spawnedProcessesLock);
        std::lock_guard<std::mutex> commands(runningCommandsLock);
        childrenEnding = true;
    }
    signalChildren(SIGTERM);
}

bool childrenEnded() {
    bool ended = true;
    forEachChild([&ended](process::Process &child) { ended = child.hasEnded() && ended; });
    return ended;
}

void awaitChildren() {
    const auto deadline = std::chrono::steady_clock::now() + base::childGrace;
    while (!childrenEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The children the runtime waits for end with it, whichever way it ends. Background commands
// and opened files or addresses are meant to outlive it.
void endChildrenWithRuntime() {
    static std::once_flag once;
    std::call_once(once, [] {
        base::atProcessEnd(base::EndStep::TerminateChildren, terminateChildren);
        base::atProcessEnd(base::EndStep::AwaitChildren, awaitChildren);
        base::atProcessEnd(base::EndStep::KillChildren, [] { signalChildren(SIGKILL); });
    });
}

struct ForgetCommand {
    void operator()(process::Process *child) const {
        {
            std::lock_guard<std::mutex> guard(runningCommandsLock);
            runningCommands.erase(child);
        }
        delete child;
    }
};
using RunningCommand = std::unique_ptr<process::Process, ForgetCommand>;

// None once the runtime is ending.
RunningCommand startCommand(const std::string &line, const process::Options &options) {
    endChildrenWithRuntime();
    std::lock_guard<std::mutex> guard(runningCommandsLock);
    if (childrenEnding) return nullptr;
    RunningCommand child(new process::Process(line, options));
    runningCommands.insert(child.get());
    return child;
}

// After a wrap-around, ids of children that are still running are skipped.
int takeVirtualId(const SpawnedProcessesGuard &) {
    // The guard parameter shows that the caller holds the lock, which makes the load, the store
    // and the table lookup one step. If the next id is 2 and child 2 still runs, 3 is returned;
    // after INT_MAX counting goes on at 0.
    for (;;) {
        const int id = nextVirtualPid.load();
        nextVirtualPid.store(id == INT_MAX ? 0 : id + 1);
        if (spawnedProcesses.count(id) == 0) return id;
    }
}

std::string shellCommand(const std::string &command, const std::string &cwd) {
    if (cwd.empty()) return command;
    return "cd " + helpers::shellQuote(cwd) + " && " + command;
}

process::Options processOptions(const ChildProcessOptions &options) {
    process::Options result;
    // With no variables given, the environment option keeps its default instead of being set to an
    // empty map.
    if (!options.envs.empty()) result.environment = options.envs;
    return result;
}

// A background child is still reaped, so it never lingers as a zombie.
void finishInBackground(std::shared_ptr<process::Process> child, std::string stdIn) {
    // A negative id means that no child was started, so there is nothing to feed or wait for.
    if (child->getId() < 0) return;
    // The thread owns both the child and the text, since the caller returns at once. Writing here
    // also keeps the caller from waiting on a child that reads slowly.
    std::thread([child = std::move(child), stdIn = std::move(stdIn)] {
        if (!stdIn.empty()) child->write(stdIn);
        // Closing the input lets a child that reads to the end of it finish; otherwise the wait on
        // the next line might not return.
        child->closeStdin();
        child->getExitStatus();
    }).detach();
}

void dispatchSpawnedProcessEvent(int id, const std::string &action, const nlohmann::json &data) {
    events::dispatch("spawnedProcess", {{"id", id}, {"action", action}, {"data", data}});
}

process::OutputCallback spawnedOutput(int id, const char *action, bool raiseEvents, const process::OutputCallback &handler) {
    return [id, action, raiseEvents, handler](const char *bytes, size_t n) {
        if (raiseEvents) dispatchSpawnedProcessEvent(id, action, std::string(bytes, n));
        if (handler) handler(bytes, n);
    };
}

// The thread that runs this holds the child, so a reference lives as long as the wait.
void waitForSpawned(int id, const std::shared_ptr<process::Process> &child, bool raiseEvents) {
    const int exitCode = child->getExitStatus();
    if (raiseEvents) dispatchSpawnedProcessEvent(id, "exit", exitCode);
    SpawnedProcessesGuard guard(spawnedProcessesLock);
    const auto entry = spawnedProcesses.find(id);
    if (entry != spawnedProcesses.end() && entry->second == child) spawnedProcesses.erase(entry);
}

// Follows the usual precedence and treats an empty variable as unset: with LC_ALL="" and no
// LC_MESSAGES, LANG decides. An empty result sends getLocaleInfo to the C library's current
// locale.
std::string firstSetLocaleVariable() {
    for (const char *name : {"LC_ALL", "LC_MESSAGES"}) {
        const char *value = std::getenv(name);
        if (value && *value) return value;
    }
    const char *lang = std::getenv("LANG");
    return lang ? lang : "";
}

} // namespace

CommandResult execCommand(const std::string &command, const ChildProcessOptions &options) {
    CommandResult result;
    process::Options childOptions = processOptions(options);
    childOptions.openStdin = !options.stdIn.empty();
    const std::string line = shellCommand(command, options.cwd);
    if (options.background) {
        auto child = std::make_shared<process::Process>(line, childOptions);
        result.pid = child->getId();
        finishInBackground(std::move(child), options.stdIn);
        return result;
    }
    childOptions.onStdout = [&result](const char *bytes, size_t n) { result.stdOut.append(bytes, n); };
    childOptions.onStderr = [&result](const char *bytes, size_t n) { result.stdErr.append(bytes, n); };
    const RunningCommand child = startCommand(line, childOptions);
    if (!child) return result;
    result.pid = child->getId();
    if (!options.stdIn.empty()) {
        child->write(options.stdIn);
        child->closeStdin();
    }
    result.exitCode = child->getExitStatus();
    return result;
}

std::pair<int, int> spawnProcess(const std::string &command, const ChildProcessOptions &options) {
    endChildrenWithRuntime();
    SpawnedProcessesGuard guard(spawnedProcessesLock);
    if (childrenEnding) return {-1, -1};
    const int id = takeVirtualId(guard);
    process::Options childOptions = processOptions(options);
    childOptions.openStdin = true;
    childOptions.onStdout = spawnedOutput(id, "stdOut", options.events, options.stdOutHandler);
    childOptions.onStderr = spawnedOutput(id, "stdErr", options.events, options.stdErrHandler);
    auto child = std::make_shared<process::Process>(shellCommand(command, options.cwd), childOptions);
    spawnedProcesses[id] = child;
    const int pid = child->getId();
    std::thread(waitForSpawned, id, std::move(child), options.events).detach();
    return {id, pid};
}

bool updateSpawnedProcess(const SpawnedProcessEvent &event) {
    SpawnedProcessesGuard guard(spawnedProcessesLock);
    const auto entry = spawnedProcesses.find(event.id);
    if (entry == spawnedProcesses.end()) return false;
    process::Process &child = *entry->second;
    if (event.event == "exit") {
        // Asks the whole process group to stop, and does not wait. The entry stays until the child
        // has ended, so a child that ignores the signal can still be addressed.
        child.signalGroup(SIGINT);
        return true;
    }
    if (event.event == "stdIn") {
        child.write(event.data); // a child that stopped reading just loses the text
        return true;
    }
    if (event.event == "stdInEnd") {
        child.closeStdin();
        return true;
    }
    // An unknown event is reported in the same way as an unknown id.
    return false;
}

// An unset variable, an empty one and a name with a zero byte all give an empty text.
std::string getEnv(const std::string &name) {
    const char *value = holdsZeroByte(name) ? nullptr : std::getenv(name.c_str());
    return value ? value : "";
}

bool setEnv(const std::string &name, const std::string &value) {
    if (holdsZeroByte(name) || holdsZeroByte(value)) return false;
    // The 1 replaces an existing value. setenv itself refuses an empty name or one with "=", which
    // also ends in false.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

namespace detail {

LocaleInfo parseLocaleInfo(const std::string &locale) {
    LocaleInfo info;
    std::string text = locale.substr(0, locale.find('.'));
    text = text.substr(0, text.find('@'));
    for (char &c : text) {
        if (c == '_') c = '-';
    }
    info.locale = text;
    const auto parts = helpers::split(text, '-');
    if (!parts.empty()) info.language = parts.front();
    if (parts.size() >= 2) info.region = parts.back();
    return info;
}

} // namespace detail

LocaleInfo getLocaleInfo() {
    std::string text = firstSetLocaleVariable();
    if (text.empty()) {
        const char *current = std::setlocale(LC_ALL, nullptr);
        text = current ? current : "";
    }
    return detail::parseLocaleInfo(text);
}

std::string getPath(const std::string &name) {
    return helpers::normalizePath(sago::getFolderByName(name));
}

// Returns without waiting for the opener, so its exit status does not reach the caller.
void open(const std::string &url) {
    // An argument vector, never a shell: no character of the target is interpreted.
    finishInBackground(std::make_shared<process::Process>(std::vector<std::string>{"xdg-open", url}), "");
}

} // namespace os

namespace os::controllers {

namespace {

nlohmann::json success(const nlohmann::json &returnValue) { return {{"success", true}, {"returnValue", returnValue}}; }

// An object of strings whose names an environment can hold.
std::map<std::string, std::string> envsOf(const nlohmann::json &input) {
    const nlohmann::json *envs = helpers::findMember(input, "envs");
    if (!envs) return {};
    if (!envs->is_object()) throw errors::BadMember::wrongType("envs", "an object of strings");
    std::map<std::string, std::string> result;
    for (auto it = envs->begin(); it != envs->end(); ++it) {
        if (!it.value().is_string()) throw errors::BadMember::wrongType("envs", "an object of strings");
        const std::string &name = it.key();
        std::string value = it.value().get<std::string>();
        if (name.empty() || name.find('=') != std::string::npos || holdsZeroByte(name) || holdsZeroByte(value))
            throw errors::BadMember::unusable("envs", "holds a variable the environment cannot take: " + name);
        result.emplace(name, std::move(value));
    }
    return result;
}

// Command texts go to the shell as C strings.
std::string commandText(const nlohmann::json &input, const std::string &name) {
    std::string text = helpers::stringMember(input, name);
    if (holdsZeroByte(text)) throw errors::BadMember::unusable(name, "holds a zero byte");
    return text;
}

std::string optionalCommandText(const nlohmann::json &input, const std::string &name) {
    return helpers::findMember(input, name) ? commandText(input, name) : std::string();
}

// The line to run, or the refusal to answer instead.
struct CheckedCommand {
    std::string line;
    std::optional<nlohmann::json> refusal;
};

CheckedCommand refuseCommand(const std::string &what) {
    return {"", errors::makeErrorOutput(errors::VE_OS_CMDNALW, what)};
}

// The shell looks relative search-path entries up from where the command runs.
std::string runDirectory(const std::string &cwd) {
    std::error_code ec;
    const stdfs::path directory = cwd.empty() ? stdfs::current_path(ec) : stdfs::absolute(cwd, ec);
    return directory.string();
}

// The shell expands a leading "~" from HOME, which a child environment may set.
bool startsAtHome(const std::string &program) { return program == "~" || program.compare(0, 2, "~/") == 0; }

// The program the shell would run if the child had the runtime's environment; none when there is
// no such file (or no HOME).
std::optional<std::string> resolveProgram(const std::string &program, const std::string &cwd) {
    if (startsAtHome(program)) {
        const char *home = std::getenv("HOME");
        if (!home) return std::nullopt;
        return home + program.substr(1);
    }
    return process::findProgram(program, process::currentSearchPath(), runDirectory(cwd));
}

// Under a command allow list, what runs is what was checked: a child environment may not load code
// into the program, nor through PATH or HOME make the shell find another one.
CheckedCommand checkCommand(const std::string &command, const ChildProcessOptions &options) {
    if (!permission::hasCommandExecutionAccess(command)) return refuseCommand(command);
    for (const auto &variable : options.envs) {
        if (!permission::hasCommandVariableAccess(variable.first)) return refuseCommand(variable.first);
    }
    if (!permission::hasCommandAllowList() || options.envs.empty()) return {command, std::nullopt};
    const std::string program = helpers::tokenizeCommand(command).front();
    if (program.find('/') != std::string::npos && !startsAtHome(program)) return {command, std::nullopt};
    const auto resolved = resolveProgram(program, options.cwd);
    if (!resolved) return refuseCommand(command);
    return {helpers::replaceCommandProgram(command, *resolved), std::nullopt};
}

// Text as given, or the bytes of a frame that came with the call.
std::string stdInData(const nlohmann::json &input) {
    if (auto bytes = helpers::frameBytesMember(input, "data")) return std::move(*bytes);
    return helpers::stringMember(input, "data", "");
}

} // namespace

nlohmann::json execCommand(const nlohmann::json &input) {
    const std::string command = commandText(input, "command");
    ChildProcessOptions options;
    options.stdIn = helpers::stringMember(input, "stdIn", "");
    options.background = helpers::boolMember(input, "background", false);
    options.cwd = optionalCommandText(input, "cwd");
    options.envs = envsOf(input);
    const CheckedCommand checked = checkCommand(command, options);
    if (checked.refusal) return *checked.refusal;
    const CommandResult result = os::execCommand(checked.line, options);
    return success({{"pid", result.pid}, {"exitCode", result.exitCode}, {"stdOut", result.stdOut}, {"stdErr", result.stdErr}});
}

nlohmann::json spawnProcess(const nlohmann::json &input) {
    const std::string command = commandText(input, "command");
    ChildProcessOptions options;
    options.cwd = optionalCommandText(input, "cwd");
    options.envs = envsOf(input);
    const CheckedCommand checked = checkCommand(command, options);
    if (checked.refusal) return *checked.refusal;
    const auto [id, pid] = os::spawnProcess(checked.line, options);
    return success({{"id", id}, {"pid", pid}});
}

nlohmann::json updateSpawnedProcess(const nlohmann::json &input) {
    helpers::requireMembers(input, {"id", "event"});
    const int64_t id = helpers::integerMember(input, "id");
    SpawnedProcessEvent event;
    event.event = helpers::stringMember(input, "event");
    if (event.event == "stdIn") event.data = stdInData(input);
    // Ids beyond 32 bits name no process; they still get the error with their own number.
    const bool inRange = id >= INT_MIN && id <= INT_MAX;
    if (inRange) event.id = static_cast<int>(id);
    if (!inRange || !os::updateSpawnedProcess(event)) return errors::makeErrorOutput(errors::VE_OS_UNLTOUP, std::to_string(id));
    return {{"success", true}};
}

nlohmann::json getSpawnedProcesses(const nlohmann::json &) {
    nlohmann::json list = nlohmann::json::array();
    // Held while listing, so no entry is removed during the walk. A child that has just ended may
    // still appear until its waiting thread gets the lock.
    SpawnedProcessesGuard guard(spawnedProcessesLock);
    for (const auto &[id, child] : spawnedProcesses) list.push_back({{"id", id}, {"pid", child->getId()}});
    return success(list);
}

nlohmann::json getEnv(const nlohmann::json &input) {
    return success(os::getEnv(helpers::stringMember(input, "key")));
}

nlohmann::json setEnv(const nlohmann::json &input) {
    helpers::requireMembers(input, {"key", "value"});
    const std::string key = helpers::stringMember(input, "key");
    if (!os::setEnv(key, helpers::stringMember(input, "value")))
        return errors::makeErrorOutput(errors::VE_OS_UNLTOUV);
    return {{"success", true}};
}

nlohmann::json getEnvs(const nlohmann::json &) {
    nlohmann::json envs = nlohmann::json::object();
    // The array ends with a null pointer, and the pointer to it may itself be null when there is
    // no environment.
    for (char **entry = environ; entry && *entry; ++entry) {
        // The value is everything after the first "=", line breaks included.
        const std::string text = *entry;
        const size_t equals = text.find('=');
        // "A=b=c" gives "A" the value "b=c"; an entry without "=" is listed whole as a name with
        // an empty value.
        envs[text.substr(0, equals)] = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    }
    return success(envs);
}

nlohmann::json getLocaleInfo(const nlohmann::json &) {
    const LocaleInfo info = os::getLocaleInfo();
    return success({{"locale", info.locale}, {"language", info.language}, {"region", info.region}});
}

nlohmann::json getPath(const nlohmann::json &input) {
    const std::string name = helpers::stringMember(input, "name");
    const std::string path = os::getPath(name);
    if (path.empty()) return errors::makeErrorOutput(errors::VE_OS_INVKNPT, name);
    return success(path);
}

nlohmann::json open(const nlohmann::json &input) {
    os::open(helpers::stringMember(input, "url"));
    return {{"success", true}};
}

nlohmann::json trashItem(const nlohmann::json &input) {
    const std::string path = helpers::stringMember(input, "path");
    if (auto refusal = fs::scopeRefusal(path, fs::Write)) return *refusal;
    if (!trash::moveToTrash(path)) return errors::makeErrorOutput(errors::VE_OS_UNLTRAS, path);
    return {{"success", true}, {"message", path + " was moved to trash"}};
}

} // namespace os::controllers
