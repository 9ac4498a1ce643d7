#pragma once
// Plain HTTP/1.1 on an accepted client: requests answered in order on one persistent connection,
// bodies sent from where the file lies. A WebSocket handshake is handed on unread.

#include <functional>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "base/unique_fd.h"
#include "server/http_head.h"
#include "server/router.h"

namespace httpsession {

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

} // namespace httpsession
