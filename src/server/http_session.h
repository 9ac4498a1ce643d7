#pragma once
// Plain HTTP/1.1 on an accepted client: requests answered in order on one persistent connection,
// bodies sent from where the file lies. A WebSocket handshake is handed on unread.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "base/unique_fd.h"
#include "server/router.h"

namespace httpsession {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;
    HeaderList headers;

    // The value of a header, named in any case; repeated headers joined with ", ".
    std::string header(const std::string &name) const;
};

struct Handlers {
    std::function<router::Response(const Request &)> respond;
    // Headers applied after the response's own, so they may override them (not the framing).
    std::function<HeaderList()> lastHeaders;
    // A client whose next request is a WebSocket handshake, nothing of it read yet.
    std::function<void(base::UniqueFd)> upgrade;
};

// Serves the client on the loop of `io` until it closes, goes idle or upgrades. The handlers must
// outlive every session.
void start(asio::io_context &io, const asio::ip::tcp &protocol, base::UniqueFd client, const Handlers &handlers);

namespace detail {

// What a request head says, parsed; none of it is valid unless `ok`.
struct ParsedHead {
    bool ok = false;
    Request request;
    bool isHead = false;
    bool keepAlive = false;
    // HTTP/1.0, which closes unless it asks otherwise.
    bool legacyVersion = false;
    bool isWebSocket = false;
    bool chunked = false;
    uint64_t contentLength = 0;
};

// The length of the head at the start of `bytes`, up to and with its blank line; 0 while incomplete.
size_t headLength(const std::string &bytes);
ParsedHead parseHead(const std::string &head);

} // namespace detail

} // namespace httpsession
