// The load client's WebSocket: blocking raw sockets and just enough framing for unfragmented
// text messages, so the client costs far less per message than any server it drives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

// Connects to the loopback address only. The caller owns the returned descriptor; a refused
// connection closes it here and gives -1 instead of throwing.
inline int connectTcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, a small frame could be held back until earlier data is acknowledged, and that
    // wait would show up in measured latency.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A write may take only part of the bytes, so the view shrinks from the front until nothing is
// left. An empty view writes nothing.
inline void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) throw std::runtime_error("write failed");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Appends one masked, final text frame.
inline void appendFrame(std::string &out, std::string_view payload) {
    static constexpr unsigned char mask[4] = {0x3a, 0x5c, 0x71, 0x0e};
    // 0x81 is the final-fragment bit plus opcode 1, text.
    out += static_cast<char>(0x81);
    const size_t n = payload.size();
    // The high bit of the length byte marks the frame as masked. A payload of 200 bytes takes the
    // second form: 0xFE, then 0x00 0xC8.
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    }
    out.append(reinterpret_cast<const char *>(mask), 4);
    // Marks where this payload begins, so the mask starts at its first byte even when out already
    // holds earlier frames.
    const size_t at = out.size();
    out.append(payload);
    for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<char>(out[at + i] ^ mask[i & 3]);
}

class WsClient {
  public:
    // Connects and upgrades; resource is the request target, such as "/?connectToken=x".
    WsClient(int port, const std::string &resource) : fd(connectTcp(port)) {
        if (fd < 0) throw std::runtime_error("connect failed");
        writeAll(fd, "GET " + resource + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
        size_t end;
        while ((end = input.find("\r\n\r\n")) == std::string::npos) fill();
        if (input.compare(0, 12, "HTTP/1.1 101") != 0) throw std::runtime_error("upgrade refused: " + input.substr(0, 40));
        // The read that completed the headers may also have brought in the first frames; parsing
        // starts right after the blank line and keeps them.
        start = end + 4;
    }
    // The destructor closes the descriptor, so a copy would close it twice.
    WsClient(const WsClient &) = delete;
    WsClient &operator=(const WsClient &) = delete;
    ~WsClient() { ::close(fd); }

    void send(std::string_view payload) {
        std::string frame;
        appendFrame(frame, payload);
        writeAll(fd, frame);
    }
    // Takes frames already built with appendFrame, so several can go out in one write.
    void sendRaw(std::string_view frames) { writeAll(fd, frames); }

    // The payload of the next data message; valid until the next call.
    std::string_view next() {
        for (;;) {
            if (auto message = parse()) return *message;
            fill();
        }
    }

    // True when more bytes are already buffered, so a caller can batch its answers.
    bool buffered() const { return start < input.size(); }

    const int fd;

  private:
    std::string input;
    // Offset of the first unparsed byte. Parsing only moves it forward; consumed bytes stay in
    // place until fill, which keeps a returned view readable.
    size_t start = 0;

    void fill() {
        // A fully consumed buffer is reset without moving anything. Otherwise the unparsed tail is
        // moved down only after more than 1 MiB has been consumed, not on each read.
        if (start > 0 && start == input.size()) {
            input.clear();
            start = 0;
        } else if (start > (1 << 20)) {
            input.erase(0, start);
            start = 0;
        }
        const size_t had = input.size();
        // Growing may reallocate the buffer, which ends the life of earlier views. The second
        // resize trims it to what was really read, also before the throw.
        input.resize(had + (1 << 18));
        const ssize_t n = ::read(fd, input.data() + had, 1 << 18);
        input.resize(had + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0) throw std::runtime_error("connection closed");
    }

    // One complete frame from the buffer, skipping control frames; nothing when incomplete.
    std::optional<std::string_view> parse() {
        for (;;) {
            const size_t have = input.size() - start;
            if (have < 2) return std::nullopt;
            const auto *p = reinterpret_cast<const unsigned char *>(input.data() + start);
            size_t header = 2;
            uint64_t length = p[1] & 0x7f;
            if (length == 126) {
                header = 4;
                if (have < header) return std::nullopt;
                length = (uint64_t(p[2]) << 8) | p[3];
            } else if (length == 127) {
                header = 10;
                if (have < header) return std::nullopt;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            }
            // start has not moved yet, so after the next fill the same frame is parsed again from
            // its header.
            if (have < header + length) return std::nullopt;
            const int opcode = p[0] & 0x0f;
            std::string_view payload(input.data() + start + header, length);
            start += header + length;
            // Other control frames, such as pings, are already consumed by now and the loop goes
            // on to the next frame; no pong is sent.
            if (opcode == 0x8) throw std::runtime_error("closed by server");
            if (opcode == 0x1 || opcode == 0x2) return payload;
        }
    }
};

// A reply ends with its method member; an event ends with its event name.
inline bool isReply(std::string_view message) {
    // Searching only the tail keeps the cost flat for long messages: with 1000 bytes the search
    // starts at 840, while one of 160 or fewer is searched whole.
    const std::string_view tail = message.substr(message.size() > 160 ? message.size() - 160 : 0);
    return tail.find("\"method\":\"") != std::string_view::npos;
}

} // namespace bench
