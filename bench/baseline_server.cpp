// The floor the runtime is measured against: a bare one-thread websocketpp server doing the work
// of each benchmarked native call in the plainest way (parse, act, build the reply, serialise) and
// serving files from a directory through websocketpp's HTTP handler.
// Usage: bench_baseline [port] [root]   (prints the bound port)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

// Answers JSON calls that arrive as websocket messages and serves plain HTTP requests from a root
// directory. main installs the two handlers and enters server.run(), after which onMessage parses
// each call, execute does the work and the result goes back under the caller's id. Streamed output
// leaves through sendEvent instead: before the reply for an opened file, and from a detached
// thread for a spawned process. The maps and nextId have no lock because just the thread inside
// server.run() touches them; the detached threads work on copies.
extern char **environ;

namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using nlohmann::json;

constexpr size_t streamBlock = 256;      // the runtime's default "readAll" block
constexpr size_t pipeBlock = 128 * 1024; // the runtime's child output read size

Server server;
std::map<std::string, std::string> store;
std::map<int, FILE *> openedFiles;
// One counter numbers both spawned processes and opened files, so an id is unique across the two
// kinds.
int nextId = 0;

// The replace handler swaps invalid UTF-8 for a replacement character where the default would
// throw. File contents may be arbitrary bytes, and a pipe block can end in the middle of a
// character.
std::string dump(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void sendText(websocketpp::connection_hdl hdl, const std::string &text) {
    // The overload taking an error code does not throw when the connection is gone. That matters
    // on the detached threads, where an uncaught exception would end the server.
    websocketpp::lib::error_code ec;
    server.send(hdl, text, websocketpp::frame::opcode::text, ec);
}

void sendEvent(websocketpp::connection_hdl hdl, const char *name, int id, const char *action, json data) {
    sendText(hdl, dump({{"event", name}, {"data", {{"id", id}, {"action", action}, {"data", std::move(data)}}}}));
}

bool readWhole(const std::string &path, std::string &out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    ssize_t n;
    out.clear();
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // Zero means end of file and a negative value a read error. A directory opens read-only but
    // cannot be read, so it yields false here, which the HTTP handler turns into 404.
    return n == 0;
}

std::string toBase64(const std::string &data) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes become four 6-bit digits: 77, 97, 110 ("Man") give 19, 22, 5, 46, which is
        // "TWFu".
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += digits[v >> 18], out += digits[(v >> 12) & 63], out += digits[(v >> 6) & 63], out += digits[v & 63];
    }
    if (i < data.size()) {
        // One or two bytes are left over. "M" becomes "TQ==" and "Ma" becomes "TWE=", with '='
        // standing for each missing byte.
        const unsigned v = (p[i] << 16) | (i + 1 < data.size() ? p[i + 1] << 8 : 0);
        out += digits[v >> 18], out += digits[(v >> 12) & 63];
        out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

struct Child {
    pid_t pid;
    int out;
    int err;
};

Child spawnShell(const std::string &command) {
    int out[2], err[2];
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the shell keeps descriptors 1 and 2 but none of
    // the original pipe ends. The parent then closes its write ends, without which drain would
    // never see the end of the output.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
}

// Reads both output pipes to their end, handing each block to its callback.
template <typename Out, typename Err> void drain(const Child &child, Out onOut, Err onErr) {
    std::string buffer(pipeBlock, '\0');
    // Both pipes are watched together because a child blocked on a full stderr pipe would never
    // finish the stdout being waited for.
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        ::poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            // The test is for any event, as a pipe closed with no data left reports a hang-up
            // rather than POLLIN. A finished pipe has fd -1, which poll ignores.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            } else if (i == 0) {
                onOut(buffer.data(), static_cast<size_t>(n));
            } else {
                onErr(buffer.data(), static_cast<size_t>(n));
            }
        }
    }
}

int waitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A shell ended by a signal has no exit status and is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

json success(json value) { return {{"success", true}, {"returnValue", std::move(value)}}; }

json execute(websocketpp::connection_hdl hdl, const std::string &method, const json &data) {
    if (method == "app.getProcessId") return success(::getpid());
    if (method == "storage.setData") {
        store[data.at("key").get<std::string>()] = data.at("data").get<std::string>();
        return {{"success", true}};
    }
    if (method == "storage.getData") return success(store.at(data.at("key").get<std::string>()));
    if (method == "filesystem.readFile" || method == "filesystem.readBinaryFile") {
        std::string content;
        readWhole(data.at("path").get<std::string>(), content);
        return success(method == "filesystem.readFile" ? std::move(content) : toBase64(content));
    }
    if (method == "os.execCommand") {
        const Child child = spawnShell(data.at("command").get<std::string>());
        std::string out, err;
        // The pipes are emptied before waiting for the exit; the other order would hang once the
        // child filled a pipe. The server thread is blocked meanwhile.
        drain(child, [&](const char *p, size_t n) { out.append(p, n); }, [&](const char *p, size_t n) { err.append(p, n); });
        const int code = waitExit(child.pid);
        return success({{"pid", child.pid}, {"exitCode", code}, {"stdOut", out}, {"stdErr", err}});
    }
    if (method == "os.spawnProcess") {
        const int id = nextId++;
        const Child child = spawnShell(data.at("command").get<std::string>());
        // The captures are copies because execute returns while the thread is still running.
        std::thread([hdl, id, child] {
            const auto forward = [&](const char *action) {
                return [&, action](const char *p, size_t n) { sendEvent(hdl, "spawnedProcess", id, action, std::string(p, n)); };
            };
            drain(child, forward("stdOut"), forward("stdErr"));
            // Sent after drain returns, so "exit" follows the last output event. The call's own
            // reply may arrive before or after these events.
            sendEvent(hdl, "spawnedProcess", id, "exit", waitExit(child.pid));
        }).detach();
        return success({{"id", id}, {"pid", child.pid}});
    }
    if (method == "filesystem.openFile") {
        FILE *file = std::fopen(data.at("path").get<std::string>().c_str(), "rb");
        if (!file) return {{"error", {{"code", "VE_FS_FILOPER"}, {"message", "open failed"}}}};
        const int id = nextId++;
        openedFiles[id] = file;
        return success(id);
    }
    if (method == "filesystem.updateOpenedFile") {
        const int id = data.at("id").get<int>();
        FILE *file = openedFiles.at(id);
        std::string block(streamBlock, '\0');
        size_t n;
        while ((n = std::fread(block.data(), 1, streamBlock, file)) > 0) sendEvent(hdl, "openedFile", id, "data", block.substr(0, n));
        sendEvent(hdl, "openedFile", id, "end", nullptr);
        std::fclose(file);
        openedFiles.erase(id);
        return {{"success", true}};
    }
    return success(json::object());
}

void onMessage(websocketpp::connection_hdl hdl, Server::message_ptr message) {
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // is dropped without a reply.
    const json request = json::parse(message->get_payload(), nullptr, false);
    if (!request.is_object()) return;
    const std::string method = request.value("method", "");
    const json data = request.contains("data") ? request["data"] : json(nullptr);
    json reply = {{"id", request.value("id", "")}, {"method", method}, {"data", execute(hdl, method, data)}};
    sendText(hdl, dump(reply));
}

} // namespace

int main(int argc, char **argv) {
    const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 0);
    const std::string root = argc > 2 ? argv[2] : ".";
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    server.set_http_handler([&root](websocketpp::connection_hdl hdl) {
        auto con = server.get_con_from_hdl(hdl);
        std::string body;
        if (!readWhole(root + con->get_resource(), body)) {
            con->set_status(websocketpp::http::status_code::not_found);
            return;
        }
        con->set_status(websocketpp::http::status_code::ok);
        con->set_body(std::move(body));
        con->replace_header("Content-Type", "application/octet-stream");
    });
    server.set_message_handler(&onMessage);
    server.init_asio();
    server.set_reuse_addr(true);
    server.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    server.start_accept();
    websocketpp::lib::error_code ec;
    // With port 0 the system picks the port, so the bound one is read back. The flush is needed
    // since run() keeps going and piped output would stay in the buffer.
    std::printf("%d\n", server.get_local_endpoint(ec).port());
    std::fflush(stdout);
    server.run();
}
