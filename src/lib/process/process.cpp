#include "lib/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char **environ;

namespace process {

namespace {

// A write to a child that closed its input must fail with EPIPE, not end the runtime.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool hasZeroByte(const std::string &text) { return text.find('\0') != std::string::npos; }

struct Pipe {
    base::UniqueFd readEnd;
    base::UniqueFd writeEnd;

    bool open() {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        return true;
    }
};

bool isUsableVariable(const std::pair<const std::string, std::string> &entry) {
    const std::string &name = entry.first;
    return !name.empty() && !hasZeroByte(name) && name.find('=') == std::string::npos && !hasZeroByte(entry.second);
}

// One chunk to the callback; the end of the output (or an error) closes the pipe.
void readOutput(base::UniqueFd &fd, const OutputCallback &callback, std::vector<char> &buffer) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
        callback(buffer.data(), static_cast<size_t>(n));
        return;
    }
    if (n < 0 && errno == EINTR) return;
    fd.reset();
}

void drainEventFd(int fd) {
    uint64_t count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// posix_spawn wants mutable C strings; these live until the spawn call returns.
std::vector<char *> cStrings(std::vector<std::string> &strings) {
    // The pointers lead into the strings' own buffers, so the vector passed in must not change
    // while they are in use. Two strings give three pointers, the last one null as exec requires.
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto &text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // Own process group, no inherited signal mask and every signal at its default, so that
        // the runtime's ignored SIGPIPE does not leak into pipelines the child builds.
        sigset_t none, all;
        sigemptyset(&none);
        sigemptyset(&all);
        for (int signal = 1; signal < SIGRTMIN; ++signal) sigaddset(&all, signal);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // Group 0 makes the child's process group id equal to its pid, which signalGroup relies on
        // when it signals -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

} // namespace

// An exit(3) gives 3, a child killed by SIGKILL gives 9, and a SIGSEGV with a core dump gives 11 +
// 128 = 139.
int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    return waitStatus & 0xff; // the signal number, with 128 added when a core was dumped
}

Process::Process(const std::vector<std::string> &argv, const Options &options) { start(argv, options); }

Process::Process(const std::string &command, const Options &options) { start({"/bin/sh", "-c", command}, options); }

Process::~Process() {
    {
        std::unique_lock<std::mutex> lock(ioLock);
        dropInput(lock);
    }
    wake();
    if (io.joinable()) io.join();
}

void Process::start(const std::vector<std::string> &argv, const Options &options) {
    ignoreBrokenPipes();
    // C strings end at a zero byte: the child would run something other than what was checked.
    if (argv.empty() || std::any_of(argv.begin(), argv.end(), hasZeroByte)) return;
    if (options.environment && !std::all_of(options.environment->begin(), options.environment->end(), isUsableVariable))
        return;
    Pipe in, out, err;
    const bool anyPipe = options.openStdin || options.onStdout || options.onStderr;
    if ((options.openStdin && !in.open()) || (options.onStdout && !out.open()) || (options.onStderr && !err.open())) return;
    if (anyPipe) {
        wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wakeFd) return;
    }

    SpawnSetup setup;
    if (options.openStdin) posix_spawn_file_actions_adddup2(&setup.actions, in.readEnd.get(), STDIN_FILENO);
    if (options.onStdout) posix_spawn_file_actions_adddup2(&setup.actions, out.writeEnd.get(), STDOUT_FILENO);
    if (options.onStderr) posix_spawn_file_actions_adddup2(&setup.actions, err.writeEnd.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings;
    if (options.environment)
        for (const auto &[name, value] : *options.environment) envStrings.emplace_back(name).append(1, '=').append(value);
    std::vector<char *> argPointers = cStrings(args);
    std::vector<char *> envPointers = cStrings(envStrings);
    char **envp = options.environment ? envPointers.data() : environ;

    const bool searchPath = argv[0].find('/') == std::string::npos;
    pid_t child = -1;
    const int failed = searchPath ? posix_spawnp(&child, argPointers[0], &setup.actions, &setup.attributes, argPointers.data(), envp)
                                  : posix_spawn(&child, argPointers[0], &setup.actions, &setup.attributes, argPointers.data(), envp);
    // The child's ends are its own now: holding them here would keep its output from ending.
    in.readEnd.reset();
    out.writeEnd.reset();
    err.writeEnd.reset();
    if (failed) return;
    pid = child;
    if (in.writeEnd) ::fcntl(in.writeEnd.get(), F_SETFL, O_NONBLOCK);
    stdinFd = std::move(in.writeEnd);
    if (anyPipe)
        io = std::thread(&Process::serveIo, this, std::move(out.readEnd), std::move(err.readEnd), options.onStdout,
                         options.onStderr);
}

// One loop for all pipes: output chunks to the callbacks, queued input to the child as it reads.
void Process::serveIo(base::UniqueFd outFd, base::UniqueFd errFd, const OutputCallback &onStdout, const OutputCallback &onStderr) {
    std::vector<char> buffer(readBufferSize);
    base::UniqueFd outputs[2] = {std::move(outFd), std::move(errFd)};
    const OutputCallback *callbacks[2] = {&onStdout, &onStderr};
    for (;;) {
        int inFd;
        bool inputWaiting;
        {
            std::lock_guard<std::mutex> guard(ioLock);
            inFd = stdinFd.get();
            inputWaiting = !pendingInput.empty();
        }
        if (!outputs[0] && !outputs[1] && inFd < 0) break;
        // poll skips negative descriptors; a pipe's write end reports POLLERR once nobody reads.
        pollfd fds[4] = {{outputs[0].get(), POLLIN, 0}, {outputs[1].get(), POLLIN, 0},
                         {inFd, static_cast<short>(inputWaiting ? POLLOUT : 0), 0}, {wakeFd.get(), POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[3].revents) drainEventFd(wakeFd.get());
        if (fds[2].revents) {
            std::unique_lock<std::mutex> lock(ioLock);
            if (stdinFd.get() == inFd && ((fds[2].revents & (POLLERR | POLLHUP)) || !flushInput(lock))) dropInput(lock);
        }
        for (int i = 0; i < 2; ++i) {
            if (outputs[i] && fds[i].revents != 0) readOutput(outputs[i], *callbacks[i], buffer);
        }
    }
}

bool Process::flushInput(const std::unique_lock<std::mutex> &) {
    while (!pendingInput.empty()) {
        const ssize_t written = ::write(stdinFd.get(), pendingInput.data(), pendingInput.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN; // the pipe is full: the I/O thread goes on when it drains
        }
        pendingInput.erase(0, static_cast<size_t>(written));
    }
    if (closeRequested) stdinFd.reset();
    return true;
}

void Process::dropInput(const std::unique_lock<std::mutex> &) {
    pendingInput.clear();
    stdinFd.reset();
}

void Process::wake() {
    if (!wakeFd) return;
    const uint64_t one = 1;
    while (::write(wakeFd.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool Process::write(const char *bytes, size_t n) {
    std::unique_lock<std::mutex> lock(ioLock);
    if (!stdinFd || closeRequested) return false;
    const bool wasIdle = pendingInput.empty();
    pendingInput.append(bytes, n);
    if (!flushInput(lock)) {
        dropInput(lock);
        lock.unlock();
        wake();
        return false;
    }
    const bool handOver = wasIdle && !pendingInput.empty();
    lock.unlock();
    if (handOver) wake(); // the I/O thread writes the rest as the pipe drains
    return true;
}

void Process::closeStdin() {
    std::unique_lock<std::mutex> lock(ioLock);
    if (!stdinFd) return;
    closeRequested = true;
    if (pendingInput.empty()) stdinFd.reset();
    lock.unlock();
    wake();
}

int Process::getExitStatus() {
    std::lock_guard<std::mutex> waiting(waitLock);
    if (pid <= 0) return -1;
    if (!reaped) {
        // Wait without reaping first: until it is reaped the pid (and its process group) cannot
        // be reused, so signalGroup never hits a stranger.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> state(stateLock);
        // A member the leader started after the group was signalled missed that signal and would
        // outlive it, holding the output open: it gets the signal too.
        if (groupSignal != 0) ::kill(-pid, groupSignal);
        int status = 0;
        pid_t result;
        while ((result = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped = true;
        exitStatus = result == pid ? exitStatusOf(status) : -1;
    }
    if (io.joinable()) io.join();
    return exitStatus;
}

bool Process::signalGroup(int signal) {
    std::lock_guard<std::mutex> state(stateLock);
    if (pid <= 0 || reaped) return false;
    groupSignal = signal;
    return ::kill(-pid, signal) == 0;
}

bool Process::hasEnded() {
    std::lock_guard<std::mutex> state(stateLock);
    if (pid <= 0 || reaped) return true;
    // WNOWAIT leaves the child for getExitStatus to reap.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno == ECHILD;
    return info.si_pid == pid;
}

} // namespace process
