/*
 * Finds the end of a request head and turns the head into a ParsedHead. headLength tells the
 * caller how many bytes to pass to parseHead, which runs http-parser over them; the callbacks
 * collect the target and headers in a HeadParser reached through the parser's data pointer. The
 * remaining fields are filled in only after the whole head has been accepted.
 */
#include "server/http_head.h"

#include <http_parser.h>

#include <climits>

#include "base/helpers.h"

namespace httpsession {

namespace {

// Only the text is lowered, so the word must be given in lower case.
bool containsIgnoringCase(const std::string &text, const std::string &word) {
    return helpers::toLowerAscii(text).find(word) != std::string::npos;
}

struct HeadParser {
    ParsedHead head;
    bool inValue = false;
    bool complete = false;
};

HeadParser &stateOf(http_parser *parser) { return *static_cast<HeadParser *>(parser->data); }

// The callbacks append because http-parser may deliver one element in several pieces; returning 0
// lets parsing go on.
int onUrl(http_parser *parser, const char *at, size_t length) {
    stateOf(parser).head.request.target.append(at, length);
    return 0;
}

int onHeaderField(http_parser *parser, const char *at, size_t length) {
    HeadParser &state = stateOf(parser);
    // A name that follows a value, or comes first of all, opens a new entry; otherwise it
    // continues the current name.
    if (state.inValue || state.head.request.headers.empty()) state.head.request.headers.emplace_back();
    state.inValue = false;
    state.head.request.headers.back().first.append(at, length);
    return 0;
}

int onHeaderValue(http_parser *parser, const char *at, size_t length) {
    HeadParser &state = stateOf(parser);
    state.inValue = true;
    state.head.request.headers.back().second.append(at, length);
    return 0;
}

int onHeadersComplete(http_parser *parser) {
    stateOf(parser).complete = true;
    return 0;
}

} // namespace

std::string Request::header(const std::string &name) const {
    const std::string wanted = helpers::toLowerAscii(name);
    std::string value;
    for (const auto &[field, text] : headers) {
        if (helpers::toLowerAscii(field) != wanted) continue;
        // Two Connection headers, keep-alive and Upgrade, give "keep-alive, Upgrade", so the
        // handshake test in parseHead sees both.
        if (!value.empty()) value += ", ";
        value += text;
    }
    return value;
}

size_t headLength(const std::string &bytes) {
    // For "GET / HTTP/1.1" and a blank line the match is at 14 and the length is 18. A complete
    // head has at least 4 bytes, so 0 can only mean incomplete.
    const size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? 0 : end + 4;
}

ParsedHead parseHead(const std::string &head) {
    http_parser_settings settings{};
    settings.on_url = onUrl;
    settings.on_header_field = onHeaderField;
    settings.on_header_value = onHeaderValue;
    settings.on_headers_complete = onHeadersComplete;
    http_parser parser{};
    http_parser_init(&parser, HTTP_REQUEST);
    HeadParser state;
    parser.data = &state;
    const size_t parsed = http_parser_execute(&parser, &settings, head.data(), head.size());
    ParsedHead &out = state.head;
    // A head that is cut short raises no parser error, hence the test of complete. Stopping before
    // the end is accepted only for an upgrade, where http-parser leaves the rest to the new
    // protocol.
    if (HTTP_PARSER_ERRNO(&parser) != HPE_OK || !state.complete || (parsed != head.size() && !parser.upgrade))
        return {};
    out.request.method = http_method_str(static_cast<http_method>(parser.method));
    out.isHead = parser.method == HTTP_HEAD;
    out.keepAlive = http_should_keep_alive(&parser) != 0;
    out.legacyVersion = parser.http_major == 1 && parser.http_minor == 0;
    out.chunked = (parser.flags & F_CHUNKED) != 0;
    // http-parser marks an absent Content-Length with ULLONG_MAX; passed on, it would look like an
    // enormous body.
    out.contentLength = parser.content_length == ULLONG_MAX ? 0 : parser.content_length;
    // The same test the WebSocket endpoint makes, so every request it would take as a handshake
    // goes to it, and nothing else.
    out.isWebSocket = containsIgnoringCase(out.request.header("Upgrade"), "websocket") &&
                      containsIgnoringCase(out.request.header("Connection"), "upgrade");
    out.ok = true;
    return out;
}

} // namespace httpsession
