/*
 * Runs real child processes through process::Process and the os functions built for commands, and
 * checks exit status, streams, signals, environment and cleanup. Output arrives through callbacks
 * that append to strings under a mutex. Process tests call getExitStatus() first and read those
 * strings afterwards, since the wait also covers the end of output. Background and spawned
 * commands offer no such wait, so their tests poll with waitUntil() until the child or its table
 * entry is gone.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/os/os.h"
#include "lib/process/process.h"

namespace {

namespace stdfs = std::filesystem;

// Gathers a child's output for later comparison. The callbacks hold a pointer to this object, so
// it must outlive the process; the tests declare it before the child, which makes it the later one
// to be destroyed.
struct Collected {
    std::mutex lock;
    std::string out;
    std::string err;
    // Size of the biggest piece that a single stdout callback delivered, needed to check the read
    // buffer limit.
    size_t largestChunk = 0;
    process::Options options(bool openStdin = false) {
        process::Options o;
        o.openStdin = openStdin;
        o.onStdout = [this](const char *b, size_t n) {
            std::lock_guard<std::mutex> g(lock);
            // Output may come in several pieces, so they are appended in order of arrival.
            out.append(b, n);
            largestChunk = std::max(largestChunk, n);
        };
        o.onStderr = [this](const char *b, size_t n) {
            std::lock_guard<std::mutex> g(lock);
            err.append(b, n);
        };
        return o;
    }
};

// Polls every 10 ms until the condition holds or the limit passes. The steady clock keeps system
// time changes from stretching or cutting the wait.
template <typename Check> bool waitUntil(Check check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return check();
}

stdfs::path makeTempDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it. The
    // caller removes the directory.
    char pattern[] = "/tmp/vexbloom-process-XXXXXX";
    return stdfs::path(mkdtemp(pattern));
}

TEST(Process, ExitStatusFollowsExitCodeOrSignal) {
    // A signal is reported as its bare number: SIGTERM gives 15, not the 143 (128 + 15) a shell
    // would show. $$ is the shell itself, so the direct child is what dies. 127 is the shell's own
    // code for a command it cannot find.
    const std::pair<const char *, int> cases[] = {
        {"exit 0", 0},           {"exit 3", 3},           {"exit 255", 255},
        {"kill -TERM $$", 15},   {"kill -INT $$", 2},     {"kill -KILL $$", 9},
        {"no-such-command-xyz 2>/dev/null", 127},
    };
    for (const auto &[command, expected] : cases) {
        process::Process child(command);
        EXPECT_GT(child.getId(), 0) << command;
        EXPECT_EQ(child.getExitStatus(), expected) << command;
        EXPECT_EQ(child.getExitStatus(), expected) << "a second wait answers the same: " << command;
    }
}

TEST(Process, SeparatesStdoutAndStderr) {
    Collected got;
    process::Process child("printf out; printf err >&2; printf more", got.options());
    // The strings are read without the lock from here on, which is sound only because no callback
    // runs after this wait returns.
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, "outmore");
    EXPECT_EQ(got.err, "err");
}

TEST(Process, LargeOutputArrivesWholeInBoundedChunks) {
    Collected got;
    // tr turns the zero bytes into x, so a lost, repeated or cut piece shows up in the comparison
    // of 1,000,000 characters.
    process::Process child("head -c 1000000 /dev/zero | tr '\\0' x", got.options());
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, std::string(1000000, 'x'));
    EXPECT_LE(got.largestChunk, process::readBufferSize);
}

TEST(Process, StdinIsWrittenAndClosed) {
    Collected got;
    process::Process child("cat; echo done", got.options(true));
    const std::string big(300000, 'a'); // larger than a pipe buffer: needs the concurrent reader
    EXPECT_TRUE(child.write(big));
    // cat ends only when its input does, so without this the wait below would not return. The
    // "done" after the data shows that the shell carried on normally.
    child.closeStdin();
    EXPECT_FALSE(child.write("late")) << "writing after close fails quietly";
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, big + "done\n");
}

TEST(Process, QueuedInputNeverBlocksTheWriterAndKeepsItsOrder) {
    Collected got;
    // For half a second nobody reads, so the three parts, 1,200,000 bytes in all, have to be
    // queued on our side while write() returns.
    process::Process child("sleep 0.5; cat", got.options(true));
    std::string expected;
    for (char c : std::string("abc")) {
        const std::string part(400000, c); // far beyond the pipe buffer while nobody reads
        EXPECT_TRUE(child.write(part));
        expected += part;
    }
    // Closing must not drop what is still queued: the input ends only after the last queued byte.
    child.closeStdin();
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, expected);

    // The initializers are the environment (none given, so ours is kept), the open stdin flag and
    // two absent output handlers.
    process::Process sleeper("sleep 60", process::Options{std::nullopt, true, nullptr, nullptr});
    // True means the data was accepted, not that the child read it: sleep never touches these
    // 1,048,576 bytes.
    EXPECT_TRUE(sleeper.write(std::string(1 << 20, 'z')));
    EXPECT_TRUE(sleeper.signalGroup(SIGTERM));
    EXPECT_EQ(sleeper.getExitStatus(), 15) << "a blocked write would have outlived the sleep";
    EXPECT_FALSE(sleeper.write("after")) << "the reader is gone";
}

TEST(Process, WritingToAChildThatExitedFailsWithoutKillingUs) {
    process::Process child("exit 0", process::Options{std::nullopt, true, nullptr, nullptr});
    // Waiting first makes sure the reading end is gone before the write.
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_FALSE(child.write(std::string(200000, 'z')));
    // Still alive to make this assertion: the broken pipe was an error, not a signal.
    SUCCEED();
}

TEST(Process, ChildGetsDefaultSigpipeEvenThoughTheRuntimeIgnoresIt) {
    Collected got;
    // yes writes forever and stops only when head closes the pipe. Ignored signals stay ignored
    // across exec, so the child must have SIGPIPE set back to its default. The status 0 is that of
    // head, the last command in the pipeline.
    process::Process child("yes | head -n 1", got.options());
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, "y\n");
    EXPECT_EQ(got.err, "") << "yes must die of SIGPIPE, not report a write error";
}

TEST(Process, ChildLeadsItsOwnProcessGroup) {
    Collected got;
    // The fifth field of /proc/PID/stat is the process group. It must equal the child's own id, so
    // that signalling the group cannot hit the test program.
    process::Process child("read a b c d e rest < /proc/$$/stat; echo $e", got.options());
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, std::to_string(child.getId()) + "\n");
    EXPECT_NE(std::to_string(getpgrp()) + "\n", got.out);
}

TEST(Process, SignalReachesTheWholeGroup) {
    Collected got;
    // The background sleep keeps stdout open: the wait returns only once it is gone too.
    process::Process child("sleep 60 & sleep 60; wait", got.options());
    // Leaves the shell time to start both sleeps, so the group holds more than the shell when the
    // signal goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(child.signalGroup(SIGTERM));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.getExitStatus(), 15);
    // If the signal reached only the shell, the background sleep would hold stdout open for about
    // 60 seconds; a bound of 30 tells the two cases apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(child.signalGroup(SIGTERM)) << "a reaped child is never signalled";
}

TEST(Process, HasEndedSeesTheEndBeforeTheReapAndAfterIt) {
    process::Process child(std::vector<std::string>{"sleep", "60"});
    EXPECT_FALSE(child.hasEnded());
    EXPECT_TRUE(child.signalGroup(SIGKILL));
    // Signal delivery is not immediate, so the end is polled for.
    EXPECT_TRUE(waitUntil([&] { return child.hasEnded(); }));
    // Until it is reaped, a dead child keeps its process id, so the signal still finds a target
    // and cannot reach a stranger.
    EXPECT_TRUE(child.signalGroup(SIGKILL)) << "hasEnded leaves the child unreaped";
    EXPECT_EQ(child.getExitStatus(), SIGKILL);
    EXPECT_TRUE(child.hasEnded());
}

TEST(Process, DescriptorsAboveStandardStreamsAreClosed) {
    const int inherited = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(inherited, 0);
    // The copy at 100 lies well above the low descriptors, so closing just the first few would not
    // be enough.
    ASSERT_EQ(::dup2(inherited, 100), 100);
    Collected got;
    process::Process child("ls /proc/self/fd", got.options(true));
    child.closeStdin();
    EXPECT_EQ(child.getExitStatus(), 0);
    ::close(inherited);
    ::close(100);
    std::istringstream lines(got.out);
    std::set<int> fds;
    for (std::string line; std::getline(lines, line);) fds.insert(std::stoi(line));
    // 0-2 plus the one ls opens for the listing itself.
    EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
    // The set is ordered, so its last element is the highest descriptor the child saw.
    EXPECT_LE(*fds.rbegin(), 3) << got.out;
}

TEST(Process, CompleteEnvironmentReplacesOurs) {
    Collected got;
    process::Options options = got.options();
    // The map is sorted by name, which is why EMPTY is expected before FOO. A variable with an
    // empty value is passed on, not dropped.
    options.environment = std::map<std::string, std::string>{{"FOO", "bar"}, {"EMPTY", ""}};
    process::Process child(std::vector<std::string>{"/usr/bin/env"}, options);
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, "EMPTY=\nFOO=bar\n");
}

TEST(Process, ArgumentVectorIsNotInterpretedByAShell) {
    Collected got;
    // printf repeats its format for each remaining argument, so the bars show where one argument
    // ends and the next begins. The space, $HOME and the backquotes arrive untouched.
    process::Process child(std::vector<std::string>{"printf", "%s|", "a b", "$HOME", "`id`;x"}, got.options());
    EXPECT_EQ(child.getExitStatus(), 0);
    EXPECT_EQ(got.out, "a b|$HOME|`id`;x|");
}

TEST(Process, UnrunnableRequestsGiveNoChild) {
    using Env = std::map<std::string, std::string>;
    // A zero byte would end a C string early, so the program would receive less than was asked
    // for. A name containing "=" would be split differently by the child: A=B with value x reads
    // as A with value B=x. Such requests are refused before anything runs, like an unknown program
    // or an empty name.
    const std::pair<std::vector<std::string>, std::optional<Env>> cases[] = {
        {{"no-such-program-vexbloom"}, std::nullopt},
        {{"/bin/sh", "-c", std::string("true\0; touch /tmp/vexbloom-zero", 32)}, std::nullopt},
        {{"/usr/bin/env"}, Env{{"A=B", "x"}}},
        {{"/usr/bin/env"}, Env{{"", "x"}}},
        {{"/usr/bin/env"}, Env{{"A", std::string("x\0y", 3)}}},
    };
    for (const auto &[argv, environment] : cases) {
        process::Options options{environment, true, nullptr, nullptr};
        process::Process child(argv, options);
        // The object stays usable without a child: id and status are -1, write() and signalGroup()
        // return false, and hasEnded() is true, so a polling caller does not wait forever.
        EXPECT_EQ(child.getId(), -1) << argv[0];
        EXPECT_EQ(child.getExitStatus(), -1);
        EXPECT_FALSE(child.write("x"));
        EXPECT_FALSE(child.signalGroup(SIGTERM));
        EXPECT_TRUE(child.hasEnded());
    }
}

TEST(ExecCommand, CollectsOutputAndExitCode) {
    const os::CommandResult result = os::execCommand("echo hi; echo oops >&2; exit 4");
    EXPECT_GT(result.pid, 0);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.stdOut, "hi\n");
    EXPECT_EQ(result.stdErr, "oops\n");
}

TEST(ExecCommand, StdinIsPassedToTheCommand) {
    os::ChildProcessOptions options;
    // The text has no final newline, and cat returns only at the end of input, so this also shows
    // that stdin is closed after the text.
    options.stdIn = "line one\nline two";
    const auto result = os::execCommand("cat", options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdOut, "line one\nline two");
}

TEST(ExecCommand, WorkingDirectoryIsQuotedLiterally) {
    const stdfs::path base = makeTempDir();
    // Names that would break naive quoting: single quotes, a command substitution, a backslash and
    // double quotes. pwd must print the same name back.
    for (const std::string name : {"it's here", "a'b'c", "$(touch pwned)", "back\\slash \"q\""}) {
        const stdfs::path dir = base / name;
        stdfs::create_directory(dir);
        os::ChildProcessOptions options;
        options.cwd = dir.string();
        const auto result = os::execCommand("pwd", options);
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.stdErr;
        EXPECT_EQ(result.stdOut, dir.string() + "\n");
    }
    // Had the substitution run, its file would appear in the test's working directory or in base,
    // depending on whether it ran before or after the directory change.
    EXPECT_FALSE(stdfs::exists("pwned"));
    EXPECT_FALSE(stdfs::exists(base / "pwned"));
    stdfs::remove_all(base);
}

TEST(ExecCommand, MissingWorkingDirectoryStopsTheCommand) {
    os::ChildProcessOptions options;
    options.cwd = "/nonexistent/vexbloom-dir";
    const auto result = os::execCommand("echo ran", options);
    // The command must not fall back to the current directory: the failure appears in the exit
    // code and on stderr, and "ran" is never printed.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.stdOut, "");
    EXPECT_NE(result.stdErr, "");
}

TEST(ExecCommand, EnvironmentIsComplete) {
    os::ChildProcessOptions options;
    options.envs = {{"FOO", "bar"}};
    const auto result = os::execCommand("env", options);
    EXPECT_EQ(result.exitCode, 0);
    // The shell exports PWD itself; nothing of ours (not even PATH) is inherited.
    EXPECT_EQ(result.stdOut, "FOO=bar\nPWD=" + stdfs::current_path().string() + "\n");
}

TEST(ExecCommand, BackgroundReturnsAtOnceAndIsReaped) {
    const stdfs::path dir = makeTempDir();
    const stdfs::path marker = dir / "marker";
    const stdfs::path go = dir / "go";
    os::ChildProcessOptions options;
    options.background = true;
    options.stdIn = "from stdin";
    // The command waits for the test's go, so returning first cannot depend on the machine's speed.
    const auto result = os::execCommand(
        "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; cat > '" + marker.string() + "'", options);
    EXPECT_GT(result.pid, 0);
    // The command is still running, so there is no exit code yet, and its output is not collected.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.stdOut, "");
    EXPECT_EQ(result.stdErr, "");
    EXPECT_FALSE(stdfs::exists(marker)) << "returned before the command ran";
    // Creates the file the command's loop is waiting for. The stdin text has to survive until
    // then, as cat starts reading only after the loop.
    std::ofstream(go).put('\n');
    // A finished but unreaped child keeps its /proc entry, so only the reap makes this path
    // vanish. By then cat has ended as well and the marker is complete.
    const std::string proc = "/proc/" + std::to_string(result.pid);
    EXPECT_TRUE(waitUntil([&] { return !stdfs::exists(proc); })) << "the finished child is reaped, not a zombie";
    std::ifstream in(marker);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "from stdin");
    stdfs::remove_all(dir);
}

TEST(SpawnProcess, HandlersGetOutputAndRequestsReachTheChild) {
    std::mutex lock;
    std::string out, err;
    os::ChildProcessOptions options;
    options.events = false;
    // The handlers refer to local variables, so the test must not return while the process can
    // still deliver output.
    options.stdOutHandler = [&](const char *b, size_t n) {
        std::lock_guard<std::mutex> g(lock);
        out.append(b, n);
    };
    options.stdErrHandler = [&](const char *b, size_t n) {
        std::lock_guard<std::mutex> g(lock);
        err.append(b, n);
    };
    const auto [id, pid] = os::spawnProcess("cat; echo bye >&2", options);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(os::updateSpawnedProcess({id, "stdIn", "hello "}));
    EXPECT_TRUE(os::updateSpawnedProcess({id, "stdIn", "world"}));
    EXPECT_FALSE(os::updateSpawnedProcess({id, "kill", ""})) << "unknown requests are refused";
    EXPECT_FALSE(os::updateSpawnedProcess({id, "StdIn", "x"})) << "names compare exactly";
    // Ends cat's input; only then does the shell go on to write "bye" to stderr.
    EXPECT_TRUE(os::updateSpawnedProcess({id, "stdInEnd", ""}));
    // Repeating stdInEnd serves as a probe: it is accepted while the entry exists and refused once
    // it is gone.
    EXPECT_TRUE(waitUntil([&] { return !os::updateSpawnedProcess({id, "stdInEnd", ""}); })) << "ended entries leave the table";
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(out, "hello world");
    EXPECT_EQ(err, "bye\n");
}

TEST(SpawnProcess, IdsCountUpAndExitInterruptsTheGroup) {
    os::ChildProcessOptions options;
    options.events = false;
    const int first = os::spawnProcess("sleep 60", options).first;
    const int second = os::spawnProcess("sleep 60", options).first;
    // Compared with the first id and not with a fixed number, because other tests in the same
    // program also use up ids.
    EXPECT_EQ(second, first + 1);
    // Give the shells time to start sleep: a SIGINT while the shell is forking can be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const int id : {first, second}) {
        EXPECT_TRUE(os::updateSpawnedProcess({id, "exit", ""}));
        // sleep would run for 60 seconds, beyond the 10 second limit of waitUntil(), so success
        // means the interrupt ended it.
        EXPECT_TRUE(waitUntil([&] { return !os::updateSpawnedProcess({id, "stdInEnd", ""}); }));
    }
    // An id whose process has ended is refused and not reused for the other entry.
    EXPECT_FALSE(os::updateSpawnedProcess({first, "exit", ""}));
}

} // namespace
