// The load client's HTTP/1.1 connection: one GET at a time, the connection reused while the
// server keeps it (no "Connection: close", not closed under us) and opened anew when it does not,
// bodies counted and dropped so a 100 MiB answer costs the client no memory.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ws_client.h"

namespace bench {

struct HttpResponse {
    int status = 0;
    size_t bodyBytes = 0;
};

class HttpConnection {
public:
    explicit HttpConnection(int port) : port(port) {}
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;
    ~HttpConnection() { drop(); }

    // Sends request (a whole GET) and reads its response; a kept connection the server has
    // meanwhile closed is opened anew and the request sent again.
    HttpResponse get(std::string_view request) {
        const bool reused = fd >= 0;
        if (!reused) open();
        HttpResponse response;
        if (exchange(request, response)) return response;
        if (!reused) throw std::runtime_error("HTTP server closed a fresh connection without answering");
        drop();
        open();
        if (!exchange(request, response))
            throw std::runtime_error("HTTP server closed a fresh connection without answering");
        return response;
    }

    // Connections opened so far: equal to the requests when the server closes after each one.
    long opened = 0;

private:
    const int port;
    int fd = -1;
    std::string input;
    size_t start = 0;

    void open() {
        fd = connectTcp(port);
        if (fd < 0) throw std::runtime_error("HTTP connect failed");
        ++opened;
        input.clear();
        start = 0;
    }

    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // Why the last read ended the stream: 0 when the server closed it.
    int readError = 0;

    std::string endedBy() const { return readError == 0 ? "the server closed it" : std::strerror(readError); }

    size_t available() const { return input.size() - start; }

    // Reads more bytes into the buffer; false at the end of the stream or on an error.
    bool fill() {
        if (start == input.size()) {
            input.clear();
            start = 0;
        }
        const size_t had = input.size();
        input.resize(had + (1 << 18));
        const ssize_t n = ::read(fd, input.data() + had, 1 << 18);
        input.resize(had + static_cast<size_t>(n > 0 ? n : 0));
        readError = n < 0 ? errno : 0;
        return n > 0;
    }

    // False when the server closed before any byte of the answer (a kept connection timing out).
    bool exchange(std::string_view request, HttpResponse &response) {
        while (!request.empty()) {
            const ssize_t n = ::write(fd, request.data(), request.size());
            if (n <= 0) return false;
            request.remove_prefix(static_cast<size_t>(n));
        }
        size_t headEnd;
        while ((headEnd = input.find("\r\n\r\n", start)) == std::string::npos) {
            const bool nothingYet = available() == 0;
            if (!fill()) {
                if (nothingYet) return false;
                throw std::runtime_error("HTTP server closed in the middle of a response head");
            }
        }
        const std::string head = input.substr(start, headEnd - start);
        start = headEnd + 4;
        if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 12)
            throw std::runtime_error("not an HTTP response: " + head.substr(0, 40));
        response.status = std::atoi(head.c_str() + 9);
        const std::string length = header(head, "content-length");
        const bool chunked = header(head, "transfer-encoding").find("chunked") != std::string::npos;
        bool close =
            lower(header(head, "connection")).find("close") != std::string::npos || head.compare(0, 8, "HTTP/1.0") == 0;
        if (chunked) {
            response.bodyBytes = readChunked();
        } else if (!length.empty()) {
            response.bodyBytes = std::stoul(length);
            skip(response.bodyBytes);
        } else {
            response.bodyBytes = skipToEnd();
            close = true;
        }
        if (close) drop();
        return true;
    }

    static std::string lower(std::string text) {
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // The value of a header, empty when absent; names compare without case.
    static std::string header(const std::string &head, std::string_view name) {
        for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
            const size_t line = at + 2;
            if (head.size() - line <= name.size() || head[line + name.size()] != ':') continue;
            if (::strncasecmp(head.c_str() + line, name.data(), name.size()) != 0) continue;
            const size_t value = head.find_first_not_of(' ', line + name.size() + 1);
            const size_t end = head.find("\r\n", line);
            return value == std::string::npos
                       ? ""
                       : head.substr(value, end == std::string::npos ? std::string::npos : end - value);
        }
        return "";
    }

    // Drops `count` body bytes, from the buffer first, then straight from the socket.
    void skip(size_t count) {
        for (;;) {
            const size_t take = std::min(count, available());
            start += take;
            count -= take;
            if (count == 0) return;
            if (!fill()) {
                throw std::runtime_error("HTTP server closed in the middle of a body, " + std::to_string(count) +
                                         " bytes short (" + endedBy() + ")");
            }
        }
    }

    size_t skipToEnd() {
        size_t total = available();
        start = input.size();
        while (fill()) {
            total += available();
            start = input.size();
        }
        return total;
    }

    std::string line() {
        size_t end;
        while ((end = input.find("\r\n", start)) == std::string::npos) {
            if (!fill()) throw std::runtime_error("HTTP server closed in the middle of a chunk");
        }
        std::string text = input.substr(start, end - start);
        start = end + 2;
        return text;
    }

    size_t readChunked() {
        size_t total = 0;
        for (;;) {
            const size_t size = std::stoul(line(), nullptr, 16);
            if (size == 0) break;
            skip(size);
            line();
            total += size;
        }
        while (!line().empty()) {
        }
        return total;
    }
};

} // namespace bench
