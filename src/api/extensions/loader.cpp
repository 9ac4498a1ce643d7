/*
 * Reads the extension entries from the settings, records their ids and starts a process for those
 * that have a command. Each process receives its connection data as JSON on standard input. The id
 * list and the process ids share one mutex, and exitProcesses uses the recorded process ids to ask
 * for their end.
 */
#include "api/extensions/loader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/os/os.h"
#include "auth/authbasic.h"
#include "base/files.h"
#include "base/helpers.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace extensions {

namespace {

struct ExtensionEntry {
    std::string id;
    std::string command; // empty: nothing to start, the id may still connect
};

// The handshake check reads the list on the server thread while start-up appends to it.
std::mutex loadedLock;
std::vector<std::string> loadedExtensions;
// Ids returned by os::spawnProcess, in start order; guarded by loadedLock like the list above.
std::vector<int> extensionProcessIds;
std::atomic<bool> initialized{false};

std::string readString(const nlohmann::json &entry, const char *member) {
    const nlohmann::json &value = entry[member];
    if (!value.is_string()) {
        throw std::runtime_error(std::string("extensions: the member ") + member + " of an entry must be a string");
    }
    return value.get<std::string>();
}

// Throws on the first malformed entry, so init gets either the whole list or nothing.
std::vector<ExtensionEntry> parseEntries(const nlohmann::json &option) {
    if (!option.is_array()) throw std::runtime_error("extensions: the option must be an array of extension entries");
    std::vector<ExtensionEntry> entries;
    for (const auto &entry : option) {
        if (!entry.is_object()) throw std::runtime_error("extensions: every entry must be an object");
        // An entry without an id is skipped silently, whereas an id that is not a string throws.
        if (!helpers::hasField(entry, "id")) continue;
        ExtensionEntry parsed{readString(entry, "id"), {}};
        // The Linux command wins: with both "commandLinux" and "command" present, the second is
        // not even read.
        const char *commandKey = helpers::hasField(entry, "commandLinux") ? "commandLinux" : "command";
        if (helpers::hasField(entry, commandKey)) parsed.command = readString(entry, commandKey);
        entries.push_back(std::move(parsed));
    }
    return entries;
}

void copyTo(std::FILE *stream, const char *bytes, size_t n) {
    // The length is passed on because the bytes are a block, not a terminated string; the flush
    // makes the output appear at once.
    std::fwrite(bytes, 1, n, stream);
    std::fflush(stream);
}

// What an extension reads from its standard input to connect back.
nlohmann::json buildExtensionProcessInput(const std::string &id) {
    // The port is sent as text, for example 8080 as "8080"; a value that is not an integer becomes
    // "0".
    const nlohmann::json port = settings::getOptionForCurrentMode("port");
    return {
        {"vxConnectToken", authbasic::getConnectTokenInternal()},
        {"vxExtensionId", id},
        {"vxPort", port.is_number_integer() ? std::to_string(port.get<int>()) : "0"},
        {"vxToken", authbasic::getTokenInternal()},
    };
}

void startProcess(const ExtensionEntry &entry) {
    os::ChildProcessOptions options;
    options.events = false;
    options.stdOutHandler = [](const char *bytes, size_t n) { copyTo(stdout, bytes, n); };
    options.stdErrHandler = [](const char *bytes, size_t n) { copyTo(stderr, bytes, n); };
    const int id = os::spawnProcess(fs::applyPathConstants(entry.command), options).first;
    // The input must be written before "stdInEnd", which tells a child reading to the end that its
    // data is complete.
    os::updateSpawnedProcess({id, "stdIn", helpers::jsonToString(buildExtensionProcessInput(entry.id))});
    os::updateSpawnedProcess({id, "stdInEnd", ""});
    // Taken only after the process calls, so the mutex is not held while a process is being
    // started.
    std::lock_guard<std::mutex> lock(loadedLock);
    extensionProcessIds.push_back(id);
}

} // namespace

// Every entry is checked before anything starts, and every id is loaded before the first
// process starts, so an extension that connects at once is never refused.
void init() {
    const nlohmann::json option = settings::getOptionForCurrentMode("extensions");
    if (option.is_null()) return;
    const std::vector<ExtensionEntry> entries = parseEntries(option);
    for (const auto &entry : entries) loadOne(entry.id);
    for (const auto &entry : entries) {
        if (!entry.command.empty()) startProcess(entry);
    }
    // Not reached when the option is null or something above throws, so isInitialized stays false
    // then.
    initialized = true;
}

void loadOne(const std::string &id) {
    // Duplicates are kept: an id loaded twice is listed twice by getLoaded, while isLoaded answers
    // the same.
    std::lock_guard<std::mutex> lock(loadedLock);
    loadedExtensions.push_back(id);
}

bool isLoaded(const std::string &id) {
    std::lock_guard<std::mutex> lock(loadedLock);
    return std::find(loadedExtensions.begin(), loadedExtensions.end(), id) != loadedExtensions.end();
}

std::vector<std::string> getLoaded() {
    std::lock_guard<std::mutex> lock(loadedLock);
    return loadedExtensions;
}

bool isInitialized() { return initialized; }

void exitProcesses() {
    std::vector<int> processIds;
    {
        // The ids are copied under the lock and the exit requests sent after it is released, so
        // other users of the list need not wait for them.
        std::lock_guard<std::mutex> lock(loadedLock);
        processIds = extensionProcessIds;
    }
    for (const int id : processIds) os::updateSpawnedProcess({id, "exit", ""});
}

} // namespace extensions
