// A trivial server that the load client must drive well past every
// rate it reports: WebSocket messages come back as they are; GET /<n> answers n bytes and closes.
// Usage: bench_echo [port]   (prints the bound port)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

bool readMore(int fd, std::string &in) {
    char buffer[1 << 16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    in.append(buffer, static_cast<size_t>(n));
    return true;
}

bool writeAll(int fd, const std::string &out) {
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Unmasks every complete client frame in `in` into an unmasked frame in `out`.
void echoFrames(std::string &in, std::string &out) {
    size_t at = 0;
    for (;;) {
        const size_t have = in.size() - at;
        if (have < 2) break;
        const auto *p = reinterpret_cast<const unsigned char *>(in.data() + at);
        size_t header = 2;
        uint64_t length = p[1] & 0x7f;
        if (length == 126) {
            header = 4;
            if (have < header) break;
            length = (uint64_t(p[2]) << 8) | p[3];
        } else if (length == 127) {
            header = 10;
            if (have < header) break;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
        }
        if (have < header + 4 + length) break;
        const unsigned char *mask = p + header;
        out += static_cast<char>(p[0]);
        if (length < 126) {
            out += static_cast<char>(length);
        } else if (length < 65536) {
            out += static_cast<char>(126);
            out += static_cast<char>(length >> 8);
            out += static_cast<char>(length & 0xff);
        } else {
            out += static_cast<char>(127);
            for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
        }
        for (uint64_t i = 0; i < length; ++i) out += static_cast<char>(p[header + 4 + i] ^ mask[i & 3]);
        at += header + 4 + length;
    }
    in.erase(0, at);
}

void echo(int fd, std::string in) {
    // The client does not check the accept key, so any value does.
    writeAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    std::string out;
    do {
        echoFrames(in, out);
        if (!out.empty() && !writeAll(fd, out)) break;
        out.clear();
    } while (readMore(fd, in));
    ::close(fd);
}

// Several of these share the listening socket. HTTP is answered in place, so no thread is
// started per request; a WebSocket gets a thread of its own.
void acceptLoop(int listener) {
    const std::string body(1 << 20, 'x');
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string in;
        size_t end;
        bool complete = true;
        while (complete && (end = in.find("\r\n\r\n")) == std::string::npos) complete = readMore(fd, in);
        if (complete && in.find("Upgrade: websocket") != std::string::npos) {
            std::thread(echo, fd, in.substr(end + 4)).detach();
            continue;
        }
        if (complete) {
            const size_t size = std::min<size_t>(std::strtoul(in.c_str() + 5, nullptr, 10), body.size());
            writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n" +
                             body.substr(0, size));
        }
        ::close(fd);
    }
}

} // namespace

int main(int argc, char **argv) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1024) != 0) return 1;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    std::vector<std::thread> acceptors;
    for (int i = 0; i < 4; ++i) acceptors.emplace_back(acceptLoop, listener);
    for (auto &acceptor : acceptors) acceptor.join();
}
