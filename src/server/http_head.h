#pragma once
// Request heads of plain HTTP/1.1, parsed by http-parser.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace httpsession {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;
    HeaderList headers;

    // The value of a header, named in any case; repeated headers joined with ", ".
    std::string header(const std::string &name) const;
};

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

} // namespace httpsession
