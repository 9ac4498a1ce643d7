#include "server/http_session.h"

#include <http_parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "base/helpers.h"

namespace httpsession {

namespace {

// Far beyond any browser's head; the WebSocket endpoint takes no larger one either.
constexpr size_t maxHeadSize = size_t{16} << 10;
// Between requests, and for the whole of a head: a client that sends nothing, or a head byte by
// byte, holds its descriptor no longer.
constexpr auto idleTimeout = std::chrono::seconds(10);
// A client that takes nothing of its response for this long is given up.
constexpr auto sendTimeout = std::chrono::seconds(60);
// After the last response the client's remaining input is read away for a moment, so closing
// with unread data cannot reset the connection before the response reaches it.
constexpr auto lingerTimeout = std::chrono::seconds(2);
constexpr int maxRequestsPerConnection = 1000;
// Request bodies mean nothing here: a small one is read and dropped, a larger one ends the
// connection after its response.
constexpr uint64_t maxDiscardedBody = 1 << 20;
// Never more than this in one write, so one large body cannot hold the loop from other clients.
constexpr size_t maxChunk = 1 << 20;

struct CaseInsensitiveLess {
    bool operator()(const std::string &a, const std::string &b) const {
        return helpers::toLowerAscii(a) < helpers::toLowerAscii(b);
    }
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

const char *reasonPhrase(int status) { return http_status_str(static_cast<http_status>(status)); }

std::string statusLine(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
}

std::string renderHead(int status, const HeaderMap &headers) {
    std::string head = statusLine(status);
    for (const auto &[name, value] : headers) head.append(name).append(": ").append(value).append("\r\n");
    return head.append("\r\n");
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::io_context &io, const Handlers &handlers) : socket_(io), timer_(io), handlers_(handlers) {}

    bool adopt(const asio::ip::tcp &protocol, base::UniqueFd client) {
        asio::error_code ec;
        socket_.assign(protocol, client.get(), ec);
        if (ec) return false;
        client.release();
        socket_.non_blocking(true, ec);
        // Small responses go out at once rather than after the peer's delayed ACK.
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        return !ec;
    }

    void awaitRequest() {
        armTimer(idleTimeout);
        readHead();
    }

private:
    int fd() { return socket_.native_handle(); }

    void armTimer(std::chrono::seconds after) {
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this()](const asio::error_code &ec) {
            if (!ec) self->closeNow();
        });
    }

    void closeNow() {
        asio::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    // Readiness is reported only once more than `bytes` wait, so a head that arrives in pieces
    // is looked at again only when a piece arrives.
    void setReadThreshold(size_t bytes) {
        const int value = static_cast<int>(std::max<size_t>(bytes, 1));
        if (value == readThreshold_) return;
        readThreshold_ = value;
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
    }

    void waitReadable(void (Session::*next)()) {
        socket_.async_wait(asio::ip::tcp::socket::wait_read,
                           [self = shared_from_this(), next](const asio::error_code &ec) {
                               if (!ec) ((*self).*next)();
                           });
    }

    // Each wait for room starts the send timeout afresh: the client took something since the last.
    void waitWritable(void (Session::*next)()) {
        armTimer(sendTimeout);
        socket_.async_wait(asio::ip::tcp::socket::wait_write,
                           [self = shared_from_this(), next](const asio::error_code &ec) {
                               if (!ec) ((*self).*next)();
                           });
    }

    // The head is only peeked at: a WebSocket handshake must reach its endpoint whole.
    void readHead() {
        peeked_.resize(maxHeadSize);
        const ssize_t got = ::recv(fd(), peeked_.data(), peeked_.size(), MSG_PEEK);
        if (got < 0 && (wouldBlock(errno) || errno == EINTR)) {
            setReadThreshold(1);
            waitReadable(&Session::readHead);
            return;
        }
        if (got <= 0) {
            closeNow();
            return;
        }
        peeked_.resize(static_cast<size_t>(got));
        const size_t length = headLength(peeked_);
        if (length > 0) {
            setReadThreshold(1);
            handleHead(length);
            return;
        }
        if (peeked_.size() >= maxHeadSize) {
            setReadThreshold(1);
            refuse(431);
            return;
        }
        setReadThreshold(peeked_.size() + 1);
        waitReadable(&Session::readHead);
    }

    void handleHead(size_t length) {
        peeked_.resize(length);
        ParsedHead head = parseHead(peeked_);
        if (!head.ok) {
            refuse(400);
            return;
        }
        if (head.isWebSocket) {
            timer_.cancel();
            handOver();
            return;
        }
        if (!consume(length)) return;
        ++served_;
        request_ = std::move(head);
        closeAfter_ = !request_.keepAlive || served_ >= maxRequestsPerConnection || request_.chunked ||
                      request_.contentLength > maxDiscardedBody;
        toDiscard_ = closeAfter_ ? 0 : request_.contentLength;
        discardBody();
    }

    void handOver() {
        asio::error_code ec;
        const int client = socket_.release(ec);
        if (ec) {
            closeNow();
            return;
        }
        handlers_.upgrade(base::UniqueFd(client));
    }

    // Takes bytes already peeked at off the socket.
    bool consume(size_t length) {
        while (length > 0) {
            char sink[4096];
            const ssize_t got = ::recv(fd(), sink, std::min(length, sizeof sink), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                closeNow();
                return false;
            }
            length -= static_cast<size_t>(got);
        }
        return true;
    }

    void discardBody() {
        while (toDiscard_ > 0) {
            char sink[16 * 1024];
            const ssize_t got = ::recv(fd(), sink, static_cast<size_t>(std::min<uint64_t>(toDiscard_, sizeof sink)), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && wouldBlock(errno)) {
                waitReadable(&Session::discardBody);
                return;
            }
            if (got <= 0) {
                closeNow();
                return;
            }
            toDiscard_ -= static_cast<uint64_t>(got);
        }
        answer();
    }

    void answer() {
        response_ = handlers_.respond(request_.request);
        HeaderMap headers;
        headers["Content-Type"] = response_.contentType;
        for (const auto &[name, value] : response_.headers) headers[name] = value;
        for (const auto &[name, value] : handlers_.lastHeaders()) headers[name] = value;
        // The framing is the connection's own: a configured header cannot make it lie.
        headers["Content-Length"] = std::to_string(response_.bodyLength());
        headers.erase("Connection");
        // HTTP/1.1 keeps a connection unless told otherwise; an HTTP/1.0 client that asked to keep
        // it must hear that it was kept.
        if (closeAfter_) headers["Connection"] = "close";
        else if (request_.legacyVersion) headers["Connection"] = "keep-alive";
        out_ = renderHead(response_.status, headers);
        if (request_.isHead) response_ = router::Response{};
        else out_ += response_.data;
        outSent_ = 0;
        fileSent_ = 0;
        writeResponse();
    }

    void refuse(int status) {
        HeaderMap headers{{"Connection", "close"}, {"Content-Length", "0"}};
        out_ = renderHead(status, headers);
        outSent_ = 0;
        fileSent_ = 0;
        response_ = router::Response{};
        closeAfter_ = true;
        writeResponse();
    }

    // Returns false once the connection is gone or must wait.
    bool sendStep(const char *bytes, size_t size, size_t &sent, bool more) {
        const ssize_t wrote =
            ::send(fd(), bytes + sent, std::min(size - sent, maxChunk), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (wrote < 0 && errno == EINTR) return true;
        if (wrote < 0 && wouldBlock(errno)) {
            waitWritable(&Session::writeResponse);
            return false;
        }
        if (wrote < 0) {
            closeNow();
            return false;
        }
        sent += static_cast<size_t>(wrote);
        return true;
    }

    bool sendFileStep() {
        const fs::FileSpan &file = response_.file;
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(file.length - fileSent_, maxChunk));
        if (file.bytes) {
            size_t sent = static_cast<size_t>(fileSent_);
            const bool going = sendStep(file.bytes, static_cast<size_t>(file.length), sent, false);
            fileSent_ = static_cast<int64_t>(sent);
            return going;
        }
        off_t at = static_cast<off_t>(file.offset + fileSent_);
        const ssize_t wrote = ::sendfile(fd(), file.fd.get(), &at, chunk);
        if (wrote < 0 && errno == EINTR) return true;
        if (wrote < 0 && wouldBlock(errno)) {
            waitWritable(&Session::writeResponse);
            return false;
        }
        // A file that shrank after its length was sent cannot end this response: the client
        // sees it cut short.
        if (wrote <= 0) {
            closeNow();
            return false;
        }
        fileSent_ += wrote;
        return true;
    }

    void writeResponse() {
        const bool hasFile = response_.file.length > 0;
        while (outSent_ < out_.size()) {
            if (!sendStep(out_.data(), out_.size(), outSent_, hasFile)) return;
        }
        while (fileSent_ < response_.file.length) {
            if (!sendFileStep()) return;
        }
        response_ = router::Response{};
        out_.clear();
        if (closeAfter_) {
            linger();
            return;
        }
        // Through the loop, not by recursion: a client pipelining many requests must neither
        // deepen the stack nor keep other clients waiting.
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
    }

    void linger() {
        ::shutdown(fd(), SHUT_WR);
        armTimer(lingerTimeout);
        drain();
    }

    void drain() {
        for (;;) {
            char sink[16 * 1024];
            const ssize_t got = ::recv(fd(), sink, sizeof sink, 0);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && wouldBlock(errno)) {
                waitReadable(&Session::drain);
                return;
            }
            closeNow();
            return;
        }
    }

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    const Handlers &handlers_;
    std::string peeked_;
    ParsedHead request_;
    router::Response response_;
    std::string out_;
    size_t outSent_ = 0;
    int64_t fileSent_ = 0;
    uint64_t toDiscard_ = 0;
    int served_ = 0;
    int readThreshold_ = 1;
    bool closeAfter_ = false;
};

} // namespace

void start(asio::io_context &io, const asio::ip::tcp &protocol, base::UniqueFd client, const Handlers &handlers) {
    auto session = std::make_shared<Session>(io, handlers);
    if (session->adopt(protocol, std::move(client))) session->awaitRequest();
}

} // namespace httpsession
