// Measures the runtime in cloud mode against the bare baseline server, both started and driven in
// the same run by this one client, its static files against nginx in each resource mode, and the
// client itself against a trivial echo server; with --only window (on a display), the runtime's
// window against a bare GTK window with a web view.
// Usage: vexbloom_bench --runtime BIN --baseline BIN --echo BIN --pack BIN --nginx BIN --work DIR
//                       [--cpus A,B,C] [--only core|static|files|callgrind]
//        vexbloom_bench --only window --runtime BIN --bare BIN --work DIR
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "ws_client.h"

// Starts each server as a child process on loopback, drives it from this process and turns
// timings, /proc figures and instruction counts into printed rows. main() fills the global options
// first, then calls sections that start servers, measure them and pass the results to report(),
// which appends to the global rows. The echo comparison and the closing summary read those rows
// back, so both have to come after the rows they use. Servers belong to objects whose destructors
// send SIGTERM and reap, so an exception ends them as it unwinds, and attempt() records it as a
// missed row.
extern char **environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// The default for `to` is evaluated at each call, so micros(t0) is the time elapsed from t0 until
// now. The steady clock keeps a change of the wall clock out of the figures.
double micros(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Command-line options by name without the dashes; an option given without a value holds "1".
// Reading an absent key with operator[] would add an empty entry, so optional ones are looked up
// with count() first.
std::map<std::string, std::string> options;

// Binding to port 0 makes the kernel choose an unused port, which getsockname() then reads back.
// The socket is closed again so that the server about to start can bind the same number; it never
// listened or connected, so it leaves no waiting state behind on the port.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Starts a program with no input and its output discarded, or its stdout sent to *output.
pid_t spawnQuiet(const std::vector<std::string> &args, int *output = nullptr) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of programs started later, which would otherwise hold
    // the write end open. The copy that dup2 puts on the child's descriptor 1 does not carry the
    // flag, so the child keeps its output.
    if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char *> argv;
    // The pointers go into the strings of `args`, which outlive the spawn call; posix_spawn wants
    // char * but does not write through them.
    for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn searches no PATH, so args[0] has to be a path to the program. Without spawn
    // attributes the child inherits the calling thread's core affinity, and the pinning of servers
    // at their start rests on that.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end, so that a read on the other end reports end of file once
    // the child is gone. The caller owns the read end now stored in *output and has to close it.
    if (output) {
        ::close(pipeFds[1]);
        *output = pipeFds[0];
    }
    return pid;
}

// A kilobyte field of /proc/PID/status (or of another file under /proc/PID), -1 when absent.
long statusKb(pid_t pid, const char *field, const char *file = "status") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(status, line);) {
        // `field` includes its colon, and one more character is skipped for the separator; stol
        // then passes over the padding and stops at the unit. "VmRSS:" on a line reading VmRSS:, a
        // tab and "5120 kB" gives 5120. A file that cannot be opened yields no lines, hence -1.
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
    }
    return -1;
}

// Resident kilobytes per mapped file (anonymous memory under its bracketed name), largest first.
void printRssByMapping(pid_t pid, size_t count) {
    std::map<std::string, long> byName;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string name;
    for (std::string line; std::getline(smaps, line);) {
        // An Rss line belongs to the mapping whose header line came before it. Adding up under the
        // name merges the several mappings (code, constants, data) that one library usually has.
        if (line.rfind("Rss:", 0) == 0) {
            byName[name] += std::stol(line.substr(4));
        } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                   line.find('-') < line.find(' ')) {
            // Only a header has a hyphen before its first space. The test of the first character
            // alone would also let in field lines such as "Anonymous:", because A is a hexadecimal
            // digit. Five columns (address range, permissions, offset, device, inode) come before
            // the name, which is read as the rest of the line since it may hold spaces.
            std::istringstream fields(line);
            std::string skip;
            for (int i = 0; i < 5; ++i) fields >> skip;
            std::getline(fields >> std::ws, name);
            if (name.empty()) name = "[anonymous]";
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto &[mapping, kb] : byName) sorted.emplace_back(kb, mapping);
    // Sorting through reverse iterators leaves the vector in descending order, largest size first.
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("  idle RSS of vexbloom by mapping:\n");
    for (size_t i = 0; i < std::min(count, sorted.size()); ++i)
        std::printf("    %6ld KiB  %s\n", sorted[i].first, sorted[i].second.c_str());
}

// A process and all its descendants (a web view's helpers, nginx's worker), parents first.
std::vector<pid_t> processTree(pid_t root) {
    // Pairs of process id and parent id, collected from one pass over /proc before the tree is
    // built.
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto &entry : stdfs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the fixed columns are counted from the last one. For "812 (nginx) S 811
        // ..." the text from commEnd + 2 is "S 811 ...", giving state S and parent 811.
        const size_t commEnd = line.rfind(')');
        // A process that ended after the directory was listed leaves an empty line here and is
        // passed over.
        if (commEnd == std::string::npos) continue;
        std::istringstream rest(line.substr(commEnd + 2));
        char state;
        pid_t parent;
        if (rest >> state >> parent) parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> tree{root};
    // The vector is both the result and the work list: children found are appended and later
    // visited as parents themselves. The index is used rather than an iterator because push_back
    // may move the elements. A root without children gives a tree of one.
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto &[pid, parent] : parents) {
            if (parent == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

// The cores this run may use, from --cpus (default: the cores the driver was started on); the
// servers measured go on the middle one, the load client's threads on the others.
std::vector<int> benchCpus() {
    // Worked out once, on the first call, and kept. main() makes that call before it pins
    // anything, so the default list holds the full set of cores; a first call after pinSelf() had
    // narrowed the thread would fix the narrow set for the whole run.
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        if (options.count("cpus")) {
            std::istringstream text(options["cpus"]);
            for (std::string cpu; std::getline(text, cpu, ',');) list.push_back(std::stoi(cpu));
            return list;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        // Process id 0 stands for the calling thread, whose affinity was inherited from whatever
        // started the driver.
        sched_getaffinity(0, sizeof set, &set);
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &set)) list.push_back(i);
        }
        return list;
    }();
    return cpus;
}

// Index size / 2: cores {0,1,2} give core 1, {0,1,2,3} give core 2, and a single core gives
// itself.
int serverCpu() { return benchCpus()[benchCpus().size() / 2]; }

// With one core the server's own core is returned, since an empty set could not be used for
// pinning; client and server then share it.
std::vector<int> clientCpus() {
    std::vector<int> cpus;
    for (const int cpu : benchCpus()) {
        if (cpu != serverCpu() || benchCpus().size() == 1) cpus.push_back(cpu);
    }
    return cpus;
}

cpu_set_t cpuSet(const std::vector<int> &cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

// Pins every thread of a process to the given cores; later threads inherit it from their creator.
void pinProcess(pid_t pid, const std::vector<int> &cpus) {
    const cpu_set_t set = cpuSet(cpus);
    // sched_setaffinity acts on a single thread id, so a process whose threads are already running
    // needs one call for each entry under its task directory.
    for (const auto &task : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        sched_setaffinity(std::stoi(task.path().filename()), sizeof set, &set);
    }
}

// Pins the calling thread only: what it spawns or starts inherits the cores.
void pinSelf(const std::vector<int> &cpus) {
    const cpu_set_t set = cpuSet(cpus);
    sched_setaffinity(0, sizeof set, &set);
}

// Runtime and Window start the same binary and differ in the configuration makeApp() writes. The
// kind also decides which replies are checked: those of the echo server are exempt from the test
// for success.
enum class Kind { Runtime, Window, Baseline, Echo };

// One running server: the runtime in cloud or window mode, the baseline or the echo server.
struct Target {
    Kind kind;
    stdfs::path appDir;
    int port = 0;
    pid_t pid = -1;
    // Taken just before the spawn, so times counted from it include loading the program.
    Clock::time_point spawnedAt;
    // Kept as it is for the baseline and the echo server; start() replaces it for the runtime with
    // the value from auth_info.json.
    std::string connectToken = "x";
    // As long as the runtime's own token, so both servers parse the same bytes.
    std::string token = std::string(48, 'a') + "." + std::string(48, 'b');

    explicit Target(Kind k) : kind(k) {}
    // The source's pid becomes -1, so its destructor finds nothing to stop. Copying the pid
    // instead would end the server as soon as the temporary or local it was moved from went away,
    // for example when it is moved into a unique_ptr.
    Target(Target &&other) noexcept
        : kind(other.kind), appDir(std::move(other.appDir)), port(other.port), pid(std::exchange(other.pid, -1)),
          spawnedAt(other.spawnedAt), connectToken(std::move(other.connectToken)), token(std::move(other.token)) {}
    // Assigning over a Target would lose the pid of the server it holds. Code that replaces one,
    // such as windowSection(), keeps it in a unique_ptr. Declaring the move constructor also rules
    // out copies, so each pid has one owner.
    Target &operator=(Target &&) = delete;
    ~Target() { stop(); }

    std::string resource() const { return "/?connectToken=" + connectToken; }

    // The message is joined as text, so `data` must already be valid JSON, and `id` and `method`
    // must need no escaping. Id "0", method "app.getProcessId" and data "{}" give
    // {"id":"0","method":"app.getProcessId","accessToken":"...","data":{}}.
    std::string request(const std::string &id, const std::string &method, const std::string &data) const {
        return R"({"id":")" + id + R"(","method":")" + method + R"(","accessToken":")" + token + R"(","data":)" + data +
               "}";
    }

    void stop() {
        // Makes a second call harmless, so a section may stop a server itself and leave the
        // destructor to run later. The wait that follows has no time limit and returns once the
        // process has exited, so whatever it writes on exit is complete by then.
        if (pid < 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// The window's page: on its load event it sets its title (which the bare web view watches) and,
// given the runtime's globals, broadcasts "pageLoaded" to every client from its own connection.
constexpr const char *loadReportPage = R"(<!doctype html>
<html><head><title>bench</title></head><body>bench
<script>
addEventListener('load', () => {
  document.title = 'loaded';
  if (typeof VX_TOKEN === 'undefined') return;
  const socket = new WebSocket(`ws://127.0.0.1:${VX_PORT}/?connectToken=${VX_TOKEN.split('.')[1]}`);
  socket.onopen = () => socket.send(JSON.stringify(
    { id: 'load', method: 'events.broadcast', accessToken: VX_TOKEN, data: { event: 'pageLoaded' } }));
});
</script></body></html>
)";

// Writes an app directory with the cloud (or window) configuration and the static files.
stdfs::path makeApp(const std::string &name, int port, bool window = false) {
    // The name selects a subdirectory of the work dir. Servers that run at the same time under
    // start() need different names, because each call rewrites the configuration and removes the
    // token file there. Port 0 is passed for directories whose server gets its port on the command
    // line, or that no server uses.
    const stdfs::path dir = stdfs::path(options["work"]) / name;
    stdfs::create_directories(dir);
    json config = {{"applicationId", "js.vexbloom.bench"},
                   {"defaultMode", "cloud"},
                   {"port", port},
                   {"enableServer", true},
                   {"enableNativeAPI", true},
                   {"exportAuthInfo", true},
                   {"tokenSecurity", "none"},
                   {"logging", {{"enabled", false}, {"writeToLogFile", false}}}};
    // loadReportPage reads VX_TOKEN and VX_PORT, which injectGlobals is there to supply. Without
    // them the script stops after setting the title, as it does in the bare view.
    if (window) {
        config["defaultMode"] = "window";
        config["documentRoot"] = "/";
        config["url"] = "/index.html";
        config["modes"] = {{"window", {{"title", "bench"}, {"width", 800}, {"height", 600}, {"injectGlobals", true}}}};
        std::ofstream(dir / "index.html") << loadReportPage;
    }
    std::ofstream(dir / "vexbloom.config.json") << config.dump();
    // The sizes of these two files are repeated by the callers that check responses, 1024 and 256
    // * 1024 bytes, so they have to change together.
    std::ofstream(dir / "f1k.bin") << std::string(1024, 'a');
    std::ofstream(dir / "f256k.bin") << std::string(256 * 1024, 'b');
    // start() takes the appearance of this file as the sign that the tokens are ready. One left by
    // an earlier server in the same directory would be read at once and give tokens that no longer
    // apply. Removing a file that is not there is no error.
    stdfs::remove(dir / ".tmp/auth_info.json");
    return dir;
}

// Spawn to the first accepted TCP connection, in microseconds.
double waitListening(int port, Clock::time_point since, double timeoutMs) {
    for (;;) {
        const int fd = bench::connectTcp(port);
        if (fd >= 0) {
            // Read before the close, so that closing the probe connection is not counted.
            const double elapsed = micros(since);
            ::close(fd);
            return elapsed;
        }
        if (micros(since) > timeoutMs * 1000) throw std::runtime_error("server did not start listening");
        // The pause between attempts limits the precision: a server may have been listening for
        // about 50 microseconds, plus the wake-up delay, before it is noticed.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Returned as the front part of a command line, to which the program and its arguments are
// appended. An empty file name gives an empty vector, and the command then runs untraced.
std::vector<std::string> valgrindPrefix(const std::string &outFile) {
    if (outFile.empty()) return {};
    return {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + outFile};
}

// Picks a port, writes the app directory, spawns the program and returns once it accepts
// connections and, for the runtime, its tokens have been read. *startMicros covers the spawn up to
// the first accepted connection only, not the wait for the tokens.
Target start(Kind kind, const std::string &name, double *startMicros = nullptr, const std::string &callgrindOut = "") {
    Target target(kind);
    target.port = freePort();
    target.appDir = makeApp(name, target.port, kind == Kind::Window);
    std::vector<std::string> args = valgrindPrefix(callgrindOut);
    if (kind == Kind::Runtime || kind == Kind::Window) {
        args.insert(args.end(), {options["runtime"], "--path=" + target.appDir.string(), "--load-dir-res"});
    } else if (kind == Kind::Baseline) {
        args.insert(args.end(), {options["baseline"], std::to_string(target.port), target.appDir.string()});
    } else {
        args.insert(args.end(), {options["echo"], std::to_string(target.port)});
    }
    target.spawnedAt = Clock::now();
    target.pid = spawnQuiet(args);
    // A program runs many times slower under callgrind, so a traced server gets 120 seconds to
    // start listening instead of 10.
    const double elapsed = waitListening(target.port, target.spawnedAt, callgrindOut.empty() ? 10000 : 120000);
    if (startMicros) *startMicros = elapsed;
    if (kind == Kind::Runtime || kind == Kind::Window) {
        const stdfs::path file = target.appDir / ".tmp/auth_info.json";
        for (;;) {
            std::ifstream in(file);
            // With exceptions turned off, a file that is missing, empty or only partly written
            // parses to a discarded value, which is no object, and the loop tries again a
            // millisecond later.
            const json info = json::parse(in, nullptr, false);
            if (info.is_object()) {
                target.connectToken = info.at("vxConnectToken").get<std::string>();
                target.token = info.at("vxToken").get<std::string>();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return target;
}

// A text search instead of a parse keeps the client's own cost low under load. It depends on the
// exact spelling without a space after the colon; a reply written any other way counts as an
// error.
bool isError(std::string_view reply) { return reply.find("\"success\":true") == std::string_view::npos; }

// Messages that are not replies, such as events, are dropped, so this cannot be used where an
// event matters; spawnToExit() and collectEvents() read the messages themselves.
std::string_view nextReply(bench::WsClient &client) {
    for (;;) {
        const std::string_view message = client.next();
        if (bench::isReply(message)) return message;
    }
}

// One call and its reply; throws when the reply is an error.
std::string call(bench::WsClient &client, const Target &target, const std::string &method, const std::string &data) {
    // The id can be the same each time because one call is outstanding at once, so the next reply
    // is the one to this request.
    client.send(target.request("0", method, data));
    const std::string reply(nextReply(client));
    if (target.kind != Kind::Echo && isError(reply))
        throw std::runtime_error(method + " failed: " + reply.substr(0, 300));
    return reply;
}

struct Percentiles {
    double p50, p99;
};

// Takes a copy because it sorts. The values are picked by index without interpolation: 20000 times
// give entries 10000 and 19800, 15 times give entry 7 (the median) and entry 14 (the largest). The
// list must not be empty.
Percentiles percentiles(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

Percentiles sequential(const Target &target, const std::string &method, const std::string &data, int calls) {
    bench::WsClient client(target.port, target.resource());
    // A tenth as many calls go first, untimed, to warm up both sides: 2000 for 20000. They go
    // through call(), so a method that fails throws here before anything is timed.
    for (int i = 0; i < calls / 10; ++i) call(client, target, method, data);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        // Built before the clock is read, so the time covers sending, the server's work and
        // receiving, but not the joining of the request text.
        const std::string request = target.request(std::to_string(i), method, data);
        const auto t0 = Clock::now();
        client.send(request);
        nextReply(client);
        times.push_back(micros(t0));
    }
    return percentiles(std::move(times));
}

// Replies per second over `connections` connections that each keep `inFlight` calls outstanding.
double throughput(const Target &target, const std::string &method, int connections, int inFlight, double seconds) {
    std::vector<std::unique_ptr<bench::WsClient>> clients;
    for (int i = 0; i < connections; ++i)
        clients.push_back(std::make_unique<bench::WsClient>(target.port, target.resource()));
    std::atomic<long> replies{0};
    std::atomic<long> errors{0};
    // The clock starts after all connections are open, so the handshakes stay out of the rate.
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    std::vector<std::thread> threads;
    for (auto &client : clients) {
        threads.emplace_back([&, c = client.get()] {
            long sent = 0, received = 0, failed = 0;
            std::string frames;
            // The first batch fills the window: all frames go into one buffer and out in one
            // write. From then on each reply is answered with one new request, which holds the
            // number outstanding at `inFlight`.
            for (int i = 0; i < inFlight; ++i)
                bench::appendFrame(frames, target.request(std::to_string(sent++), method, "{}"));
            c->sendRaw(frames);
            bool stopping = false;
            // Runs until every request sent has its reply, past the deadline too, so that errors
            // in the last replies are still counted.
            while (received < sent) {
                frames.clear();
                // Takes whatever has already been received before writing, so the new requests for
                // a whole batch of replies leave in one write. `continue` in a do-while goes to
                // the condition, so a message that is not a reply does not cause a blocking read
                // when the buffer is empty.
                do {
                    const std::string_view message = c->next();
                    if (!bench::isReply(message)) continue;
                    ++received;
                    if (target.kind != Kind::Echo && isError(message)) ++failed;
                    if (!stopping) bench::appendFrame(frames, target.request(std::to_string(sent++), method, "{}"));
                } while (c->buffered());
                // The thread's count is added once, at the first check after the deadline. Replies
                // that arrive while the rest is drained are left out of the rate. The requests
                // queued in this same pass are still sent below and waited for.
                if (!stopping && Clock::now() >= end) {
                    stopping = true;
                    replies += received;
                }
                if (!frames.empty()) c->sendRaw(frames);
            }
            errors += failed;
        });
    }
    for (auto &thread : threads) thread.join();
    if (errors > 0) throw std::runtime_error("error replies under load: " + std::to_string(errors.load()));
    return static_cast<double>(replies) / seconds;
}

// Requests per second of GET path on fresh connections (the server closes each one).
double httpRate(int port, const std::string &path, size_t bodyBytes, int connections, double seconds) {
    std::atomic<long> done{0};
    std::atomic<long> bad{0};
    // The deadline is checked between requests, so one that is under way when it passes is
    // finished and counted.
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            std::string buffer(1 << 18, '\0');
            while (Clock::now() < end) {
                const int fd = bench::connectTcp(port);
                if (fd < 0) {
                    ++bad;
                    continue;
                }
                bench::writeAll(fd, request);
                size_t total = 0;
                bool ok = false;
                ssize_t n;
                while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
                    // The status is judged from the first read, which holds the status line; later
                    // reads only add to the size.
                    if (total == 0) ok = buffer.compare(0, 12, "HTTP/1.1 200") == 0;
                    total += static_cast<size_t>(n);
                }
                ::close(fd);
                // `total` includes the response's headers, so a complete answer is strictly larger
                // than its body. For the 1 KiB file, 1024 bytes or fewer in all means that
                // something was cut off.
                if (ok && total > bodyBytes) ++done;
                else ++bad;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    // Up to one failure per hundred good requests is accepted. The division is between integers:
    // 1000 good requests allow 10 failures, and fewer than 100 allow none.
    if (bad > done / 100) throw std::runtime_error("failed HTTP requests: " + std::to_string(bad.load()));
    return static_cast<double>(done) / seconds;
}

// ---------------------------------------------------------------------------------------------
// Report

struct Row {
    std::string name;
    double runtime;
    // The figure in the second column, whatever the section compares with: the baseline server,
    // nginx, memcpy, the bare view or another method of the runtime.
    double baseline;
    std::string unit;
    std::string target; // e.g. "<= 1.25x", "< 15 ms"
    // True for a row without a target as well, so the closing summary lists only rows that had a
    // target or failed.
    bool met;
};

// Filled by report() and reportFailure(), which are called from the main thread and not from load
// threads or traced sessions, so it needs no lock.
std::vector<Row> rows;

void section(const std::string &title) { std::printf("\n== %s\n", title.c_str()); }

void printRow(const Row &row) {
    // A second column of 0, as in the row of a failed measurement, prints as 0.00x instead of a
    // division by zero.
    const double ratio = row.baseline != 0 ? row.runtime / row.baseline : 0;
    std::printf("%-44s %12.1f %12.1f %-8s %6.2fx  %s\n", row.name.c_str(), row.runtime, row.baseline, row.unit.c_str(),
                ratio, row.target.empty() ? "" : ((row.met ? "met    " : "MISSED ") + row.target).c_str());
    // Shows each row as soon as it is measured even when the output goes to a pipe or a file,
    // where it would otherwise sit in the buffer during long sections.
    std::fflush(stdout);
}

// Adds a row; a ratio target compares runtime/baseline, an absolute one the runtime figure.
void report(const std::string &name, double runtime, double baseline, const std::string &unit,
            const std::string &target = "", std::function<bool(double runtime, double ratio)> met = nullptr) {
    // `met` receives the plain quotient, without printRow()'s guard against 0. Where the second
    // figure may be 0, the target has to look at the first argument alone, as the one for RSS
    // growth does.
    rows.push_back({name, runtime, baseline, unit, target, met ? met(runtime, runtime / baseline) : true});
    printRow(rows.back());
}

// A measurement that could not be taken: printed, and counted among the missed targets.
void reportFailure(const std::string &name, const std::string &why) {
    rows.push_back({name, 0, 0, "", "completes (failed: " + why + ")", false});
    printRow(rows.back());
}

// Runs one measurement; a failure is reported under `name` and the run goes on.
void attempt(const std::string &name, const std::function<void()> &measure) {
    // Rows reported before the exception stay in the list. Calls may be nested: an attempt()
    // inside a section loses only its own rows, while one that reaches main() gives up the rest of
    // that section.
    try {
        measure();
    } catch (const std::exception &e) {
        reportFailure(name, e.what());
    }
}

void header(const char *baselineName = "baseline") {
    std::printf("%-44s %12s %12s %-8s %7s  %s\n", "measure", "vexbloom", baselineName, "unit", "ratio", "target");
}

// ---------------------------------------------------------------------------------------------
// Static files against nginx: one large file in each resource mode, a small one kept alive

constexpr double loadSeconds = 2.0;
// 104857600 bytes. staticApp() writes the file in blocks of 1 MiB, so this has to stay a whole
// number of them; the row names say "100 MiB" in their own text and would need the same change.
constexpr size_t bigFileBytes = size_t{100} << 20;
constexpr int bigRounds = 15;

// A started program, ended with SIGTERM and reaped when it goes out of scope.
struct Child {
    pid_t pid = -1;

    // The pid must come from a spawn that succeeded, since the destructor signals it without a
    // test. spawnQuiet() throws when the start fails, so it does not hand out -1, which kill()
    // would take to mean every process it may signal.
    explicit Child(pid_t started) : pid(started) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// Runs a program to its end; false unless it exits with 0.
bool runToEnd(const std::vector<std::string> &args) {
    int status = 0;
    ::waitpid(spawnQuiet(args), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// nginx with one worker, sendfile and keep-alive, on a private configuration and port.
struct Nginx {
    // Has to stay declared before `master`: members are initialised in the order of their
    // declaration, and start(), which produces the master, writes this port into the
    // configuration.
    int port = 0;

    // Under `prefix` (valgrind) when given; `name` keeps the configuration apart from other instances.
    explicit Nginx(const stdfs::path &root, const std::string &name = "nginx",
                   const std::vector<std::string> &prefix = {})
        : port(freePort()), master(start(root, name, prefix)) {
        waitListening(port, Clock::now(), prefix.empty() ? 10000 : 120000);
        const auto since = Clock::now();
        // The listening socket belongs to the master and accepts connections before the worker
        // exists, so a successful connect is not enough. The loop waits for a second process in
        // the tree, since worker() would otherwise return the master and the wrong process would
        // be pinned and measured.
        while (prefix.empty() && processTree(master.pid).size() < 2) {
            if (micros(since) > 120e6) throw std::runtime_error("nginx started no worker; see its error.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pinProcess(worker(), {serverCpu()});
    }

    // Traced, the master serves by itself: its worker would be killed before callgrind wrote its counts.
    pid_t worker() const {
        // The root comes first in the tree, and with worker_processes 1 the entry after it is the
        // worker.
        const std::vector<pid_t> tree = processTree(master.pid);
        return tree.size() > 1 ? tree[1] : tree[0];
    }

private:
    Child master;

    pid_t start(const stdfs::path &root, const std::string &name, std::vector<std::string> args) const {
        const stdfs::path dir = stdfs::path(options["work"]) / name;
        stdfs::create_directories(dir);
        std::ofstream(dir / "nginx.conf") << config(dir, root);
        // Has to be read before the insert below, after which `args` is never empty.
        const bool traced = !args.empty();
        args.insert(args.end(), {options["nginx"], "-p", dir.string() + "/", "-c", (dir / "nginx.conf").string(), "-e",
                                 (dir / "error.log").string()});
        if (traced) args.insert(args.end(), {"-g", "master_process off;"});
        return spawnQuiet(args);
    }

    std::string config(const stdfs::path &dir, const stdfs::path &root) const {
        std::ostringstream text;
        // "daemon off" keeps the master as the process that was spawned; otherwise it would fork
        // away and the pid held here would be of no use for signals or for the process tree. The
        // high keepalive_requests stops nginx from closing a connection in the middle of a load
        // run.
        text << "worker_processes 1;\ndaemon off;\npid " << (dir / "nginx.pid").string() << ";\nerror_log "
             << (dir / "error.log").string() << " warn;\nevents { worker_connections 1024; }\nhttp {\n"
             << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
             << "  keepalive_timeout 65;\n  keepalive_requests 1000000;\n  default_type application/octet-stream;\n";
        // nginx creates these directories at start. Its built-in locations may not be writable for
        // the user running the benchmark, so they are placed in the instance's own directory.
        for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            text << "  " << temp << "_temp_path " << (dir / temp).string() << ";\n";
        }
        text << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string() << ";\n  }\n}\n";
        return text.str();
    }
};

// CPU time a process (all its threads) has used, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the command name come the state and ten more columns, eleven to skip, and then user
    // and system time in clock ticks. At 100 ticks per second, 150 user and 50 system ticks make 2
    // seconds.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Restarts a process's peak RSS at its current RSS, so VmHWM shows the peak of what follows.
void resetPeakRss(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct Transfer {
    double mbPerSecond = 0;
    double rssGrowthMiB = 0;
};

// One GET of the large file on a fresh connection, with the growth of the server's peak RSS.
Transfer bigGet(int port, pid_t server) {
    // The order matters: the reset brings the peak down to the present RSS, `before` reads that,
    // and the peak read after the transfer then differs by what this request added. Memory used to
    // accept the connection is included, as it is opened after the reset.
    resetPeakRss(server);
    const long before = statusKb(server, "VmHWM:");
    bench::HttpConnection connection(port);
    // Read after the connection object is made, so setting it up does not lower the throughput.
    const auto t0 = Clock::now();
    const bench::HttpResponse response = connection.get("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const double seconds = micros(t0) / 1e6;
    // A short or failed answer must not count as a fast one, so it throws instead of returning a
    // rate.
    if (response.status != 200 || response.bodyBytes != bigFileBytes) {
        throw std::runtime_error("GET /big.bin answered " + std::to_string(response.status) + " with " +
                                 std::to_string(response.bodyBytes) + " bytes");
    }
    // Speed is in units of 10^6 bytes and memory in units of 2^20: 104857600 bytes in 0.05 s are
    // 2097.2 MB/s, and a peak that is 2048 kB higher is 2 MiB.
    return {static_cast<double>(bigFileBytes) / seconds / 1e6, (statusKb(server, "VmHWM:") - before) / 1024.0};
}

// What `measure` returns; its failure names the server it measured.
template <typename F> auto labelled(const std::string &server, F measure) {
    try {
        return measure();
    } catch (const std::exception &e) {
        throw std::runtime_error(server + ": " + e.what());
    }
}

// Best throughput and largest RSS growth of each server, their rounds alternating.
std::pair<Transfer, Transfer> bigGets(const Target &runtime, const Nginx &nginx) {
    Transfer mine, theirs;
    for (int i = 0; i < bigRounds; ++i) {
        const Transfer a = labelled("vexbloom", [&] { return bigGet(runtime.port, runtime.pid); });
        const Transfer b = labelled("nginx", [&] { return bigGet(nginx.port, nginx.worker()); });
        // The two maxima are taken separately, so the best speed and the largest growth may come
        // from different rounds.
        mine = {std::max(mine.mbPerSecond, a.mbPerSecond), std::max(mine.rssGrowthMiB, a.rssGrowthMiB)};
        theirs = {std::max(theirs.mbPerSecond, b.mbPerSecond), std::max(theirs.rssGrowthMiB, b.rssGrowthMiB)};
    }
    return {mine, theirs};
}

struct HttpLoad {
    double rate = 0;
    long requests = 0;
    // Connections opened over the run; requests divided by it shows how long the server kept each
    // one.
    long opened = 0;
};

// Requests per second of GET path over `connections` connections, each kept while the server keeps it.
HttpLoad keepAliveRate(int port, const std::string &path, size_t bodyBytes, int connections, double seconds) {
    std::atomic<long> done{0}, bad{0}, opened{0};
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            // Keeps the load threads off the server's core as long as there is another one, so
            // they do not take time from the server being measured.
            pinSelf(clientCpus());
            auto connection = std::make_unique<bench::HttpConnection>(port);
            while (Clock::now() < end) {
                try {
                    const bench::HttpResponse response = connection->get(request);
                    // The conditional picks one of the two counters, and the increment applies to
                    // the one picked. Here the body size is known without the headers, so it has
                    // to match exactly.
                    ++(response.status == 200 && response.bodyBytes == bodyBytes ? done : bad);
                } catch (const std::exception &) {
                    ++bad;
                    // The old object's count is added before it is replaced, as it would be lost
                    // with it; the one still in use at the end is added after the loop.
                    opened += connection->opened;
                    connection = std::make_unique<bench::HttpConnection>(port);
                }
            }
            opened += connection->opened;
        });
    }
    for (auto &thread : threads) thread.join();
    if (bad > done / 100) throw std::runtime_error("failed HTTP requests: " + std::to_string(bad.load()));
    return {static_cast<double>(done) / seconds, done + bad, opened};
}

// The runtime on a fixed port in one resource mode, under `prefix` (valgrind) when given; ready
// once it accepts connections.
Target serve(const std::vector<std::string> &args, int port, std::vector<std::string> prefix = {}) {
    Target target(Kind::Runtime);
    target.port = port;
    // Read before the command is appended, because `prefix` is not empty from then on.
    const bool traced = !prefix.empty();
    prefix.insert(prefix.end(), args.begin(), args.end());
    // The port comes from the command line because one app directory, whose configuration says
    // port 0, is served on a different port each time. No tokens are read here, so the result
    // serves for plain HTTP requests and not for calls.
    prefix.push_back("--port=" + std::to_string(port));
    target.spawnedAt = Clock::now();
    target.pid = spawnQuiet(prefix);
    waitListening(port, target.spawnedAt, traced ? 120000 : 10000);
    pinProcess(target.pid, {serverCpu()});
    return target;
}

void pack(std::vector<std::string> args) {
    args.insert(args.begin(), options["pack"]);
    // The message names the last argument, so callers put the file being produced there.
    if (!runToEnd(args)) throw std::runtime_error("vexbloom-pack failed for " + args.back());
}

// nginx's worker runs as another user when started by root: it may pass through the work dir
// (not list it) and read the served one.
void openToOthers(const stdfs::path &dir) {
    using stdfs::perms;
    stdfs::permissions(options["work"], perms::owner_all | perms::group_exec | perms::others_exec);
    stdfs::permissions(dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                perms::others_exec);
}

// The served directory: the cloud app with the large and the small file, readable by nginx's worker.
stdfs::path staticApp() {
    const stdfs::path dir = makeApp("static", 0);
    std::string mib(1 << 20, '\0');
    for (size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<char>('a' + i % 26);
    std::ofstream big(dir / "big.bin");
    for (size_t i = 0; i < bigFileBytes / mib.size(); ++i) big << mib;
    big.close();
    openToOthers(dir);
    return dir;
}

void staticSection() {
    section("Static files against nginx (1 worker, sendfile, keep-alive); each server on core " +
            std::to_string(serverCpu()));
    const stdfs::path app = staticApp();
    // Lives until the section ends and serves the same directory as the runtime. Both are pinned
    // to the same core, so only one of them is put under load at a time.
    Nginx nginx(app);
    const stdfs::path work = options["work"];
    stdfs::create_directories(work / "static-bundle");
    stdfs::create_directories(work / "static-embedded");
    // The same app is measured in three forms: as a plain directory, as a bundle next to its own
    // path, and packed into a copy of the runtime. Both target directories have to exist before
    // the packing starts.
    pack({"--app", app.string(), "--bundle", (work / "static-bundle/resources.vex").string()});
    const std::string packed = (work / "static-embedded/vexbloom").string();
    pack({"--app", app.string(), "--runtime", options["runtime"], "--output", packed});
    const std::vector<std::pair<std::string, std::vector<std::string>>> modes = {
        {"directory", {options["runtime"], "--path=" + app.string(), "--load-dir-res"}},
        {"resources.vex", {options["runtime"], "--path=" + (work / "static-bundle").string()}},
        {"embedded", {packed, "--path=" + (work / "static-embedded").string()}},
    };

    std::printf("GET of %zu MiB on a fresh connection: best of %d alternating rounds; growth of the server's VmHWM\n",
                bigFileBytes >> 20, bigRounds);
    header("nginx");
    for (const auto &[mode, args] : modes) {
        // The names from a structured binding are captured again by initialisers, as C++17 does
        // not let a lambda capture them directly.
        attempt("GET 100 MiB, " + mode, [&, &mode = mode, &args = args] {
            // Local to this lambda, so the server of one mode has exited before the next mode's
            // server starts.
            const Target runtime = serve(args, freePort());
            const auto [mine, theirs] = bigGets(runtime, nginx);
            report("GET 100 MiB, " + mode, mine.mbPerSecond, theirs.mbPerSecond, "MB/s", ">= 0.7x",
                   [](double, double ratio) { return ratio >= 0.7; });
            report("GET 100 MiB RSS growth, " + mode, mine.rssGrowthMiB, theirs.rssGrowthMiB, "MiB", "<= 8 MiB",
                   [](double growth, double) { return growth <= 8; });
        });
    }

    std::printf("\nGET of 1 KiB, %g s each; a connection is kept while the server keeps it\n", loadSeconds);
    header("nginx");
    const Target runtime = serve(modes.front().second, freePort());
    // How busy each server's core was tells whether the client or the server set the pace.
    const auto busy = [](pid_t pid, const std::function<HttpLoad()> &load) {
        // CPU time used during the load as a share of one core: 1.5 s used over a 2 s load is 75.
        // A value near 100 says the server was the limit, a low one that the client was.
        const double before = cpuSeconds(pid);
        HttpLoad result = load();
        return std::pair{result, 100 * (cpuSeconds(pid) - before) / loadSeconds};
    };
    for (const int connections : {1, 16}) {
        const std::string name =
            "GET 1 KiB, " + std::to_string(connections) + " connection" + (connections > 1 ? "s" : "");
        attempt(name, [&] {
            const auto [mine, mineBusy] = labelled("vexbloom", [&] {
                return busy(runtime.pid,
                            [&] { return keepAliveRate(runtime.port, "/f1k.bin", 1024, connections, loadSeconds); });
            });
            const auto [theirs, theirBusy] = labelled("nginx", [&] {
                return busy(nginx.worker(),
                            [&] { return keepAliveRate(nginx.port, "/f1k.bin", 1024, connections, loadSeconds); });
            });
            report(name, mine.rate, theirs.rate, "req/s", ">= 0.7x", [](double, double ratio) { return ratio >= 0.7; });
            // The lower bound of 1 avoids a division by zero when no connection was counted.
            report("  requests per connection", static_cast<double>(mine.requests) / std::max(1L, mine.opened),
                   static_cast<double>(theirs.requests) / std::max(1L, theirs.opened), "");
            report("  server CPU", mineBusy, theirBusy, "% core");
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Callgrind: instructions per sequential call, as the difference of two runs that differ only in
// their number of calls, so start-up, connection and shutdown cancel out.

constexpr int callgrindFew = 500;
// The per-call cost is the count of this run less that of the short one, divided by 2000. The
// section's title spells out 500 and 2500 and has to follow a change here.
constexpr int callgrindMany = 2500;

// The session that writes a file and the code that reads it both build the name here. Kind, method
// and number of calls are all part of it, so sessions running side by side do not overwrite each
// other's output.
std::string callgrindFile(Kind kind, const std::string &method, int calls) {
    return options["work"] + "/callgrind." + (kind == Kind::Runtime ? "runtime" : "baseline") + "." + method + "." +
           std::to_string(calls) + ".out";
}

void callgrindSession(Kind kind, const std::string &method, const std::string &data, int calls) {
    // Gives each session an app directory of its own, because several run at once and each start()
    // rewrites the configuration and removes the token file.
    const std::string name =
        "cg-" + std::string(kind == Kind::Runtime ? "rt-" : "bl-") + method + "-" + std::to_string(calls);
    Target target = start(kind, name, nullptr, callgrindFile(kind, method, calls));
    {
        // The block closes the connection before the pause and the stop, so the shutdown is the
        // same in the long and the short run.
        bench::WsClient client(target.port, target.resource());
        // storage.getData needs a stored value to find. This one extra call occurs in both runs
        // and drops out of their difference.
        if (method == "storage.getData")
            call(client, target, "storage.setData", R"({"key":"bench","data":"a stored value"})");
        for (int i = 0; i < calls; ++i) call(client, target, method, data);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Returns once the process has ended, which is when callgrind has written its counts; the file
    // may be read only after the session.
    target.stop();
}

double totalInstructions(const std::string &file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Takes the first number on the first line of either kind: "totals: 123456" gives 123456.
        // A trace that was cut short has neither line and ends in the exception below.
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1));
    }
    throw std::runtime_error("no totals in " + file);
}

// Instructions per function as callgrind_annotate reports them, inclusive or self.
std::map<std::string, double> functionCosts(const std::string &file, bool inclusive) {
    std::map<std::string, double> costs;
    // A threshold of 100 lists every function instead of only the costliest, so one that is cheap
    // in the short run can still be found when the two runs are subtracted.
    const std::string command =
        "callgrind_annotate --inclusive=" + std::string(inclusive ? "yes" : "no") + " --threshold=100 " + file;
    FILE *pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    char line[8192];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        std::string digits;
        size_t i = text.find_first_not_of(' ');
        if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[i]))) continue;
        for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','); ++i) {
            if (text[i] != ',') digits += text[i];
        }
        if (i < text.size() && text.compare(i, 2, " (") == 0) i = text.find(')', i) + 1;
        const size_t name = text.find_first_not_of(' ', i);
        if (name == std::string::npos || digits.empty()) continue;
        std::string function = text.substr(name);
        while (!function.empty() && (function.back() == '\n' || function.back() == ' ')) function.pop_back();
        if (const size_t object = function.rfind(" ["); object != std::string::npos) function.erase(object);
        if (function == "PROGRAM TOTALS") continue;
        // Added rather than assigned, because names that differed only in their object file are
        // the same after the cut.
        costs[function] += std::stod(digits);
    }
    if (pipe) ::pclose(pipe);
    return costs;
}

// "???:ns::f<long template>(args) const" reads as "ns::f<>()".
std::string shortName(const std::string &function) {
    std::string out;
    // Depths of nesting in template arguments and in parentheses. Text is copied while both are 0,
    // and of a bracketed part only the outermost pair of brackets is kept. A trailing const lies
    // outside both and is copied too.
    int angle = 0, paren = 0;
    for (size_t i = function.compare(0, 4, "???:") == 0 ? 4 : 0; i < function.size(); ++i) {
        const char c = function[i];
        if (c == '<' && paren == 0 && function.compare(i, 2, "<<") != 0) angle++;
        if (c == '(' && angle == 0) paren++;
        if ((angle == 0 && paren == 0) ||
            ((c == '<' && angle == 1 && paren == 0) || (c == '(' && paren == 1 && angle == 0)))
            out += c;
        if (c == '>' && angle > 0 && paren == 0) {
            if (--angle == 0) out += c;
        }
        if (c == ')' && paren > 0 && angle == 0) {
            if (--paren == 0) out += c;
        }
    }
    // Names over 110 characters are cut to 107 and given three dots, so the result has at most
    // 110.
    return out.size() > 110 ? out.substr(0, 107) + "..." : out;
}

// Per-call cost of each function: its cost in the long run less its cost in the short one.
void printTopFunctions(Kind kind, const std::string &method, double perCall, bool inclusive, size_t count) {
    const auto few = functionCosts(callgrindFile(kind, method, callgrindFew), inclusive);
    const auto many = functionCosts(callgrindFile(kind, method, callgrindMany), inclusive);
    std::vector<std::pair<double, std::string>> top;
    for (const auto &[function, cost] : many) {
        const auto before = few.find(function);
        // A function absent from the short run counts as 0 there. With 3,000,000 instructions in
        // the long run and 1,000,000 in the short one, the result is 1000 per call. For a call of
        // 10000 instructions the filter below then keeps costs above 100 and, in the inclusive
        // list, below 8000.
        const double delta = (cost - (before == few.end() ? 0 : before->second)) / (callgrindMany - callgrindFew);
        // The event loop and websocketpp's read path enclose everything; below 80 % starts the detail.
        if (delta > perCall * 0.01 && (!inclusive || delta < perCall * 0.8)) top.emplace_back(delta, function);
    }
    std::sort(top.rbegin(), top.rend());
    std::printf("  %s per %s call, %s:\n",
                inclusive ? "inclusive instructions (below the event loop)" : "self instructions", method.c_str(),
                kind == Kind::Runtime ? "vexbloom" : "baseline");
    for (size_t i = 0; i < std::min(count, top.size()); ++i) {
        std::printf("    %8.0f  %5.1f%%  %s\n", top[i].first, 100 * top[i].first / perCall,
                    shortName(top[i].second).c_str());
    }
}

// Traced sessions run side by side, one thread each; all are joined before anything is thrown.
class Sessions {
public:
    Sessions() = default;
    Sessions(const Sessions &) = delete;
    Sessions &operator=(const Sessions &) = delete;
    // The threads use this object and whatever their sessions captured by reference, so they have
    // to end first. Variables captured that way must be declared before the Sessions object, as
    // they then outlive it even when an exception unwinds.
    ~Sessions() { joinAll(); }

    void add(std::function<void()> session) {
        threads.emplace_back([this, session = std::move(session)] {
            // An exception that left the thread's function would end the whole program, so its
            // text is stored for join() to throw on the calling thread.
            try {
                session();
            } catch (const std::exception &e) {
                const std::lock_guard<std::mutex> lock(mutex);
                failures.emplace_back(e.what());
            }
        });
    }

    // Waits for every session; throws the first failure.
    void join() {
        joinAll();
        // Read without the lock, as no session thread is left at this point.
        if (!failures.empty()) throw std::runtime_error("traced session failed: " + failures.front());
    }

private:
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::string> failures;

    void joinAll() {
        for (auto &thread : threads) {
            // joinAll() runs a second time from the destructor after join(), when the threads are
            // no longer joinable.
            if (thread.joinable()) thread.join();
        }
    }
};

constexpr int fileCalls = 8;
constexpr size_t fileCallBytes = size_t{1} << 20;

// Total instructions of the driver itself copying 1 MiB `copies` times under callgrind.
double memcpyInstructions(int copies) {
    const std::string out = options["work"] + "/callgrind.memcpy." + std::to_string(copies) + ".out";
    std::vector<std::string> args = valgrindPrefix(out);
    // The link is resolved here, in the driver; inside the traced run /proc/self/exe would name
    // valgrind. main() handles --memcpy-probe before it checks for the required options, so
    // nothing else has to be passed.
    args.insert(args.end(), {stdfs::read_symlink("/proc/self/exe").string(), "--memcpy-probe", std::to_string(copies)});
    if (!runToEnd(args)) throw std::runtime_error("the memcpy probe failed under callgrind");
    return totalInstructions(out);
}

int memcpyProbe(int copies) {
    std::vector<char> from(fileCallBytes, 'a'), to(fileCallBytes);
    for (int i = 0; i < copies; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        // Tells the compiler that the copied bytes may be read, so it can neither drop the copies
        // nor fold them into one.
        asm volatile("" : : "r"(to.data()) : "memory");
    }
    // `to` starts out as zeros, so an 'a' in its middle shows that copying took place. The run
    // with no copies skips the test and exits with 0, since it serves as the amount to subtract.
    return copies > 0 && to[fileCallBytes / 2] != 'a' ? 1 : 0;
}

struct FileCosts {
    double read = 0, write = 0, memcpy = 0; // instructions per byte
};

// The runtime's whole-process instructions per byte of a 1 MiB readFile and writeFile, each run
// less an idle run (same start, connection and shutdown, no calls), and of memcpy the same way.
FileCosts fileInstructions() {
    const stdfs::path dir = stdfs::path(options["work"]) / "cg-files";
    stdfs::create_directories(dir);
    const std::string content(fileCallBytes, 'x');
    std::ofstream(dir / "one-mib") << content;
    const std::string read = json{{"path", (dir / "one-mib").string()}}.dump();
    const std::string write = json{{"path", (dir / "written").string()}, {"data", content}}.dump();
    Sessions sessions;
    // With 0 calls the method is never sent; "idle" only names the output file and the app
    // directory. The run holds the start, the connection and the shutdown, which are subtracted
    // from the two others.
    sessions.add([] { callgrindSession(Kind::Runtime, "idle", "{}", 0); });
    sessions.add([&read] { callgrindSession(Kind::Runtime, "filesystem.readFile", read, fileCalls); });
    sessions.add([&write] { callgrindSession(Kind::Runtime, "filesystem.writeFile", write, fileCalls); });
    FileCosts costs;
    // Measured on this thread while the sessions run. The difference is divided by the 8 copies
    // and by their size: 83886080 more instructions make 10 per byte.
    costs.memcpy = (memcpyInstructions(fileCalls) - memcpyInstructions(0)) / fileCalls / fileCallBytes;
    // Has to come before the totals are read, because the files are complete only when the
    // sessions have ended.
    sessions.join();
    const double idle = totalInstructions(callgrindFile(Kind::Runtime, "idle", 0));
    const auto perByte = [&](const std::string &method) {
        return (totalInstructions(callgrindFile(Kind::Runtime, method, fileCalls)) - idle) / fileCalls / fileCallBytes;
    };
    costs.read = perByte("filesystem.readFile");
    costs.write = perByte("filesystem.writeFile");
    return costs;
}

constexpr int getsFew = 200;
constexpr int getsMany = 1000;

// Total instructions of every process (nginx's master and worker) whose output starts with `prefix`.
double processesTotal(const std::string &prefix) {
    double total = 0;
    for (const auto &entry : stdfs::directory_iterator(options["work"])) {
        if (entry.path().string().rfind(prefix, 0) == 0) total += totalInstructions(entry.path().string());
    }
    return total;
}

// The final dot closes the number, so the prefix for 200 requests cannot match the files of a
// longer number that begins with the same digits. The process id follows it.
std::string getsOutput(bool nginx, int requests) {
    return options["work"] + "/callgrind.get." + (nginx ? "nginx." : "runtime.") + std::to_string(requests) + ".";
}

// `requests` sequential GETs of 1 KiB from one server under callgrind, the connection kept while it may be.
void getSession(bool nginx, const stdfs::path &app, int requests) {
    // valgrind replaces %p by the process id, so each traced process writes a file of its own and
    // processesTotal() adds them up.
    const std::vector<std::string> prefix = valgrindPrefix(getsOutput(nginx, requests) + "%p.out");
    const auto run = [requests](int port) {
        bench::HttpConnection connection(port);
        for (int i = 0; i < requests; ++i) {
            if (connection.get("GET /f1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status != 200) {
                throw std::runtime_error("GET /f1k.bin failed under callgrind");
            }
        }
    };
    if (nginx) {
        // The count in the name keeps the configurations of the two nginx instances apart while
        // they run side by side. The server goes out of scope on return and is waited for, so its
        // trace is complete when the session ends.
        const Nginx server(app, "cg-nginx-" + std::to_string(requests), prefix);
        run(server.port);
        return;
    }
    const Target server = serve({options["runtime"], "--path=" + app.string(), "--load-dir-res"}, freePort(), prefix);
    run(server.port);
}

// Instructions per GET of 1 KiB, the runtime's and nginx's, as differences of two runs.
std::pair<double, double> getInstructions() {
    const stdfs::path app = makeApp("cg-static", 0);
    openToOthers(app);
    Sessions sessions;
    // Four sessions, two servers times two lengths, share the one app directory and request only a
    // file written before they start.
    for (const bool nginx : {false, true}) {
        for (const int requests : {getsFew, getsMany})
            sessions.add([&app, nginx, requests] { getSession(nginx, app, requests); });
    }
    sessions.join();
    const auto perGet = [](bool nginx) {
        // Divides by the 800 requests the two runs differ in, which leaves out start-up,
        // connecting and shutdown.
        return (processesTotal(getsOutput(nginx, getsMany)) - processesTotal(getsOutput(nginx, getsFew))) /
               (getsMany - getsFew);
    };
    return {perGet(false), perGet(true)};
}

void callgrindSection() {
    section("Instructions per sequential call (valgrind --tool=callgrind, difference of 500- and 2500-call runs)");
    const std::vector<std::pair<std::string, std::string>> methods = {{"app.getProcessId", "{}"},
                                                                      {"storage.getData", R"({"key":"bench"})"}};
    // Eight sessions (two methods, two servers, two lengths) start here and go on while the next
    // two functions run their own. Running them together is acceptable because instructions are
    // counted, not time; nothing may be read from their files before join().
    Sessions sessions;
    for (const auto &[method, data] : methods) {
        for (const Kind kind : {Kind::Runtime, Kind::Baseline}) {
            for (const int calls : {callgrindFew, callgrindMany}) {
                sessions.add(
                    [kind, method = method, data = data, calls] { callgrindSession(kind, method, data, calls); });
            }
        }
    }
    const FileCosts files = fileInstructions();
    const auto [runtimeGet, nginxGet] = getInstructions();
    sessions.join();
    header();
    // Kept for the function lists at the end, which give each function's share of the call.
    std::map<std::string, std::pair<double, double>> perCall;
    for (const auto &[method, data] : methods) {
        const auto count = [&, m = method](Kind kind) {
            return (totalInstructions(callgrindFile(kind, m, callgrindMany)) -
                    totalInstructions(callgrindFile(kind, m, callgrindFew))) /
                   (callgrindMany - callgrindFew);
        };
        perCall[method] = {count(Kind::Runtime), count(Kind::Baseline)};
        if (method == "app.getProcessId") {
            report("instructions per " + method, perCall[method].first, perCall[method].second, "Ir", "<= 1.25x",
                   [](double, double ratio) { return ratio <= 1.25; });
        } else {
            report("instructions per " + method, perCall[method].first, perCall[method].second, "Ir");
        }
    }
    section("Instructions per byte of a 1 MiB file call: the whole runtime process under callgrind, " +
            std::to_string(fileCalls) + " calls less an idle run, against memcpy of 1 MiB");
    header("memcpy");
    for (const auto &[method, perByte] :
         {std::pair{"filesystem.readFile", files.read}, std::pair{"filesystem.writeFile", files.write}}) {
        report(std::string(method) + " 1 MiB, instructions", perByte, files.memcpy, "Ir/B", "<= 10 Ir/B",
               [](double v, double) { return v <= 10; });
    }
    section("Instructions per GET of 1 KiB, whole server under callgrind (difference of " + std::to_string(getsFew) +
            "- and " + std::to_string(getsMany) + "-request runs; one connection, kept while the server keeps it)");
    header("nginx");
    report("instructions per GET of 1 KiB", runtimeGet, nginxGet, "Ir");
    for (const auto &[method, data] : methods) {
        printTopFunctions(Kind::Runtime, method, perCall[method].first, true, 30);
        printTopFunctions(Kind::Runtime, method, perCall[method].first, false, 15);
        printTopFunctions(Kind::Baseline, method, perCall[method].second, true, 15);
    }
}

// ---------------------------------------------------------------------------------------------

constexpr int latencyCalls = 20000;

// One pair of servers is kept from the memory figures to the static files, and the order is part
// of the measurement: idle RSS has to be read before any call is made, the peak after the load,
// and the last RSS after the file requests.
void coreSection() {
    section("Start-up: spawn to the first accepted connection (median of 15, fresh port each)");
    header();
    std::vector<double> runtimeStarts, baselineStarts;
    for (int i = 0; i < 15; ++i) {
        double us = 0;
        // The server is a temporary, stopped as soon as its start has been timed. The two kinds
        // take turns, so a change in the machine's speed touches both.
        start(Kind::Baseline, "start-baseline", &us).stop();
        baselineStarts.push_back(us / 1000);
        start(Kind::Runtime, "start-runtime", &us).stop();
        runtimeStarts.push_back(us / 1000);
    }
    const double runtimeStart = percentiles(runtimeStarts).p50, baselineStart = percentiles(baselineStarts).p50;
    report("spawn to listening", runtimeStart, baselineStart, "ms", "<= 1.3x",
           [](double, double ratio) { return ratio <= 1.3; });

    Target runtime = start(Kind::Runtime, "runtime");
    Target baseline = start(Kind::Baseline, "baseline");
    // Gives both servers time to finish starting before their idle memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    section("Memory and size");
    header();
    report("idle RSS, cloud mode", statusKb(runtime.pid, "VmRSS:") / 1024.0, statusKb(baseline.pid, "VmRSS:") / 1024.0,
           "MiB", "<= 6 MiB", [](double v, double) { return v <= 6; });
    printRssByMapping(runtime.pid, 10);
    const auto strippedSize = [](const std::string &binary) {
        // The copy is stripped and the original left alone. Both binaries use the same file name
        // in turn, so the size is read before the next call overwrites it.
        const std::string copy = options["work"] + "/stripped";
        if (std::system(("strip -o " + copy + " " + binary).c_str()) != 0) throw std::runtime_error("strip failed");
        return static_cast<double>(stdfs::file_size(copy)) / (1024 * 1024);
    };
    // The figure is in MiB but the target in MB, hence the factor: 2.8 MiB is 2.94 MB and passes,
    // 2.9 MiB is 3.04 MB and does not.
    report("stripped executable", strippedSize(options["runtime"]), strippedSize(options["baseline"]), "MiB", "< 3 MB",
           [](double v, double) { return v * 1.048576 < 3; });

    {
        // Both servers get the value that the storage.getData calls below look up. The block
        // closes these connections before the timing begins.
        bench::WsClient setup(runtime.port, runtime.resource());
        call(setup, runtime, "storage.setData", R"({"key":"bench","data":"a stored value"})");
        bench::WsClient setupBaseline(baseline.port, baseline.resource());
        call(setupBaseline, baseline, "storage.setData", R"({"key":"bench","data":"a stored value"})");
    }

    section("Sequential round trip, one connection (20,000 calls)");
    header();
    const std::vector<std::pair<std::string, std::string>> methods = {{"app.getProcessId", "{}"},
                                                                      {"storage.getData", R"({"key":"bench"})"}};
    for (const bool pinned : {true, false}) {
        for (const auto &[method, data] : methods) {
            if (pinned) {
                // In the first pass the driver and both servers share one core, which takes the
                // placement of threads by the scheduler out of the comparison. The servers are
                // idle in turn, as only one is called at a time.
                pinSelf({serverCpu()});
                pinProcess(runtime.pid, {serverCpu()});
                pinProcess(baseline.pid, {serverCpu()});
            }
            const Percentiles a = sequential(runtime, method, data, latencyCalls);
            const Percentiles b = sequential(baseline, method, data, latencyCalls);
            if (pinned) {
                // Undone before the next method and before the free pass, or the later sections
                // would keep running on a single core.
                pinSelf(benchCpus());
                pinProcess(runtime.pid, benchCpus());
                pinProcess(baseline.pid, benchCpus());
            }
            const std::string where = pinned ? " (one core)" : " (free)";
            const bool targeted = method == "app.getProcessId";
            report(method + " p50" + where, a.p50, b.p50, "us", targeted ? "<= 1.15x" : "",
                   targeted ? std::function<bool(double, double)>([](double, double r) { return r <= 1.15; })
                            : nullptr);
            report(method + " p99" + where, a.p99, b.p99, "us");
        }
    }

    section("Pipelined throughput, 64 calls in flight per connection (app.getProcessId, 2 s each)");
    header();
    for (const int connections : {1, 8}) {
        const double a = throughput(runtime, "app.getProcessId", connections, 64, loadSeconds);
        const double b = throughput(baseline, "app.getProcessId", connections, 64, loadSeconds);
        const std::string name =
            "replies/s, " + std::to_string(connections) + " connection" + (connections > 1 ? "s" : "");
        if (connections == 8) {
            report(name, a, b, "/s", ">= 0.85x", [](double, double r) { return r >= 0.85; });
        } else {
            report(name, a, b, "/s");
        }
    }
    report("RSS after load", statusKb(runtime.pid, "VmRSS:") / 1024.0, statusKb(baseline.pid, "VmRSS:") / 1024.0,
           "MiB");
    report("peak RSS (VmHWM)", statusKb(runtime.pid, "VmHWM:") / 1024.0, statusKb(baseline.pid, "VmHWM:") / 1024.0,
           "MiB");

    section("Static files, 16 connections, a fresh connection per request (2 s each)");
    header();
    for (const auto &[path, bytes] :
         std::vector<std::pair<std::string, size_t>>{{"/f1k.bin", 1024}, {"/f256k.bin", 256 * 1024}}) {
        const double a = httpRate(runtime.port, path, bytes, 16, loadSeconds);
        const double b = httpRate(baseline.port, path, bytes, 16, loadSeconds);
        report("GET " + path + " req/s", a, b, "/s", ">= 0.9x", [](double, double r) { return r >= 0.9; });
    }
    report("RSS after static load", statusKb(runtime.pid, "VmRSS:") / 1024.0, statusKb(baseline.pid, "VmRSS:") / 1024.0,
           "MiB");
    runtime.stop();
    baseline.stop();

    section("The load client against a trivial echo server (one thread per connection)");
    std::printf("%-44s %12s %12s %-8s %7s\n", "measure", "echo", "max above", "unit", "ratio");
    Target echo = start(Kind::Echo, "echo");
    const auto echoRow = [](const std::string &name, double echoValue, double best, const std::string &unit) {
        std::printf("%-44s %12.1f %12.1f %-8s %6.2fx\n", name.c_str(), echoValue, best, unit.c_str(), echoValue / best);
    };
    // The largest figure in the rows whose name starts with the prefix, from either server. An
    // echo rate of 400000 against a best of 200000 prints 2.00x, the room the client still had.
    // The prefixes repeat the row names used above and have to match them.
    const auto best = [](const std::string &prefix) {
        double value = 0;
        for (const auto &row : rows) {
            if (row.name.rfind(prefix, 0) == 0) value = std::max({value, row.runtime, row.baseline});
        }
        return value;
    };
    echoRow("replies/s, 1 connection", throughput(echo, "app.getProcessId", 1, 64, loadSeconds), best("replies/s, 1"),
            "/s");
    echoRow("replies/s, 8 connections", throughput(echo, "app.getProcessId", 8, 64, loadSeconds), best("replies/s, 8"),
            "/s");
    // The path names the number of body bytes, which is the size httpRate() then checks.
    echoRow("GET 1 KiB req/s", httpRate(echo.port, "/1024", 1024, 16, loadSeconds), best("GET /f1k"), "/s");
    echoRow("GET 256 KiB req/s", httpRate(echo.port, "/262144", 256 * 1024, 16, loadSeconds), best("GET /f256k"), "/s");
    echo.stop();
}

// ---------------------------------------------------------------------------------------------
// Files and processes

json replyData(const std::string &reply) { return json::parse(reply).at("data"); }

// Median time of one call over `rounds` rounds.
double medianCall(const Target &target, const std::string &method, const std::string &data, int rounds) {
    bench::WsClient client(target.port, target.resource());
    // One untimed call first, which also shows whether the method works. The timed calls include
    // building the request, unlike those in sequential().
    call(client, target, method, data);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        call(client, target, method, data);
        times.push_back(micros(t0));
    }
    return percentiles(times).p50;
}

// os.spawnProcess of `true` until its "exit" event, median in microseconds.
double spawnToExit(const Target &target, int rounds) {
    bench::WsClient client(target.port, target.resource());
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        client.send(target.request("0", "os.spawnProcess", R"({"command":"true"})"));
        bool replied = false, exited = false;
        double exitAt = 0;
        // The reply and the event may come in either order, and both are awaited, so nothing from
        // one round is left to be read in the next. The time is that of the event, whichever comes
        // first.
        while (!replied || !exited) {
            const std::string_view message = client.next();
            if (bench::isReply(message)) {
                replied = true;
            } else if (message.find(R"("action":"exit")") != std::string_view::npos) {
                exited = true;
                exitAt = micros(t0);
            }
        }
        // The first round is a warm-up and is dropped: 200 rounds give 199 times, and at least two
        // are needed for a median.
        if (i > 0) times.push_back(exitAt);
    }
    return percentiles(times).p50;
}

struct Stream {
    double seconds;
    long events;
    // Size of the whole event messages, their JSON envelope included, not of the data alone.
    double bytes;
};

// Counts data events until the closing event (`endAction`) and the reply have both arrived.
Stream collectEvents(bench::WsClient &client, const char *dataAction, const char *endAction, Clock::time_point t0) {
    Stream stream{0, 0, 0};
    bool replied = false, ended = false;
    const std::string dataMark = std::string(R"("action":")") + dataAction + '"';
    const std::string endMark = std::string(R"("action":")") + endAction + '"';
    while (!replied || !ended) {
        const std::string_view message = client.next();
        if (bench::isReply(message)) {
            if (isError(message))
                throw std::runtime_error("stream call failed: " + std::string(message.substr(0, 300)));
            replied = true;
        } else if (message.find(dataMark) != std::string_view::npos) {
            ++stream.events;
            stream.bytes += static_cast<double>(message.size());
        } else if (message.find(endMark) != std::string_view::npos) {
            // The duration ends at the closing event, even if the reply arrives later. The loop
            // cannot finish without it, so the seconds are set by the time they are used as a
            // divisor.
            ended = true;
            stream.seconds = micros(t0) / 1e6;
        }
    }
    return stream;
}

Stream readAllStream(const Target &target, const std::string &path) {
    bench::WsClient client(target.port, target.resource());
    const json id =
        replyData(call(client, target, "filesystem.openFile", json{{"path", path}}.dump())).at("returnValue");
    // Read after the file has been opened, so the figure covers the stream only; the runtime's
    // close call below falls outside it too.
    const auto t0 = Clock::now();
    client.send(target.request("1", "filesystem.updateOpenedFile", json{{"id", id}, {"event", "readAll"}}.dump()));
    const Stream stream = collectEvents(client, "data", "end", t0);
    if (target.kind == Kind::Runtime)
        call(client, target, "filesystem.updateOpenedFile", json{{"id", id}, {"event", "close"}}.dump());
    return stream;
}

Stream processStream(const Target &target, const std::string &command) {
    bench::WsClient client(target.port, target.resource());
    const auto t0 = Clock::now();
    client.send(target.request("1", "os.spawnProcess", json{{"command", command}}.dump()));
    try {
        return collectEvents(client, "stdOut", "exit", t0);
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string(target.kind == Kind::Runtime ? "vexbloom: " : "baseline: ") + e.what());
    }
}

template <typename F> Stream bestOf(int rounds, F run) {
    // The start value is longer than any real run, so the first one replaces it. Seconds, events
    // and bytes are taken together from the fastest run and so belong to each other.
    Stream best{1e18, 0, 0};
    for (int i = 0; i < rounds; ++i) {
        const Stream s = run();
        if (s.seconds < best.seconds) best = s;
    }
    return best;
}

// The growth of a server's peak RSS while it answers a readFile of `file`, in copies of the file;
// the larger of two calls, so memory the allocator keeps from the first cannot hide the cost.
double readFileCopies(const Target &target, const stdfs::path &file) {
    bench::WsClient client(target.port, target.resource());
    // Sets up the connection and one call's buffers before the peak is reset, so they do not count
    // as part of the file's cost.
    call(client, target, "app.getProcessId", "{}");
    double copies = 0;
    for (int i = 0; i < 2; ++i) {
        resetPeakRss(target.pid);
        const long before = statusKb(target.pid, "VmHWM:");
        call(client, target, "filesystem.readFile", json{{"path", file.string()}}.dump());
        // VmHWM is in kilobytes: for a file of 16 MiB a growth of 49152 kB is 48 MiB, which makes
        // 3 copies.
        copies = std::max(copies, (statusKb(target.pid, "VmHWM:") - before) * 1024.0 /
                                      static_cast<double>(stdfs::file_size(file)));
    }
    return copies;
}

void filesSection() {
    section("Files and processes (medians; one connection)");
    Target runtime = start(Kind::Runtime, "files-runtime");
    Target baseline = start(Kind::Baseline, "files-baseline");
    const stdfs::path data = stdfs::path(options["work"]) / "data";
    stdfs::create_directories(data);
    std::string mib(1 << 20, '\0');
    for (size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<char>('a' + i % 26);
    std::ofstream(data / "one-mib") << mib;
    std::ofstream big(data / "eight-mib");
    for (int i = 0; i < 8; ++i) big << mib;
    // Closed explicitly because the stream object lives until the section ends, and the servers
    // would otherwise read a file whose last bytes were still in its buffer.
    big.close();

    header();
    const std::string oneMib = json{{"path", (data / "one-mib").string()}}.dump();
    for (const char *method : {"filesystem.readFile", "filesystem.readBinaryFile"}) {
        report(std::string(method) + " 1 MiB", medianCall(runtime, method, oneMib, 200),
               medianCall(baseline, method, oneMib, 200), "us");
    }
    const stdfs::path sixteenMib = data / "sixteen-mib";
    std::ofstream sixteen(sixteenMib);
    for (int i = 0; i < 16; ++i) sixteen << mib;
    // Written out here for the same reason, before readFileCopies() has it read and takes its
    // size.
    sixteen.close();
    report("filesystem.readFile 16 MiB: peak RSS growth", readFileCopies(runtime, sixteenMib),
           readFileCopies(baseline, sixteenMib), "copies", "<= 3 copies",
           [](double copies, double) { return copies <= 3; });
    report("os.execCommand true", medianCall(runtime, "os.execCommand", R"({"command":"true"})", 200),
           medianCall(baseline, "os.execCommand", R"({"command":"true"})", 200), "us");
    report("os.spawnProcess true -> exit event", spawnToExit(runtime, 200), spawnToExit(baseline, 200), "us");

    const auto streamRows = [](const std::string &name, const Stream &a, const Stream &b) {
        report(name + " events/s", a.events / a.seconds, b.events / b.seconds, "/s");
        report(name + " MB/s (event bytes)", a.bytes / a.seconds / 1e6, b.bytes / b.seconds / 1e6, "MB/s");
        report(name + " events", static_cast<double>(a.events), static_cast<double>(b.events), "");
    };
    const std::string eightMib = (data / "eight-mib").string();
    // The file is read as a stream three times by each server, and the fastest run of each
    // supplies all three rows.
    streamRows("readAll stream of 8 MiB (256 B blocks)", bestOf(3, [&] { return readAllStream(runtime, eightMib); }),
               bestOf(3, [&] { return readAllStream(baseline, eightMib); }));
    const std::string yes = "yes | head -c 50000000";
    // A failure here costs only these rows, and the two servers are still stopped below.
    attempt("spawned `" + yes + "`", [&] {
        streamRows("spawned `" + yes + "`", bestOf(3, [&] { return processStream(runtime, yes); }),
                   bestOf(3, [&] { return processStream(baseline, yes); }));
    });
    runtime.stop();
    baseline.stop();
}

// ---------------------------------------------------------------------------------------------
// Window mode, on a display: the runtime's window against a bare GTK window holding a web view

// Waits for a message whose text holds `mark`, for at most `seconds`.
void awaitEvent(bench::WsClient &client, const std::string &mark, int seconds) {
    // The limit is set on the socket and applies to each receive, so a message without the mark
    // starts it afresh. It stays in force on this client afterwards.
    const timeval timeout{seconds, 0};
    ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while (client.next().find(mark) == std::string_view::npos) {
    }
}

// The bare web view on the same page, read from disk; it prints "loaded" from the page's load event.
struct BareView {
    pid_t pid = -1;
    double loadMs = 0;

    explicit BareView(const stdfs::path &page) {
        int output = -1;
        const auto t0 = Clock::now();
        pid = spawnQuiet({options["bare"], "file://" + page.string()}, &output);
        pollfd ready{output, POLLIN, 0};
        char line[16] = {};
        // Waits up to 20 seconds for output, then reads it. One byte of the zeroed buffer is left
        // free, so the text stays terminated for the comparison below.
        const bool loaded = ::poll(&ready, 1, 20000) == 1 && ::read(output, line, sizeof line - 1) > 0;
        loadMs = micros(t0) / 1000;
        ::close(output);
        if (!loaded || std::string_view(line) != "loaded\n") {
            // The destructor does not run for an object whose constructor throws, so the process
            // has to be ended here.
            stop();
            throw std::runtime_error("the bare web view did not report its page's load");
        }
    }
    BareView(const BareView &) = delete;
    BareView &operator=(const BareView &) = delete;
    ~BareView() { stop(); }

    void stop() {
        if (pid < 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Spawn of the runtime to its page's "pageLoaded" broadcast, in milliseconds.
double pageLoadMs(const Target &window) {
    // Has to be called right after start(): the page broadcasts once, and only a client that is
    // already connected hears it. The time counts from the spawn, so it also covers the program's
    // own start.
    bench::WsClient client(window.port, window.resource());
    awaitEvent(client, R"("pageLoaded")", 20);
    return micros(window.spawnedAt) / 1000;
}

struct TreeMemory {
    double ownRss = 0, helperRss = 0, pss = 0; // MiB
    size_t helpers = 0;
};

// Resident memory of a process and its descendants; prints each process of the tree.
TreeMemory treeMemory(const char *label, pid_t root) {
    TreeMemory memory;
    std::printf("  %s:", label);
    for (const pid_t pid : processTree(root)) {
        const double rss = statusKb(pid, "VmRSS:") / 1024.0;
        // PSS divides each shared page among the processes that map it, so it can be added up over
        // the tree. A sum of RSS counts a library once for each process that has it loaded.
        memory.pss += statusKb(pid, "Pss:", "smaps_rollup") / 1024.0;
        // The tree lists the root first, so the main process is printed ahead of its helpers.
        if (pid == root) {
            memory.ownRss = rss;
        } else {
            memory.helperRss += rss;
            ++memory.helpers;
        }
        std::string comm;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
        std::printf(" %s %.1f MiB%s", comm.c_str(), rss, pid == root ? ";" : "");
    }
    std::printf("\n");
    return memory;
}

constexpr int loadRounds = 7;
constexpr int windowCalls = 5000;

void windowSection() {
    section("Window mode under Xvfb: spawn to the page's load event (median of " + std::to_string(loadRounds) +
            ", alternating, after one discarded round each)");
    header("bare view");
    // The same page in a directory of its own; no server uses it, as the bare view opens the file
    // from disk.
    const stdfs::path barePage = makeApp("window-bare", 0, true) / "index.html";
    std::vector<double> windowLoads, bareLoads;
    std::unique_ptr<Target> window;
    std::unique_ptr<BareView> bare;
    for (int i = 0; i <= loadRounds; ++i) {
        // Ends the old window before the new one is started. The assignment below alone would
        // build the new one first, and both would then run at once in the same app directory
        // during the measurement.
        window.reset();
        window = std::make_unique<Target>(start(Kind::Window, "window"));
        const double windowMs = pageLoadMs(*window);
        bare.reset();
        bare = std::make_unique<BareView>(barePage);
        // The first round only warms the caches. The loop runs eight times and keeps seven pairs.
        if (i == 0) continue;
        windowLoads.push_back(windowMs);
        bareLoads.push_back(bare->loadMs);
    }
    report("spawn to page load event", percentiles(windowLoads).p50, percentiles(bareLoads).p50, "ms");

    // The last window and bare view stay open, idle, with their pages loaded.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    section("Window mode memory, a second after the page loaded (VmRSS; PSS shares the libraries out fairly)");
    const TreeMemory a = treeMemory("vexbloom", window->pid);
    const TreeMemory b = treeMemory("bare view", bare->pid);
    // The bare view is closed before the latency figures so that it takes no time on the cores;
    // the window stays, as the calls below go to it.
    bare.reset();
    header("bare view");
    report("RSS, main process", a.ownRss, b.ownRss, "MiB");
    report("RSS, web view processes (" + std::to_string(a.helpers) + " / " + std::to_string(b.helpers) + ")",
           a.helperRss, b.helperRss, "MiB");
    report("RSS, all processes", a.ownRss + a.helperRss, b.ownRss + b.helperRss, "MiB");
    report("PSS, all processes", a.pss, b.pss, "MiB");

    section("Window method round trip, server thread -> GTK main thread -> reply, against app.getProcessId (" +
            std::to_string(windowCalls) + " sequential calls, one connection)");
    header("getProcId");
    for (const bool pinned : {true, false}) {
        if (pinned) {
            pinSelf({serverCpu()});
            // Pins the threads of the main process only; the web view's helper processes keep the
            // cores they had.
            pinProcess(window->pid, {serverCpu()});
        }
        const Percentiles title = sequential(*window, "window.getTitle", "{}", windowCalls);
        // The same server and connection type without the trip to the window's thread, so the gap
        // between the two columns is what that trip costs.
        const Percentiles pid = sequential(*window, "app.getProcessId", "{}", windowCalls);
        if (pinned) {
            pinSelf(benchCpus());
            pinProcess(window->pid, benchCpus());
        }
        const std::string where = pinned ? " (one core)" : " (free)";
        report("window.getTitle p50" + where, title.p50, pid.p50, "us");
        report("window.getTitle p99" + where, title.p99, pid.p99, "us");
    }
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) continue;
        // The next argument is taken as the value unless it begins with two dashes: "--only core"
        // stores "core", while an option that is followed by another one stores "1". Arguments
        // that belong to no option are ignored.
        if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) options[arg.substr(2)] = argv[++i];
        else options[arg.substr(2)] = "1";
    }
    // Comes before the check of the required options, since memcpyInstructions() starts the driver
    // with this option alone.
    if (options.count("memcpy-probe")) return memcpyProbe(std::stoi(options["memcpy-probe"]));
    const std::string only = options.count("only") ? options["only"] : "";
    // Window mode compares with another program and needs neither nginx nor the packer, so it has
    // its own list.
    const std::vector<const char *> required =
        only == "window" ? std::vector<const char *>{"runtime", "bare", "work"}
                         : std::vector<const char *>{"runtime", "baseline", "echo", "pack", "nginx", "work"};
    for (const char *option : required) {
        if (!options.count(option)) {
            std::fprintf(
                stderr,
                "usage: vexbloom_bench --runtime BIN --baseline BIN --echo BIN --pack BIN --nginx BIN --work DIR\n"
                "                      [--cpus A,B,C] [--only core|static|files|callgrind]\n"
                "       vexbloom_bench --only window --runtime BIN --bare BIN --work DIR   (on a display)\n");
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Every server and valgrind started from here inherits the run's cores.
    pinSelf(benchCpus());
    // The window figures need a display, so they run only when asked for.
    const std::vector<std::pair<std::string, void (*)()>> sections = {{"window", windowSection},
                                                                      {"core", coreSection},
                                                                      {"static", staticSection},
                                                                      {"files", filesSection},
                                                                      {"callgrind", callgrindSection}};
    for (const auto &[name, run] : sections) {
        // Without --only each section but the window one runs. The attempt() around a section lets
        // the following ones go on when it throws.
        if (only == name || (only.empty() && name != "window")) attempt("section " + name, run);
    }
    section("Targets missed");
    int missed = 0;
    for (const auto &row : rows) {
        // Rows with a missed target and rows of failed measurements are printed again here in the
        // order in which they were taken.
        if (row.met) continue;
        printRow(row);
        ++missed;
    }
    if (missed == 0) std::printf("none\n");
}
