/*
 * Feeds raw request bytes to the two steps of reading an HTTP head: finding where it ends, then
 * parsing it into the facts that decide how the connection goes on. Parsing needs a whole head
 * with its blank line; a shorter one is refused. The last test shows that the request itself stays
 * as it was sent, apart from repeated headers being joined on lookup.
 */
#include "server/http_head.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(HeadLength, EndsAtTheFirstBlankLine) {
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0},
        {"GET / HTTP/1.1\r\n", 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 0},
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
    };
    // The length includes the blank line: 14 bytes of request line plus two CRLF pairs make 18,
    // and a following request or body adds nothing. Zero means that the head is still incomplete.
    for (const auto &[bytes, length] : cases) EXPECT_EQ(httpsession::headLength(bytes), length) << bytes;
}

TEST(ParseHead, ReadsWhatDecidesHowTheConnectionGoesOn) {
    struct Case {
        std::string head;
        bool keepAlive, legacy, webSocket, chunked, isHead;
        uint64_t contentLength;
    };
    // HTTP/1.1 keeps the connection unless told to close, and HTTP/1.0 closes it unless told to
    // keep it. Header values such as "Keep-Alive" and "WebSocket" match in any letter case.
    const std::vector<Case> cases = {
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", true, false, false, false, false, 0},
        {"GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", false, false, false, false, false, 0},
        {"GET /a HTTP/1.0\r\n\r\n", false, true, false, false, false, 0},
        {"GET /a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, true, false, false, false, 0},
        {"HEAD /a HTTP/1.1\r\n\r\n", true, false, false, false, true, 0},
        {"POST /a HTTP/1.1\r\nContent-Length: 12\r\n\r\n", true, false, false, false, false, 12},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, false, false, true, false, 0},
        {"GET /?t=1 HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n\r\n", true, false, true,
         false, false, 0},
        // Without both headers the endpoint would not take it as a handshake either.
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", true, false, false, false, false, 0},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n", true, false, false, false, false, 0},
    };
    for (const Case &c : cases) {
        const httpsession::ParsedHead parsed = httpsession::parseHead(c.head);
        ASSERT_TRUE(parsed.ok) << c.head;
        EXPECT_EQ(parsed.keepAlive, c.keepAlive) << c.head;
        EXPECT_EQ(parsed.legacyVersion, c.legacy) << c.head;
        EXPECT_EQ(parsed.isWebSocket, c.webSocket) << c.head;
        EXPECT_EQ(parsed.chunked, c.chunked) << c.head;
        EXPECT_EQ(parsed.isHead, c.isHead) << c.head;
        EXPECT_EQ(parsed.contentLength, c.contentLength) << c.head;
    }
}

// Two different Content-Length values are refused because the end of the body, and so the start of
// the next request, would be ambiguous. The last head fails only for want of its blank line.
TEST(ParseHead, RefusesMalformedHeads) {
    for (const std::string head : {"NONSENSE\r\n\r\n", "GET / HTTP/1.1\r\nHost x\r\n\r\n", "GET / HTTP/x.1\r\n\r\n",
                                   "GET / HTTP/1.1\r\nContent-Length: ten\r\n\r\n",
                                   "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                                   "GET /a b HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n"}) {
        EXPECT_FALSE(httpsession::parseHead(head).ok) << head;
    }
}

TEST(ParseHead, KeepsTargetAndHeadersAsSent) {
    const httpsession::ParsedHead parsed =
        httpsession::parseHead("GET /a%20b/c.js?v=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nX-Tag: one\r\n"
                               "x-tag: two\r\nRange: bytes=0-9\r\n\r\n");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.request.method, "GET");
    EXPECT_EQ(parsed.request.target, "/a%20b/c.js?v=1");
    EXPECT_EQ(parsed.request.header("host"), "127.0.0.1:5");
    EXPECT_EQ(parsed.request.header("RANGE"), "bytes=0-9");
    // Lookup ignores the case of the name, so X-Tag and x-tag are one header whose values are
    // joined in the order sent.
    EXPECT_EQ(parsed.request.header("X-Tag"), "one, two");
    EXPECT_EQ(parsed.request.header("Missing"), "");
}

} // namespace
