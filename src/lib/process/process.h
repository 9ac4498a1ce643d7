#pragma once
// Child processes with optional pipes, their own process group and an exit status.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace process {

using OutputCallback = std::function<void(const char *bytes, size_t n)>;

struct Options {
    // Complete environment of the child; none = inherit the current one.
    std::optional<std::map<std::string, std::string>> environment;
    bool openStdin = false;
    // Each given callback gets a pipe; without one the child writes to our own stream.
    OutputCallback onStdout;
    OutputCallback onStderr;
};

// Largest chunk handed to an output callback.
constexpr size_t readBufferSize = 131072;

class Process {
public:
    // Runs argv[0] (looked up on PATH when it has no slash) with these arguments.
    Process(const std::vector<std::string> &argv, const Options &options = {});
    // Runs the command line through /bin/sh -c.
    Process(const std::string &command, const Options &options = {});
    ~Process();

    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // -1 when the child could not be created, also for an argument or variable holding a zero
    // byte or a variable name that is empty or holds "=".
    int getId() const { return pid; }

    // Queues bytes for the child's stdin and returns at once: a child that does not read never
    // blocks the caller. False when stdin is closed or the child has stopped reading; a write
    // to such a child is an error, never a SIGPIPE.
    bool write(const char *bytes, size_t n);
    bool write(const std::string &text) { return write(text.data(), text.size()); }
    // Closes stdin once everything queued has been written.
    void closeStdin();

    // Waits for the child to end and for all of its output to be delivered. The exit code,
    // or for a child ended by a signal its raw wait status (the signal, plus 128 with a core).
    // -1 when there is no child.
    int getExitStatus();
    // Signals the child's whole process group, and again once the child has ended (for members it
    // started in between); false once the child has been reaped.
    bool signalGroup(int signal);
    // True once the child has ended, reaped or not (and when there is none); never blocks.
    bool hasEnded();

private:
    void start(const std::vector<std::string> &argv, const Options &options);
    // The I/O thread keeps its own copies of the callbacks, which the references name.
    void serveIo(base::UniqueFd outFd, base::UniqueFd errFd, const OutputCallback &onStdout, const OutputCallback &onStderr);
    // The parts of the stdin state that need ioLock held.
    bool flushInput(const std::unique_lock<std::mutex> &);
    void dropInput(const std::unique_lock<std::mutex> &);
    void wake();

    int pid = -1;
    std::mutex ioLock;
    base::UniqueFd stdinFd;
    std::string pendingInput;
    bool closeRequested = false;
    base::UniqueFd wakeFd; // tells the I/O thread that input was queued or stdin should close
    std::thread io;
    // Guards reaping against signalling: a reaped pid may belong to someone else.
    std::mutex stateLock;
    bool reaped = false;
    int exitStatus = -1;
    int groupSignal = 0; // the last signal sent to the group, sent again once the leader has ended
    std::mutex waitLock;
};

// Exit status of a raw wait status as reported by Process::getExitStatus.
int exitStatusOf(int waitStatus);

} // namespace process
