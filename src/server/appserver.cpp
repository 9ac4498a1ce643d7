#include "server/appserver.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "api/app/app.h"
#include "api/events/events.h"
#include "api/extensions/loader.h"
#include "auth/authbasic.h"
#include "base/descriptors.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "server/assets.h"
#include "server/frames.h"
#include "server/hosts.h"
#include "server/http_session.h"
#include "server/router.h"
#include "server/wire.h"
#include "server/workers.h"
#include "settings/settings.h"

namespace appserver {

namespace {

using WsServer = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;
using Opcode = websocketpp::frame::opcode::value;
using HandleLess = std::owner_less<Handle>;
using Lock = std::lock_guard<std::mutex>;

constexpr auto idleExitDelay = std::chrono::seconds(10);

// Neither the endpoint nor the tables are ever destroyed: the loop thread may still be running
// a handler while another thread ends the process.
WsServer *server = nullptr;
std::atomic<std::thread::id> loopThread;
bool initialized = false;
bool hasConfigHeaders = false;

// The three connection tables change on the loop thread and are read by senders on any
// thread; one mutex guards all of them. Functions taking a Lock run under it.
struct Connections {
    std::mutex mutex;
    // Handles are weak pointers without an order of their own, hence owner_less; an entry here
    // does not keep its connection alive.
    std::set<Handle, HandleLess> apps;
    // Holds one connection per extension id; a later one with the same id replaces the entry.
    std::map<std::string, Handle> extensions;
    std::map<Handle, Opcode, HandleLess> wsMode;
};
Connections &connections = *new Connections;
std::set<Handle, HandleLess> &appConnections = connections.apps;
std::map<std::string, Handle> &extConnections = connections.extensions;
std::map<Handle, Opcode, HandleLess> &wsMode = connections.wsMode;
std::mutex &tablesMutex = connections.mutex;

struct Recipient {
    Handle handle;
    Opcode opcode;
};

Opcode opcodeFor(const Lock &, const Handle &handle) {
    auto it = wsMode.find(handle);
    return it == wsMode.end() ? websocketpp::frame::opcode::text : it->second;
}

std::vector<Recipient> appRecipients(const Lock &) {
    std::vector<Recipient> out;
    out.reserve(appConnections.size());
    for (const auto &handle : appConnections) out.push_back({handle, websocketpp::frame::opcode::text});
    return out;
}

std::vector<Recipient> extRecipients(const Lock &lock) {
    std::vector<Recipient> out;
    out.reserve(extConnections.size());
    for (const auto &entry : extConnections) out.push_back({entry.second, opcodeFor(lock, entry.second)});
    return out;
}

int connectionCount(const Lock &) { return static_cast<int>(appConnections.size() + extConnections.size()); }

using Frame = WsServer::message_ptr;
using wire::framed;

// The cap on what may wait unsent for one connection; a peer that stops reading would otherwise
// make the runtime hold everything sent to it.
constexpr size_t defaultSendQueueLimit = size_t{64} << 20;
size_t sendQueueLimit = defaultSendQueueLimit;

bool isOpen(const WsServer::connection_ptr &con) { return con->get_state() == websocketpp::session::state::open; }

// Ends a connection whose peer does not keep up; everyone else goes on being served.
void closeBacklogged(const WsServer::connection_ptr &con) {
    debug::log(debug::LogType::Warning, "Closing the connection from " + con->get_remote_endpoint() + ": " +
                                            std::to_string(con->get_buffered_amount()) +
                                            " bytes wait unread, the sendQueueLimit is " +
                                            std::to_string(sendQueueLimit));
    websocketpp::lib::error_code ec;
    con->close(websocketpp::close::status::policy_violation, "Too much unread data", ec);
}

// On the loop thread only: the endpoint and its connections are touched nowhere else.
void deliver(const Recipient &to, const Frame &frame) {
    websocketpp::lib::error_code ec;
    auto con = server->get_con_from_hdl(to.handle, ec);
    // A connection that is going away (closed for its backlog, say) is simply skipped.
    if (ec || !isOpen(con)) return;
    if (con->get_buffered_amount() + frame->get_payload().size() > sendQueueLimit) {
        closeBacklogged(con);
        return;
    }
    ec = con->send(frame);
    if (ec) debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_SR_UNBSEND));
}

// Callers on the loop thread send at once, so a reply still goes out before work queued after it;
// any other thread hands the send to the loop. A failed send never stops the others.
void sendTo(const Recipient &to, Frame frame) {
    asio::dispatch(server->get_io_service(), [to, frame = std::move(frame)] { deliver(to, frame); });
}

// One frame for each opcode among the recipients.
void sendAll(const std::vector<Recipient> &recipients, const nlohmann::json &message) {
    if (recipients.empty()) return;
    const std::string payload = helpers::jsonToString(message);
    std::map<Opcode, Frame> frames;
    for (const auto &to : recipients) {
        Frame &frame = frames[to.opcode];
        if (!frame) frame = framed(payload, to.opcode);
        sendTo(to, frame);
    }
}

// The sendQueueLimit option, in bytes.
size_t configuredSendQueueLimit() {
    const nlohmann::json limit = settings::getOptionForCurrentMode("sendQueueLimit");
    if (limit.is_null()) return defaultSendQueueLimit;
    if (!limit.is_number_unsigned() || limit.get<uint64_t>() == 0) {
        throw std::runtime_error("The sendQueueLimit option must be a positive whole number of bytes");
    }
    return static_cast<size_t>(limit.get<uint64_t>());
}

bool isExtensionEndpoint(const std::string &resource) { return resource.find("extensionId=") != std::string::npos; }

bool hasConnectToken(const std::string &resource) { return resource.find("connectToken=") != std::string::npos; }

bool isParamValueChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// The first occurrence of name= followed by at least one of [A-Za-z0-9_.-]; the value ends
// at the first other character.
std::string getParamValueFromUrl(const std::string &resource, const std::string &name) {
    const std::string key = name + "=";
    for (size_t at = resource.find(key); at != std::string::npos; at = resource.find(key, at + 1)) {
        const size_t begin = at + key.size();
        size_t end = begin;
        while (end < resource.size() && isParamValueChar(resource[end])) ++end;
        if (end > begin) return resource.substr(begin, end - begin);
    }
    return "";
}

std::string getExtensionIdFromUrl(const std::string &resource) { return getParamValueFromUrl(resource, "extensionId"); }

std::string getConnectTokenFromUrl(const std::string &resource) {
    return getParamValueFromUrl(resource, "connectToken");
}

std::string resourceOf(const Handle &handle) { return server->get_con_from_hdl(handle)->get_resource(); }

bool isPageMode(settings::AppMode mode) {
    return mode == settings::AppMode::Browser || mode == settings::AppMode::Chrome;
}

void exitProcessIfIdle() {
    std::thread([] {
        std::this_thread::sleep_for(idleExitDelay);
        bool idle;
        {
            Lock lock(tablesMutex);
            idle = appConnections.empty();
        }
        if (idle) app::exit(0);
    }).detach();
}

// Configured headers come last, so they may override the content type and range headers.
httpsession::HeaderList configHeaders() {
    httpsession::HeaderList list;
    if (!hasConfigHeaders) return list;
    const nlohmann::json headers = settings::getOptionForCurrentMode("serverHeaders");
    if (!headers.is_object()) return list;
    for (const auto &[name, value] : headers.items()) {
        if (value.is_string()) list.emplace_back(name, value.get<std::string>());
    }
    return list;
}

router::Response route(const httpsession::Request &request) {
    try {
        return router::serve(getDocumentRoot() + request.target, router::parseRangeHeader(request.header("Range")));
    } catch (const std::exception &e) {
        // Answer anyway: a request left without a response would hold the client until it gives up.
        debug::log(debug::LogType::Error, std::string("Unable to serve ") + request.target + ": " + e.what());
        router::Response failed;
        failed.status = 500;
        return failed;
    }
}

// The endpoint closes every connection once a response other than an upgrade is written; saying
// so keeps clients from sending their next request on it.
void markClosing(const WsServer::connection_ptr &con) { con->replace_header("Connection", "close"); }

bool isServedHost(const httpsession::Request &request) {
    return settings::getMode() != settings::AppMode::Cloud || isAllowedHost(request.header("Host"));
}

// Every plain request, whatever its method; the session frames the response and applies the
// configured headers last.
router::Response handleHTTP(const httpsession::Request &request) {
    if (isServedHost(request)) return route(request);
    router::Response refused;
    refused.status = 403;
    return refused;
}

// Plain requests are served before the endpoint sees a connection; one reaches it only inside a
// handed-over handshake it does not take as one.
void refuseNonHandshake(const Handle &handle) {
    auto con = server->get_con_from_hdl(handle);
    con->set_status(websocketpp::http::status_code::bad_request);
    con->replace_header("Content-Length", "0");
    markClosing(con);
}

int configuredPort() {
    const nlohmann::json port = settings::getOptionForCurrentMode("port");
    if (port.is_null()) return 0;
    if (!port.is_number_integer() || port.get<int64_t>() < 0 || port.get<int64_t>() > 65535) {
        throw std::runtime_error("The port option must be an integer from 0 to 65535: set it, or --port=<number>, "
                                 "to a free port, or to 0 to let the system choose one");
    }
    return port.get<int>();
}

// The socket calls report errno values in the library's own category, which std::errc does not match.
bool isSocketError(const std::error_code &ec, int number) {
    return ec == asio::error_code(number, asio::system_category());
}

// Why the socket could not listen, and what to change so that it can.
std::string listenFailure(const std::error_code &ec, const std::string &address, int port) {
    const std::string where = "port " + std::to_string(port);
    if (isSocketError(ec, EADDRINUSE)) {
        return "The " + where +
               " is already in use by another program: set another port with the port option or "
               "--port=<number>, or 0 to let the system choose a free one";
    }
    if (isSocketError(ec, EACCES)) {
        return "This user may not listen on " + where +
               " (ports below 1024 need privileges): set a port of 1024 "
               "or above with the port option or --port=<number>";
    }
    if (isSocketError(ec, EADDRNOTAVAIL)) {
        return "The address " + address +
               " is not available on this machine: check the network setup of the "
               "mode, or choose another mode with --mode";
    }
    return "Unable to listen on " + where + " of " + address + ": " + ec.message();
}

// "scheme://host[:port]" of an absolute address; empty for anything else.
std::string originOf(const std::string &url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return "";
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// Browsers name the page that opens a WebSocket in Origin (programs such as extensions send none).
// A page of another web site must not drive the native API, even one that read a token from the
// globals script: only the app's own pages (served here, or at its configured absolute url) may.
bool isAllowedOrigin(const std::string &origin, const std::string &hostHeader) {
    if (origin.empty()) return true;
    if (origin == "http://" + hostHeader || origin == "https://" + hostHeader) return true;
    const std::string port = std::to_string(configuredPort());
    if (origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port) return true;
    const nlohmann::json url = settings::getOptionForCurrentMode("url");
    return url.is_string() && originOf(url.get<std::string>()) == origin;
}

bool isUpgradeHost(const WsServer::connection_ptr &con) {
    if (settings::getMode() == settings::AppMode::Cloud) return isAllowedHost(con->get_request_header("Host"));
    const std::string &host = con->get_uri()->get_host();
    return host == "localhost" || host == "127.0.0.1";
}

bool acceptsUpgrade(const WsServer::connection_ptr &con) {
    if (!isUpgradeHost(con)) return false;
    if (!isAllowedOrigin(con->get_request_header("Origin"), con->get_request_header("Host"))) return false;
    const std::string &resource = con->get_resource();
    if (!hasConnectToken(resource)) return false;
    if (!authbasic::verifyConnectToken(getConnectTokenFromUrl(resource))) return false;
    if (isExtensionEndpoint(resource)) return extensions::isLoaded(getExtensionIdFromUrl(resource));
    return true;
}

bool handleValidate(const Handle &handle) {
    auto con = server->get_con_from_hdl(handle);
    if (acceptsUpgrade(con)) return true;
    markClosing(con);
    return false;
}

void handleConnect(const Handle &handle) {
    const std::string resource = resourceOf(handle);
    int total;
    if (isExtensionEndpoint(resource)) {
        const std::string id = getExtensionIdFromUrl(resource);
        {
            Lock lock(tablesMutex);
            extConnections[id] = handle;
            total = connectionCount(lock);
        }
        events::dispatch("extClientConnect", id);
    } else {
        int pages;
        {
            Lock lock(tablesMutex);
            appConnections.insert(handle);
            pages = static_cast<int>(appConnections.size());
            total = connectionCount(lock);
        }
        events::dispatch("appClientConnect", pages);
    }
    events::dispatch("clientConnect", total);
}

// Uploads in frames. A call asking to upload its bytes in a frame waits for them in the very next
// message of its connection, and for at most uploadWait; on the loop thread only.
constexpr auto uploadWait = std::chrono::seconds(30);

struct WaitingUpload {
    Recipient sender;
    router::NativeMessage call;
    uint64_t serial;
    asio::steady_timer timer;
};
using WaitingTable = std::map<Handle, WaitingUpload, HandleLess>;
struct WaitingUploads {
    WaitingTable calls;
    uint64_t serials = 0;
};
WaitingUploads &uploads = *new WaitingUploads;
WaitingTable &waitingUploads = uploads.calls;

void forgetWaitingUpload(const Handle &handle) {
    if (waitingUploads.erase(handle) == 0) return;
    debug::log(debug::LogType::Warning, "A connection closed before the binary frame of its call arrived");
}

void handleDisconnect(const Handle &handle) {
    forgetWaitingUpload(handle);
    const std::string resource = resourceOf(handle);
    int total;
    if (isExtensionEndpoint(resource)) {
        const std::string id = getExtensionIdFromUrl(resource);
        {
            Lock lock(tablesMutex);
            wsMode.erase(handle);
            extConnections.erase(id);
            total = connectionCount(lock);
        }
        events::dispatch("extClientDisconnect", id);
    } else {
        int pages;
        {
            Lock lock(tablesMutex);
            wsMode.erase(handle);
            appConnections.erase(handle);
            pages = static_cast<int>(appConnections.size());
            total = connectionCount(lock);
        }
        if (isPageMode(settings::getMode())) exitProcessIfIdle();
        events::dispatch("appClientDisconnect", pages);
    }
    events::dispatch("clientDisconnect", total);
}

// The bytes frame goes right before its reply, in one turn of the loop, so a client holds the
// bytes when the reply naming them arrives.
void sendWithBytes(const Recipient &to, Frame bytes, Frame message) {
    asio::dispatch(server->get_io_service(), [to, bytes = std::move(bytes), message = std::move(message)] {
        deliver({to.handle, websocketpp::frame::opcode::binary}, bytes);
        deliver(to, message);
    });
}

void reply(const Recipient &to, router::NativeMessage result) {
    // Moved, not copied: outputs such as file contents can be large.
    nlohmann::json message = nlohmann::json::object();
    std::optional<std::string> bytes;
    if (result.binary) bytes = frames::takeReplyBytes(result.data);
    message["id"] = std::move(result.id);
    message["method"] = std::move(result.method);
    message["data"] = std::move(result.data);
    if (!bytes) {
        std::string payload = helpers::jsonToString(message);
        message = nullptr;
        sendTo(to, framed(std::move(payload), to.opcode));
        return;
    }
    message["binary"] = bytes->size();
    Frame frame = framed(frames::encode(message["id"].get<std::string>(), *bytes), websocketpp::frame::opcode::binary);
    bytes.reset();
    sendWithBytes(to, std::move(frame), framed(helpers::jsonToString(message), to.opcode));
}

using Work = std::function<void()>;

// Work a controller queues with afterReply while it runs on a worker: it goes to the loop once
// the reply is queued there, so it still follows the reply.
thread_local std::vector<Work> *afterWorkerReply = nullptr;

class DeferringAfterReply {
public:
    explicit DeferringAfterReply(std::vector<Work> &later) { afterWorkerReply = &later; }
    ~DeferringAfterReply() { afterWorkerReply = nullptr; }
    DeferringAfterReply(const DeferringAfterReply &) = delete;
    DeferringAfterReply &operator=(const DeferringAfterReply &) = delete;
};

// The reply goes to the loop like any send from another thread; a connection closed meanwhile
// is skipped there.
void runOnWorker(const Recipient &sender, std::function<router::NativeMessage()> call) {
    workers::run([sender, call = std::move(call)] {
        std::vector<Work> later;
        {
            const DeferringAfterReply deferring(later);
            reply(sender, call());
        }
        for (auto &work : later) asio::post(server->get_io_service(), std::move(work));
    });
}

// A text message that is not UTF-8 ends the connection with the close websocketpp's own check
// gives; any other message that is no native call is logged and dropped.
void refuseUnreadable(const Handle &handle, const wire::Message &message) {
    if (message.get_opcode() != websocketpp::frame::opcode::text || helpers::isValidUtf8(message.get_payload())) {
        debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_SR_UNBPARS));
        return;
    }
    namespace wserror = websocketpp::processor::error;
    const auto invalid = wserror::make_error_code(wserror::invalid_utf8);
    websocketpp::lib::error_code ec;
    server->get_con_from_hdl(handle)->close(wserror::to_ws(invalid), invalid.message(), ec);
}

void dispatchCall(const Recipient &sender, router::NativeMessage request) {
    router::PreparedCall call = router::prepareNativeMethod(std::move(request));
    if (call.blocking == router::Blocking::May) {
        runOnWorker(sender, std::move(call.run));
        return;
    }
    reply(sender, call.run());
}

void refuseCall(const Recipient &sender, router::NativeMessage call, const std::string &why) {
    call.binary = false;
    call.data = errors::makeRuntimeErrorOutput(why);
    reply(sender, std::move(call));
}

// Takes the waiting upload out of the table; its timer goes with it.
std::pair<Recipient, router::NativeMessage> takeWaitingUpload(WaitingTable::iterator it) {
    std::pair<Recipient, router::NativeMessage> taken{it->second.sender, std::move(it->second.call)};
    waitingUploads.erase(it);
    return taken;
}

// Answers the upload waiting on this connection, if any, with the reason it got no bytes.
void endWaitingUpload(const Handle &handle, const std::string &why) {
    auto it = waitingUploads.find(handle);
    if (it == waitingUploads.end()) return;
    auto [sender, call] = takeWaitingUpload(it);
    refuseCall(sender, std::move(call), why);
}

// The checks run before any bytes are taken: a call that may not run is refused at once.
void awaitUploadBytes(const Recipient &sender, router::NativeMessage request) {
    if (auto refused = router::refuseNativeMethod(request)) {
        reply(sender, std::move(*refused));
        return;
    }
    asio::steady_timer timer(server->get_io_service());
    WaitingUpload entry{sender, std::move(request), ++uploads.serials, std::move(timer)};
    WaitingUpload &waiting = waitingUploads.insert_or_assign(sender.handle, std::move(entry)).first->second;
    waiting.timer.expires_after(uploadWait);
    waiting.timer.async_wait([handle = sender.handle, serial = waiting.serial](const asio::error_code &ec) {
        auto it = waitingUploads.find(handle);
        if (ec || it == waitingUploads.end() || it->second.serial != serial) return;
        endWaitingUpload(handle, "No binary frame with the bytes of the call arrived within " +
                                     std::to_string(uploadWait.count()) + " seconds");
    });
}

// A bytes frame: the upload waiting for it runs with its bytes; any other is answered (when it
// names an id) and logged, and changes nothing else.
void routeBytesFrame(const Handle &handle, const std::string &payload) {
    frames::Decoded frame = frames::decode(payload);
    auto it = waitingUploads.find(handle);
    if (frame.error.empty() && it != waitingUploads.end() && it->second.call.id == frame.id) {
        auto [sender, call] = takeWaitingUpload(it);
        frames::joinUploadBytes(call.data, frame.bytes);
        dispatchCall(sender, std::move(call));
        return;
    }
    const std::string why = frame.error.empty() ? "no call with the id " + frame.id + " waits for binary data"
                                                : "the binary frame cannot be read: " + frame.error;
    debug::log(debug::LogType::Warning, "Ignored a binary frame from " + resourceOf(handle) + ": " + why);
    endWaitingUpload(handle, "The message after the call was not its binary frame");
    Recipient sender{handle, websocketpp::frame::opcode::text};
    {
        Lock lock(tablesMutex);
        sender.opcode = opcodeFor(lock, handle);
    }
    if (!frame.error.empty()) return;
    router::NativeMessage stray{frame.id, "", "", errors::makeRuntimeErrorOutput("Ignored a binary frame: " + why)};
    reply(sender, std::move(stray));
}

void handleMessage(const Handle &handle, const WsServer::message_ptr &message) {
    const std::string &payload = message->get_payload();
    if (message->get_opcode() == websocketpp::frame::opcode::binary && frames::isBytesFrame(payload)) {
        routeBytesFrame(handle, payload);
        return;
    }
    endWaitingUpload(handle, "The message after the call was not its binary frame");
    Recipient sender{handle, websocketpp::frame::opcode::text};
    if (isExtensionEndpoint(resourceOf(handle))) {
        Lock lock(tablesMutex);
        sender.opcode = wsMode.emplace(handle, message->get_opcode()).first->second;
    }
    auto request = router::parseNativeMessage(payload);
    if (!request) {
        refuseUnreadable(handle, *message);
        return;
    }
    const frames::Transfer transfer = request->binary ? frames::transferOf(request->method) : frames::Transfer::None;
    if (transfer != frames::Transfer::None && !frames::fitsFrame(request->id)) {
        refuseCall(sender, std::move(*request),
                   "A call with binary transfer needs an id of 1 to " + std::to_string(frames::maxIdLength) + " bytes");
        return;
    }
    if (transfer == frames::Transfer::Upload) {
        awaitUploadBytes(sender, std::move(*request));
        return;
    }
    dispatchCall(sender, std::move(*request));
}

std::string navigationUrl(int port) {
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    const nlohmann::json configured = settings::getOptionForCurrentMode("url");
    if (!configured.is_string()) return url;
    const std::string value = configured.get<std::string>();
    return !value.empty() && value.front() == '/' ? url + value : value;
}

void runLoop() {
    loopThread = std::this_thread::get_id();
    // A handler that throws unwinds out of run(); the loop resumes so one bad request
    // cannot take the whole server down.
    for (;;) {
        try {
            server->run();
            return;
        } catch (const std::exception &e) {
            debug::log(debug::LogType::Error, std::string("Server loop error: ") + e.what());
        } catch (...) {
            debug::log(debug::LogType::Error, "Server loop error");
        }
    }
}

// Replies and events are small: send them at once rather than after the peer's delayed ACK.
void setNoDelay(const Handle &handle) {
    websocketpp::lib::error_code ec;
    auto connection = server->get_con_from_hdl(handle, ec);
    if (ec) return;
    asio::error_code ignored;
    connection->get_raw_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
}

// Accepting. The loop takes clients with accept4 itself, so each client socket is close-on-exec
// from its first moment (programs started meanwhile, the web view's among them, must not inherit
// it), and so that running out of descriptors pauses accepting instead of retrying in a busy loop.
using AcceptorPtr = std::shared_ptr<asio::ip::tcp::acceptor>;

constexpr auto acceptPause = std::chrono::milliseconds(100);

struct Acceptor {
    AcceptorPtr socket;
    // Held in reserve: at the descriptor limit it is given up for a moment to take a waiting
    // client and close it at once, so that client fails fast instead of waiting on a server that
    // cannot serve it.
    base::UniqueFd spare;
    std::unique_ptr<asio::steady_timer> pause;
};
Acceptor &acceptor = *new Acceptor;

base::UniqueFd openSpareDescriptor() { return base::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

websocketpp::lib::error_code prepareAcceptor(const AcceptorPtr &socket) {
    acceptor.socket = socket;
    websocketpp::lib::error_code ec;
    // Never block the loop on a client that went away between readiness and accept.
    socket->non_blocking(true, ec);
    if (!ec && !base::setCloseOnExec(socket->native_handle())) ec.assign(errno, std::system_category());
    return ec;
}

void acceptNext();

void acceptAfterPause() {
    acceptor.pause->expires_after(acceptPause);
    acceptor.pause->async_wait([](const asio::error_code &ec) {
        if (!ec) acceptNext();
    });
}

void dropWaitingClient() {
    acceptor.spare.reset();
    base::UniqueFd dropped(::accept4(acceptor.socket->native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
    dropped.reset();
    acceptor.spare = openSpareDescriptor();
}

// The next request of the client is a WebSocket handshake, still unread: the endpoint reads it
// and applies every rule of the handshake.
void startConnection(base::UniqueFd client) {
    WsServer::connection_ptr con = server->get_connection();
    if (!con) return;
    asio::error_code ec;
    con->get_raw_socket().assign(acceptor.socket->local_endpoint().protocol(), client.get(), ec);
    if (ec) {
        con->terminate(ec);
        return;
    }
    client.release();
    con->start();
}

const httpsession::Handlers &sessionHandlers = *new httpsession::Handlers{handleHTTP, configHeaders, startConnection};

// One accept per readiness; what the error says decides when to try again.
void acceptReady() {
    base::UniqueFd client(::accept4(acceptor.socket->native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) {
        httpsession::start(server->get_io_service(), acceptor.socket->local_endpoint().protocol(), std::move(client),
                           sessionHandlers);
        acceptNext();
        return;
    }
    const int error = errno;
    if (error == EMFILE || error == ENFILE) dropWaitingClient();
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        acceptAfterPause();
        return;
    }
    // Nothing waiting after all, or a client that gave up before it was taken.
    acceptNext();
}

void acceptNext() {
    if (!server->is_listening()) return;
    acceptor.socket->async_wait(asio::ip::tcp::acceptor::wait_read, [](const asio::error_code &ec) {
        // Cancelled: the server stopped listening.
        if (!ec) acceptReady();
    });
}

void startAccepting() {
    acceptor.spare = openSpareDescriptor();
    acceptor.pause = std::make_unique<asio::steady_timer>(server->get_io_service());
    acceptNext();
}

} // namespace

std::string init() {
    const int requestedPort = configuredPort();
    sendQueueLimit = configuredSendQueueLimit();
    server = new WsServer();
    server->clear_access_channels(websocketpp::log::alevel::all);
    server->clear_error_channels(websocketpp::log::elevel::all);
    // No Server header: the library's name and version only help someone choose an exploit.
    server->set_user_agent("");
    server->set_http_handler(&refuseNonHandshake);
    server->set_validate_handler(&handleValidate);
    server->set_open_handler(&handleConnect);
    server->set_close_handler(&handleDisconnect);
    server->set_message_handler(&handleMessage);
    server->set_tcp_post_init_handler(&setNoDelay);
    server->set_tcp_pre_bind_handler(&prepareAcceptor);
    server->init_asio();
    server->set_reuse_addr(true);

    const bool cloud = settings::getMode() == settings::AppMode::Cloud;
    const std::string host = cloud ? "0.0.0.0" : "127.0.0.1";
    websocketpp::lib::error_code ec;
    server->listen(asio::ip::tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(requestedPort)),
                   ec);
    if (ec) throw std::runtime_error(listenFailure(ec, host, requestedPort));
    startAccepting();

    const int port = server->get_local_endpoint(ec).port();
    if (ec) throw std::runtime_error("Unable to read the bound port: " + ec.message());
    if (port != requestedPort) settings::setPort(port);

    initialized = true;
    hasConfigHeaders = !settings::getOptionForCurrentMode("serverHeaders").is_null();
    return navigationUrl(port);
}

void startAsync() {
    if (!server) return;
    std::thread(runLoop).detach();
}

void stop() {
    if (!server) return;
    // On the loop thread the posted task could not run until this call returned, so waiting for it
    // would just time out.
    if (std::this_thread::get_id() == loopThread) {
        websocketpp::lib::error_code ec;
        server->stop_listening(ec);
        return;
    }
    // From another thread the endpoint is touched on its own loop only; a loop busy in a
    // long controller must not hold the caller for ever.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The task shares ownership of the promise because it may run after the wait below has given
    // up and this function has returned.
    asio::post(server->get_io_service(), [done] {
        websocketpp::lib::error_code ec;
        server->stop_listening(ec);
        done->set_value();
    });
    // A loop that is busy or has not started can cost the caller the full second; the posted task
    // stays queued.
    finished.wait_for(std::chrono::seconds(1));
}

void afterReply(std::function<void()> work) {
    if (afterWorkerReply) {
        afterWorkerReply->push_back(std::move(work));
        return;
    }
    if (!server) {
        work();
        return;
    }
    asio::post(server->get_io_service(), std::move(work));
}

bool isInitialized() { return initialized; }

std::string getDocumentRoot() {
    const nlohmann::json root = settings::getOptionForCurrentMode("documentRoot");
    if (!root.is_string()) return "";
    return helpers::normalizePath(root.get<std::string>());
}

// Returns a copy in id order, as the map sorts its keys; a listed extension may have disconnected
// by the time the caller looks.
std::vector<std::string> getConnectedExtensions() {
    Lock lock(tablesMutex);
    std::vector<std::string> ids;
    ids.reserve(extConnections.size());
    for (const auto &entry : extConnections) ids.push_back(entry.first);
    return ids;
}

void broadcast(const nlohmann::json &message) {
    std::vector<Recipient> recipients;
    {
        Lock lock(tablesMutex);
        recipients = appRecipients(lock);
        auto extensions = extRecipients(lock);
        recipients.insert(recipients.end(), extensions.begin(), extensions.end());
    }
    sendAll(recipients, message);
}

void broadcastToAllApps(const nlohmann::json &message) {
    std::vector<Recipient> recipients;
    {
        Lock lock(tablesMutex);
        recipients = appRecipients(lock);
    }
    sendAll(recipients, message);
}

void broadcastToAllExtensions(const nlohmann::json &message) {
    std::vector<Recipient> recipients;
    {
        Lock lock(tablesMutex);
        recipients = extRecipients(lock);
    }
    sendAll(recipients, message);
}

bool sendToExtension(const std::string &extensionId, const nlohmann::json &message) {
    Recipient recipient;
    {
        Lock lock(tablesMutex);
        auto it = extConnections.find(extensionId);
        if (it == extConnections.end()) return false;
        recipient = {it->second, opcodeFor(lock, it->second)};
    }
    sendTo(recipient, framed(helpers::jsonToString(message), recipient.opcode));
    return true;
}

} // namespace appserver
