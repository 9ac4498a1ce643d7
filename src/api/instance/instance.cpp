/*
 * Lets one process per application id and user stay the running one, by means of a lock file and a
 * Unix socket beside it. A launch first tries the socket; if it connects, it sends its arguments
 * as one JSON line, waits for the acknowledgement and ends. Otherwise it tries the lock, and the
 * winner listens on the socket and serves it from a detached thread, which turns each valid
 * message into a "secondInstance" event. When the directory, the lock or the listener cannot be
 * had, the process carries on without the check.
 */
#include "api/instance/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "api/window/window.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/process_end.h"
#include "base/unique_fd.h"
#include "settings/settings.h"

namespace instance {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// One message is one line of JSON; anything longer is not a launch's arguments.
constexpr std::size_t maxMessageSize = std::size_t{1} << 20;
// At this many peers serve stops polling the listener, so further launches wait in the kernel's
// queue until a place is free.
constexpr std::size_t maxPeers = 16;
constexpr auto peerTimeout = std::chrono::seconds(5);
// The first instance may still be starting (its listener runs from the first moments on).
constexpr auto answerTimeout = std::chrono::seconds(15);
// Between taking the lock and listening the holder does only a few system calls.
constexpr auto claimTimeout = std::chrono::seconds(15);
// The launching side compares the whole reply with this text, and readLine takes its length as the
// limit, so both ends must agree on every byte.
constexpr std::string_view ackLine = "{\"received\":true}\n";

struct Place {
    std::string socketPath;
    std::string lockPath;
    sockaddr_un address{};
};

// A connected launch whose line is still being gathered. The deadline is set when it is accepted,
// and arriving data does not move it.
struct Peer {
    base::UniqueFd fd;
    std::string received;
    Clock::time_point deadline;
};

// Busy makes claim try again until its deadline; Failed makes it give up the check and let the
// process run.
enum class LockState { Taken, Busy, Failed };

// The id becomes part of a file name: only plain name characters, so it cannot leave the directory.
std::string fileNameOf(const std::string &appId) {
    std::string name;
    for (const char c : appId) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // beyond ASCII can have. As an example, "my app/1" becomes "my_app_1".
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name;
}

// Without a runtime directory, a directory only we can enter: in a shared /tmp another user
// could otherwise put a socket of theirs where ours belongs.
std::optional<std::string> socketDirectory() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is ignored, and the /tmp directory is used instead.
    if (runtime && runtime[0] == '/') return std::string(runtime);
    const std::string dir = "/tmp/vexbloom-" + std::to_string(getuid());
    // An existing entry is accepted here, since an earlier launch may have made it; the checks
    // below decide whether it can be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // lstat does not follow a symbolic link, so a link at this name fails the directory test
    // whatever it points to.
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return std::nullopt;
    // No permission for group or others may be set: 0700 & 077 is 0 and passes, while 0755 & 077
    // is 055 and is refused.
    if ((info.st_mode & 077) != 0) return std::nullopt;
    return dir;
}

std::optional<Place> placeOf(const std::string &appId) {
    const std::optional<std::string> dir = socketDirectory();
    if (!dir) return std::nullopt;
    Place place;
    const std::string base = *dir + "/vexbloom-" + fileNameOf(appId);
    place.socketPath = base + ".sock";
    place.lockPath = base + ".lock";
    // The path must leave room for its terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 characters still fit and 108 are refused.
    if (place.socketPath.size() >= sizeof(place.address.sun_path)) return std::nullopt;
    place.address.sun_family = AF_UNIX;
    std::memcpy(place.address.sun_path, place.socketPath.c_str(), place.socketPath.size() + 1);
    return place;
}

const sockaddr *asSockaddr(const sockaddr_un &address) { return reinterpret_cast<const sockaddr *>(&address); }

// The kernel supplies these credentials, not the other process. Both ends use the check: the
// launch before it sends, the listener before it reads.
bool peerIsUs(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Waits for the descriptor to be ready for events; false at the deadline or on an error.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out anew in each round, so signals that interrupt poll do not
        // lengthen the wait.
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!waitReady(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a peer that has closed into an error here; otherwise SIGPIPE could
        // end the process. A partial send is normal, and the loop goes on with the rest.
        const ssize_t written = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The first line the peer sends (with its newline), or nothing at the deadline or when it closes.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
    std::string line;
    char buffer[256];
    // The acknowledgement has 18 bytes, newline included. Once that many have come without a
    // newline the reply cannot match, so reading stops and the caller's comparison fails.
    while (line.find('\n') == std::string::npos && line.size() < ackLine.size()) {
        if (!waitReady(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
}

// An empty descriptor means nobody could be reached, for example because the socket file is
// missing or left by an ended process; claim then tries the lock.
base::UniqueFd connectTo(const Place &place) {
    base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (connect(fd.get(), asSockaddr(place.address), sizeof place.address) != 0) return {};
    return fd;
}

std::string currentDirectory() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the path did not fit, so the buffer doubles from 4096 to 8192 and so on.
        // Other failures, such as a removed directory, give an empty string.
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

[[noreturn]] void handOver(base::UniqueFd peer, const json &args) {
    const std::string appId = settings::getAppId();
    if (!peerIsUs(peer.get())) {
        debug::log(debug::LogType::Error, "The instance socket of " + appId + " belongs to another user; nothing was handed over");
        base::endProcess(1);
    }
    // dump writes a single line and escapes line breaks inside strings, so the newline added at
    // its end is the only one and marks the end of the message.
    const json message = {{"args", args}, {"cwd", currentDirectory()}};
    // Arguments need not be UTF-8; the JSON text must be.
    const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const Clock::time_point deadline = Clock::now() + answerTimeout;
    // One deadline covers both sending and waiting. readLine's empty result compares unequal to
    // the text, so a timeout or a closed connection ends in the error below.
    if (writeAll(peer.get(), line, deadline) && readLine(peer.get(), deadline) == std::string(ackLine)) {
        base::endProcess(0);
    }
    debug::log(debug::LogType::Error, "The running instance of " + appId +
                                     " did not take this launch's arguments; try again, or end that instance first");
    base::endProcess(1);
}

// Busy when another process holds the lock, or when the file went away after we opened it (a
// holder removes it at its end: a lock on the removed file would guard nothing).
LockState takeLock(const std::string &path, base::UniqueFd &held) {
    // The lock belongs to the open file, so without O_CLOEXEC a started program could inherit it
    // and keep it after this process ends. O_NOFOLLOW refuses a symbolic link at this name.
    base::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return LockState::Failed;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? LockState::Busy : LockState::Failed;
    struct stat opened {};
    struct stat named {};
    if (fstat(fd.get(), &opened) != 0 || lstat(path.c_str(), &named) != 0) return LockState::Busy;
    // Suppose we open inode 10, its holder removes it and ends, and another launch creates and
    // locks inode 11 under the same name. Our lock on 10 succeeds but differs from the name, so
    // the answer is Busy.
    if (opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) return LockState::Busy;
    held = std::move(fd);
    return LockState::Taken;
}

// takeMessage reads cwd as a string without further checks and relies on this test. An empty args
// array passes, and extra members are ignored.
bool isLaunchMessage(const json &message) {
    if (!message.is_object()) return false;
    const auto args = message.find("args");
    const auto cwd = message.find("cwd");
    if (args == message.end() || cwd == message.end() || !args->is_array() || !cwd->is_string()) return false;
    return std::all_of(args->begin(), args->end(), [](const json &arg) { return arg.is_string(); });
}

// Raised after the answer, so the launching process can end while the window comes up.
void raiseWindow() {
    if (settings::getMode() != settings::AppMode::Window) return;
    // This runs on the serving thread, where an escaping exception would terminate the whole
    // process.
    try {
        window::focus();
    } catch (const std::exception &e) {
        debug::log(debug::LogType::Warning, std::string("Unable to raise the window for a second launch: ") + e.what());
    }
}

void takeMessage(Peer &peer, const std::string &line) {
    // With exceptions turned off, bad JSON yields a discarded value, which is no object and so
    // fails the check below.
    const json message = json::parse(line, nullptr, false);
    if (!isLaunchMessage(message)) {
        debug::log(debug::LogType::Warning, "Dropped a message on the instance socket: it is not a launch's {args, cwd}");
        return;
    }
    // The result is ignored: the arguments have arrived, so the event is raised even if the launch
    // has gone.
    writeAll(peer.fd.get(), ackLine, Clock::now() + peerTimeout);
    peer.fd.reset();
    const json data = {{"args", message["args"]}, {"cwd", message["cwd"]}};
    debug::log(debug::LogType::Info,
          "A second launch handed over its arguments (working directory " + message["cwd"].get<std::string>() + ")");
    events::dispatch("secondInstance", data);
    raiseWindow();
}

// Reads what is there; false once the peer is done with (message taken, bad frame, gone, or silent too long).
bool keepPeer(Peer &peer, short revents) {
    if (revents == 0) {
        if (Clock::now() < peer.deadline) return true;
        debug::log(debug::LogType::Warning, "Dropped a peer on the instance socket that sent no whole message in time");
        return false;
    }
    char buffer[65536];
    const ssize_t got = recv(peer.fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) return false;
    peer.received.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = peer.received.find('\n');
    if (end == std::string::npos && peer.received.size() <= maxMessageSize) return true;
    // A line of exactly 1048576 bytes before its newline is still taken; one byte more is refused,
    // with or without a newline.
    if (end == std::string::npos || end > maxMessageSize) {
        debug::log(debug::LogType::Warning, "Dropped a message on the instance socket: it is larger than 1 MiB");
        return false;
    }
    // One connection carries one message: bytes after the first newline are dropped, and the peer
    // is given up either way.
    takeMessage(peer, peer.received.substr(0, end));
    return false;
}

void acceptPeer(int listener, std::vector<Peer> &peers) {
    // Non-blocking, so that no recv on a peer can hold up the one thread that serves them all.
    base::UniqueFd fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    if (!peerIsUs(fd.get())) {
        debug::log(debug::LogType::Warning, "Refused a connection to the instance socket from another user");
        return;
    }
    peers.push_back({std::move(fd), {}, Clock::now() + peerTimeout});
}

int pollTimeout(const std::vector<Peer> &peers) {
    // Without peers there is no deadline to watch, so poll waits until a connection comes.
    if (peers.empty()) return -1;
    const auto first = std::min_element(peers.begin(), peers.end(),
                                        [](const Peer &a, const Peer &b) { return a.deadline < b.deadline; });
    // The added millisecond makes up for the fraction cut off: with 0.6 ms left a timeout of 0
    // would wake the loop over and over until the deadline passed.
    return millisecondsUntil(first->deadline) + 1;
}

// Its own thread: a slow or silent peer holds up neither the runtime nor the other peers.
// The lock is held, unused, for the life of the process: the kernel lets go of it at the end.
[[noreturn]] void serve(base::UniqueFd listener, [[maybe_unused]] base::UniqueFd lock) {
    std::vector<Peer> peers;
    for (;;) {
        // The listener keeps entry 0 even when it is not polled, so peer i is at entry i + 1.
        std::vector<pollfd> entries{{listener.get(), static_cast<short>(peers.size() < maxPeers ? POLLIN : 0), 0}};
        for (const Peer &peer : peers) entries.push_back({peer.fd.get(), POLLIN, 0});
        if (poll(entries.data(), entries.size(), pollTimeout(peers)) < 0 && errno != EINTR) {
            debug::log(debug::LogType::Error, std::string("The instance socket stopped: ") + std::strerror(errno));
            // Returning would close the lock's descriptor and let another launch become first
            // while this process still runs.
            for (;;) ::pause();
        }
        std::vector<Peer> kept;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (keepPeer(peers[i], entries[i + 1].revents)) kept.push_back(std::move(peers[i]));
        }
        peers = std::move(kept);
        // Accepting comes last, as a new peer has no entry in this round's poll results.
        if (entries[0].revents & POLLIN) acceptPeer(listener.get(), peers);
    }
}

bool listenAt(const Place &place, base::UniqueFd &listener) {
    // bind fails when the file exists, so an old one has to go first; having none is fine.
    if (unlink(place.socketPath.c_str()) != 0 && errno != ENOENT) return false;
    base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || bind(fd.get(), asSockaddr(place.address), sizeof place.address) != 0) return false;
    // Connections are refused until listen, so the mode is already set when the first one can
    // succeed.
    if (chmod(place.socketPath.c_str(), 0600) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
        unlink(place.socketPath.c_str());
        return false;
    }
    listener = std::move(fd);
    return true;
}

// Holding the lock means no instance is alive, so a socket file left there is a dead one's.
void becomeFirst(const Place &place, base::UniqueFd lock) {
    base::UniqueFd listener;
    if (!listenAt(place, listener)) {
        debug::log(debug::LogType::Warning, "Unable to listen at " + place.socketPath + " (" + std::strerror(errno) +
                                           "); this instance runs without the single-instance check");
        // The name goes while the lock is still held, so a launch that has this file open finds
        // the mismatch in takeLock and tries again.
        unlink(place.lockPath.c_str());
        return;
    }
    // The descriptors stay with the detached thread, so the lock is still held while the files are
    // removed, and no successor can have put its own socket there yet.
    base::atProcessEnd(base::EndStep::RemoveFiles, [place] {
        unlink(place.socketPath.c_str());
        unlink(place.lockPath.c_str());
    });
    std::thread(serve, std::move(listener), std::move(lock)).detach();
}

} // namespace

void claim(const json &args) {
    const nlohmann::json config = settings::getConfig();
    const nlohmann::json *enabled = helpers::findMember(config, "singleInstance");
    // Only the JSON boolean true turns the check on; 1 or "true" does not.
    if (!enabled || *enabled != true) return;
    const std::string appId = settings::getAppId();
    const std::optional<Place> place = placeOf(appId);
    if (!place) {
        debug::log(debug::LogType::Warning, "No private directory for the instance socket of " + appId +
                                           " (set XDG_RUNTIME_DIR, or make /tmp/vexbloom-" + std::to_string(getuid()) +
                                           " a directory of yours with mode 0700, and keep the id short); "
                                           "this instance runs without the single-instance check");
        return;
    }
    const Clock::time_point deadline = Clock::now() + claimTimeout;
    for (;;) {
        // handOver does not return, so going on from here means that no instance could be reached
        // in this round.
        if (base::UniqueFd peer = connectTo(*place)) handOver(std::move(peer), args);
        base::UniqueFd lock;
        const LockState state = takeLock(place->lockPath, lock);
        if (state == LockState::Taken) return becomeFirst(*place, std::move(lock));
        if (state == LockState::Failed) {
            debug::log(debug::LogType::Warning, "Unable to lock " + place->lockPath + " (" + std::strerror(errno) +
                                               "); this instance runs without the single-instance check");
            return;
        }
        if (Clock::now() > deadline) {
            debug::log(debug::LogType::Error, "Another instance of " + appId + " holds " + place->lockPath +
                                             " but does not answer; end it, then launch again");
            base::endProcess(1);
        }
        // The holder may be just about to listen, or just ending; a later round then finds its
        // socket or a free lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace instance
