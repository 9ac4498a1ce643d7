#include "api/net/net.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "api/hub/hub.h"
#include "base/descriptors.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "settings/settings.h"

namespace stdfs = std::filesystem;

namespace net {

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Phase limits of the client; an overall `timeout` lowers them too.
constexpr std::chrono::milliseconds connectLimit = std::chrono::seconds(300);
std::chrono::milliseconds readLimit = std::chrono::seconds(300);
std::chrono::milliseconds writeLimit = std::chrono::seconds(5);

// Longest overall limit taken as given; beyond it waits would overflow the clock.
constexpr std::chrono::milliseconds longestTimeout = std::chrono::hours(24);

// Redirects followed before the request fails.
constexpr long redirectLimit = 20;

// The texts callers know the common failures by.
constexpr const char *connectionFailed = "Could not establish connection";
constexpr const char *readFailed = "Failed to read connection";
constexpr const char *writeFailed = "Failed to write connection";
constexpr const char *timedOut = "Connection timed out";
constexpr const char *tooManyRedirects = "Maximum redirect count exceeded";
constexpr const char *unknownError = "Unknown";

// The verification results that mean the chain was sound but named another host: the client
// checks the name first and leaves its "not verified yet" mark when the name fails.
constexpr long verifiedChain = 0;
constexpr long notYetVerified = 1;
constexpr long hostnameMismatch = 62;
constexpr long addressMismatch = 64;

const std::set<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

struct RequestOptions {
    std::string method = "GET";
    std::string path;
    std::string body;
    std::string contentType;
    Fields params;
    Fields headers;
    // The overall limit; none without a positive `timeout`.
    std::optional<std::chrono::milliseconds> timeout;
    bool keepAlive = false;
};

// The final response, as the header and body callbacks see it.
struct Response {
    std::string version;
    std::string reason;
    Fields headers;
    std::string body;
};

// Progress in each direction, for the limits on a read or a write that stalls.
struct Progress {
    CURL *curl;
    std::chrono::milliseconds readLimit;
    std::chrono::milliseconds writeLimit;
    Clock::time_point lastRead = Clock::now();
    Clock::time_point lastWrite = Clock::now();
    curl_off_t read = 0;
    curl_off_t written = 0;
    const char *stalled = nullptr; // the failure's text once a limit has passed
};

struct EasyDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool sameName(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

const std::string *findField(const Fields &fields, const std::string &name) {
    const auto found =
        std::find_if(fields.begin(), fields.end(), [&](const auto &field) { return sameName(field.first, name); });
    return found == fields.end() ? nullptr : &found->second;
}

void appendEscape(std::string &out, unsigned char byte) {
    static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
}

// The path percent-encoded where a byte could not travel as it is: controls, spaces, bytes beyond
// ASCII, and + , ; ' which servers read as separators. Escapes already present stay as given.
std::string encodePath(const std::string &path) {
    std::string out;
    for (const unsigned char byte : path) {
        if (byte <= 0x20 || byte >= 0x7f || std::strchr("+,;'", byte)) appendEscape(out, byte);
        else out += static_cast<char>(byte);
    }
    return out;
}

// A query or form component: everything but letters, digits and - _ . ! ~ * ' ( ) is escaped.
std::string encodeComponent(const std::string &text) {
    std::string out;
    for (const unsigned char byte : text) {
        const bool alphanumeric =
            (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        if (alphanumeric || std::strchr("-_.!~*'()", byte)) out += static_cast<char>(byte);
        else appendEscape(out, byte);
    }
    return out;
}

std::string encodeParams(const Fields &params) {
    std::string out;
    for (const auto &[key, value] : params) {
        if (!out.empty()) out += '&';
        out += encodeComponent(key) + '=' + encodeComponent(value);
    }
    return out;
}

// The member as an object, or none when it is missing.
const nlohmann::json *objectMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json *value = helpers::findMember(input, name);
    if (value && !value->is_object()) throw errors::BadMember::wrongType(name, "an object");
    return value;
}

// String-valued members only, in member order; others are ignored.
Fields stringMembers(const nlohmann::json &input, const std::string &name) {
    Fields fields;
    const nlohmann::json *object = objectMember(input, name);
    if (!object) return fields;
    for (const auto &[key, value] : object->items()) {
        if (value.is_string()) fields.emplace_back(key, value.get<std::string>());
    }
    return fields;
}

// Line breaks in a header would start a header, or a request, of the caller's making.
bool isSafeHeader(const std::pair<std::string, std::string> &header) {
    const auto &[name, value] = header;
    return !name.empty() && name.find_first_of("\r\n:") == std::string::npos &&
           value.find_first_of("\r\n") == std::string::npos;
}

// Reads the request members; a mistyped member throws.
RequestOptions readRequest(const nlohmann::json &input, const std::string &path) {
    RequestOptions request;
    request.path = path;
    request.method = helpers::stringMember(input, "method", request.method);
    request.body = helpers::stringMember(input, "body", "");
    if (helpers::findMember(input, "contentType")) {
        request.contentType = helpers::stringMember(input, "contentType");
        if (request.contentType.empty()) request.contentType = "application/json";
    }
    request.params = stringMembers(input, "params");
    request.headers = stringMembers(input, "headers");
    // Read as a double so that no number, however large, converts out of range.
    const double timeout = helpers::numberMember(input, "timeout", 0);
    if (timeout >= 1) {
        request.timeout = timeout < static_cast<double>(longestTimeout.count())
                              ? std::chrono::milliseconds(static_cast<long long>(timeout))
                              : longestTimeout;
    }
    request.keepAlive = helpers::boolMember(input, "keepAlive", false);
    if (!helpers::boolMember(input, "encodePath", true)) return request;
    request.path = encodePath(request.path);
    return request;
}

// Host names and addresses that reach this machine's loopback interface, in the spellings the
// resolver accepts ("localhost", "127.1", "0x7f000001", "[::1]").
bool isLoopbackHost(std::string host) {
    // A fully qualified name may end in a dot, so "localhost." is compared as "localhost".
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (strcasecmp(host.c_str(), "localhost") == 0) return true;
    in_addr v4{};
    if (inet_aton(host.c_str(), &v4)) {
        const uint32_t address = ntohl(v4.s_addr);
        return address >> 24 == 127 || address == INADDR_ANY;
    }
    in6_addr v6{};
    // An IPv6 host in a URL stands in brackets, which inet_pton does not accept, so they are cut
    // off: "[::1]" is parsed as "::1". The size test keeps "[]" out.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6);
    return false;
}

// The server answers requests on the thread that runs this call, so a request to it could
// only end at its timeout (or never, without one).
bool isOwnServer(const std::string &scheme, const std::string &authority) {
    if (!hub::server().isRunning()) return false;
    const nlohmann::json ownPort = settings::getOptionForCurrentMode("port");
    if (!ownPort.is_number_integer()) return false;
    const size_t hostEnd = authority.front() == '[' ? authority.find(']') + 1 : authority.find(':');
    const std::string host = authority.substr(0, hostEnd);
    // The port is the digits after the colon, leading zeros and all.
    long port = scheme == "https" ? 443 : 80;
    if (hostEnd < authority.size() && authority[hostEnd] == ':')
        port = std::strtol(authority.c_str() + hostEnd + 1, nullptr, 10);
    return port == ownPort.get<int64_t>() && isLoopbackHost(host);
}

// An address the client cannot use is answered as if there were none.
errors::BadMember unusableUrl() { return errors::BadMember::missing("url"); }

size_t onBody(char *data, size_t size, size_t count, void *response) {
    static_cast<Response *>(response)->body.append(data, size * count);
    return size * count;
}

// Every response's header lines pass here, interim and redirect ones too: a status line starts
// the next response afresh.
size_t onHeader(char *data, size_t size, size_t count, void *user) {
    auto &response = *static_cast<Response *>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        response = Response{};
        const size_t versionEnd = line.find(' ');
        response.version = line.substr(0, versionEnd);
        const size_t reasonStart = versionEnd == std::string::npos ? versionEnd : line.find(' ', versionEnd + 1);
        if (reasonStart != std::string::npos) response.reason = line.substr(reasonStart + 1);
        return size * count;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return size * count;
    const size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    const size_t valueEnd = line.find_last_not_of(" \t");
    response.headers.emplace_back(line.substr(0, colon), valueStart == std::string::npos
                                                             ? ""
                                                             : line.substr(valueStart, valueEnd - valueStart + 1));
    return size * count;
}

// Ends the transfer when a read or a write makes no progress within its limit.
int onProgress(void *user, curl_off_t, curl_off_t read, curl_off_t toWrite, curl_off_t written) {
    auto &progress = *static_cast<Progress *>(user);
    const auto now = Clock::now();
    // Connecting has a limit of its own; the clocks start once the connection is made.
    curl_off_t connected = 0;
    if (curl_easy_getinfo(progress.curl, CURLINFO_PRETRANSFER_TIME_T, &connected) != CURLE_OK || connected == 0) {
        progress.lastRead = progress.lastWrite = now;
        return 0;
    }
    if (read != progress.read) {
        progress.read = read;
        progress.lastRead = now;
    }
    if (written != progress.written) {
        progress.written = written;
        progress.lastWrite = now;
    }
    const bool writing = written < toWrite;
    // No answer is expected while the request is still being sent.
    if (writing) progress.lastRead = now;
    if (writing && now - progress.lastWrite >= progress.writeLimit) progress.stalled = writeFailed;
    if (!writing && now - progress.lastRead >= progress.readLimit) progress.stalled = readFailed;
    return progress.stalled ? 1 : 0;
}

// Sockets of this process that a program it starts would inherit get closed on exec.
void markSocketsCloseOnExec() {
    std::error_code failed;
    for (const auto &entry : stdfs::directory_iterator("/proc/self/fd", failed)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat info {};
        if (fd > STDERR_FILENO && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) base::setCloseOnExec(fd);
    }
}

// Every descriptor the runtime holds is closed on exec. The client's connections are opened here
// with that flag; the socket pairs it makes for itself (to wake its loop, to hear from its
// resolver) come without it, and are flagged here, before the first connection is made.
curl_socket_t openSocket(void *, curlsocktype, curl_sockaddr *address) {
    markSocketsCloseOnExec();
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The request's header lines: the caller's, and those the client adds unless the caller set them.
// An empty `contentType` sends none.
std::vector<std::string> headerLines(const RequestOptions &request, const std::string &contentType) {
    std::vector<std::string> lines;
    const auto unless = [&](const char *name, const std::string &line) {
        if (!findField(request.headers, name)) lines.push_back(line);
    };
    unless("Accept", "Accept: */*");
    unless("User-Agent", "User-Agent: Vexbloomjs/" VEXBLOOM_VERSION);
    if (!request.keepAlive) unless("Connection", "Connection: close");
    // The client would otherwise wait for a go-ahead before sending a large body.
    unless("Expect", "Expect:");
    if (!contentType.empty()) lines.push_back("Content-Type: " + contentType);
    else unless("Content-Type", "Content-Type:");
    for (const auto &[name, value] : request.headers) {
        if (!contentType.empty() && sameName(name, "Content-Type")) continue;
        // "Name:" would remove the header; "Name;" sends it empty.
        std::string line = name;
        if (value.empty()) line += ';';
        else line.append(": ").append(value);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Sets the method, and for the methods that carry one the body; answers the body's type, empty
// for none. The body stays the caller's, owned by `request` or `form`, until the transfer ends.
std::string setMethod(CURL *curl, const RequestOptions &request, std::string &form) {
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<char *>(nullptr));
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        return "";
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        return "";
    }
    if (request.method == "OPTIONS") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "OPTIONS");
        return "";
    }
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    std::string contentType;
    const std::string *body = &request.body;
    if (!request.body.empty()) {
        if (!request.contentType.empty()) contentType = request.contentType;
    } else if (request.method == "POST" && !request.params.empty()) {
        form = encodeParams(request.params);
        body = &form;
        contentType = "application/x-www-form-urlencoded";
    }
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    return contentType;
}

// Only HTTP and HTTPS, redirects included.
void allowOnlyHttp(CURL *curl) {
    if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK)
        return;
        // Libraries before 7.85 take bit masks instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
}

// The trusted certificates: the system's store, or the file and folder named by SSL_CERT_FILE
// and SSL_CERT_DIR, as the TLS library reads them for its own defaults.
void trustSystemStore(CURL *curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char *file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    if (const char *dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
}

void configure(CURL *curl, const nlohmann::json &input, const RequestOptions &request, Progress &progress) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    allowOnlyHttp(curl);
    trustSystemStore(curl);
    // No proxy from the environment: requests go where the caller sent them.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    const auto limit = request.timeout.value_or(connectLimit);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(connectLimit, limit).count()));
    if (request.timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    progress.readLimit = std::min(readLimit, limit);
    progress.writeLimit = std::min(writeLimit, limit);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    const nlohmann::json *auth = objectMember(input, "auth");
    if (auth && helpers::hasRequiredFields(*auth, {"username", "password"})) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, helpers::stringMember(*auth, "username").c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, helpers::stringMember(*auth, "password").c_str());
    }
}

const std::string *firstHeader(const Response &response, const char *name) { return findField(response.headers, name); }

long statusOf(CURL *curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// `location` is the address a followed redirect led to, empty when none was followed.
nlohmann::json responseOutput(CURL *curl, const Response &response, const std::string &location) {
    const long status = statusOf(curl);
    nlohmann::json headers = nlohmann::json::object();
    for (const auto &[name, value] : response.headers) headers[name] = value;
    const std::string *cookies = firstHeader(response, "Set-Cookie");
    const std::string *contentType = firstHeader(response, "Content-Type");
    return {{"success", true},
            {"returnValue",
             {{"status", status},
              {"statusText", response.reason},
              {"body", response.body},
              {"headers", headers},
              {"cookies", cookies ? *cookies : ""},
              {"contentType", contentType ? *contentType : ""},
              {"location", location},
              {"version", response.version}}}};
}

// The TLS library's error number, in decimal, from the client's message ("error:0A00010B:...");
// the message itself when it holds none.
std::string tlsErrorNumber(const std::string &message) {
    static const std::regex number("error:([0-9A-Fa-f]{8}):");
    std::smatch found;
    if (!std::regex_search(message, found, number)) return message;
    return std::to_string(std::stoul(found[1].str(), nullptr, 16));
}

std::string describe(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return connectionFailed;
    case CURLE_SEND_ERROR: return writeFailed;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY: return readFailed;
    case CURLE_OPERATION_TIMEDOUT: return timedOut;
    case CURLE_BAD_CONTENT_ENCODING: return "Could not convert compression";
    case CURLE_INTERFACE_FAILED: return "Failed to bind IP address";
    default: break;
    }
    return curl_easy_strerror(code);
}

nlohmann::json errorOutput(CURLcode code, CURL *curl, const std::string &message) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR: return errors::makeErrorOutput(errors::VE_NW_SSLCONN, tlsErrorNumber(message));
    case CURLE_SSL_CACERT_BADFILE: return errors::makeErrorOutput(errors::VE_NW_SSLLOAD, tlsErrorNumber(message));
    case CURLE_PEER_FAILED_VERIFICATION: {
        long result = verifiedChain;
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result);
        if (result == verifiedChain || result == notYetVerified) result = hostnameMismatch;
        if (result == hostnameMismatch || result == addressMismatch)
            return errors::makeErrorOutput(errors::VE_NW_SSLHOST, std::to_string(result));
        return errors::makeErrorOutput(errors::VE_NW_SSLVERI, std::to_string(result));
    }
    case CURLE_URL_MALFORMAT: throw unusableUrl();
    default: break;
    }
    return errors::makeErrorOutput(errors::VE_NW_HTTPERR, describe(code));
}

// The client writes the request's user name and password into the address it resolves a redirect
// to, and a server may name some of its own: credentials travel only as the caller gave them.
std::string withoutUserInfo(std::string url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t host = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", host), url.size());
    const size_t at = url.rfind('@', end - 1);
    if (at != std::string::npos && at >= host) url.erase(host, at + 1 - host);
    return url;
}

// Where the answer just read sends the request next; none for an answer that is no redirect.
std::optional<std::string> redirectTarget(CURL *curl) {
    const long status = statusOf(curl);
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
    const char *next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    if (!next) return std::nullopt;
    return withoutUserInfo(next);
}

// "scheme://host[:port]" in lower case: the credentials go to no other.
std::string originOf(const std::string &url) {
    static const std::regex origin("^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*");
    std::smatch found;
    if (!std::regex_search(url, found, origin)) return "";
    return helpers::toLowerAscii(found[0].str());
}

void dropCredentials(CURL *curl, RequestOptions &request) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    curl_easy_setopt(curl, CURLOPT_USERNAME, static_cast<char *>(nullptr));
    curl_easy_setopt(curl, CURLOPT_PASSWORD, static_cast<char *>(nullptr));
    auto &headers = request.headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const auto &header) {
                                     return sameName(header.first, "Authorization") || sameName(header.first, "Cookie");
                                 }),
                  headers.end());
}

// The request's header lines, handed to the client; false when they could not be listed.
bool setHeaders(CURL *curl, const RequestOptions &request, const std::string &contentType, List &headers) {
    List lines;
    for (const std::string &line : headerLines(request, contentType)) {
        curl_slist *longer = curl_slist_append(lines.get(), line.c_str());
        if (!longer) return false;
        // Appending returns the list's head, which is new only for the first line.
        if (!lines) lines.reset(longer);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.get());
    headers = std::move(lines);
    return true;
}

// A fresh client for each request; the library is set up once, on the first.
Easy newClient() {
    static const CURLcode setUp = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (setUp != CURLE_OK) return nullptr;
    return Easy(curl_easy_init());
}

// One request on its way, redirects included.
struct Exchange {
    CURL *curl;
    RequestOptions request;
    Progress &progress;
    const Response &response;
    const char *message; // the client's own account of a failure
};

nlohmann::json failureOutput(const Exchange &exchange, CURLcode code, Clock::time_point start) {
    // Whichever limit struck first, the caller's timeout is what ended the request.
    if (exchange.request.timeout && Clock::now() - start >= *exchange.request.timeout)
        return errors::makeErrorOutput(errors::VE_NW_HTTPERR, timedOut);
    if (code == CURLE_ABORTED_BY_CALLBACK && exchange.progress.stalled)
        return errors::makeErrorOutput(errors::VE_NW_HTTPERR, exchange.progress.stalled);
    return errorOutput(code, exchange.curl, exchange.message);
}

// The caller's timeout bounds the whole request, every hop of it; false once it is spent.
bool limitHop(const Exchange &exchange, Clock::time_point start) {
    if (!exchange.request.timeout) return true;
    const auto left =
        *exchange.request.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (left.count() <= 0) return false;
    curl_easy_setopt(exchange.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    return true;
}

void restart(Progress &progress) {
    progress.read = progress.written = 0;
    progress.lastRead = progress.lastWrite = Clock::now();
}

// Runs the request, following redirects when allowed. The client does not follow them itself: it
// would repeat a PUT or DELETE after a 303, which asks for a GET of the new place, and it counts
// redirects only within one transfer.
nlohmann::json perform(Exchange &exchange, std::string url, bool follow) {
    CURL *curl = exchange.curl;
    RequestOptions &request = exchange.request;
    const auto start = Clock::now();
    const std::string origin = originOf(url);
    std::string form;
    std::string contentType = setMethod(curl, request, form);
    List headers;
    for (long hops = 0;; ++hops) {
        if (!setHeaders(curl, request, contentType, headers))
            return errors::makeErrorOutput(errors::VE_NW_HTTPERR, unknownError);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (!limitHop(exchange, start)) return errors::makeErrorOutput(errors::VE_NW_HTTPERR, timedOut);
        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK) return failureOutput(exchange, code, start);
        std::optional<std::string> next = follow ? redirectTarget(curl) : std::nullopt;
        if (!next) return responseOutput(curl, exchange.response, hops > 0 ? url : "");
        if (hops == redirectLimit) return errors::makeErrorOutput(errors::VE_NW_HTTPERR, tooManyRedirects);
        if (statusOf(curl) == 303 && request.method != "GET" && request.method != "HEAD") {
            request.method = "GET";
            contentType = setMethod(curl, request, form);
        }
        if (originOf(*next) != origin) dropCredentials(curl, request);
        url = std::move(*next);
        restart(exchange.progress);
    }
}

} // namespace

} // namespace net

namespace net::detail {

void setStallLimits(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    readLimit = read;
    writeLimit = write;
}

} // namespace net::detail

namespace net::controllers {

nlohmann::json request(const nlohmann::json &input) {
    static const std::regex urlPattern("^(https?)://([^/]+)(/.*)?$");
    const std::string url = helpers::stringMember(input, "url");
    std::smatch parts;
    if (!std::regex_match(url, parts, urlPattern)) throw unusableUrl();
    const std::string scheme = parts[1].str();
    std::string authority = parts[2].str();
    std::string path = parts[3].str();
    // A query or fragment right after the host ("http://host?q=1") belongs to the path.
    if (const size_t end = authority.find_first_of("?#"); end != std::string::npos) {
        path = authority.substr(end) + path;
        authority.erase(end);
    }
    // The client would read a user name and password from the authority, and the host after them.
    if (authority.empty() || authority.find('@') != std::string::npos) throw unusableUrl();
    if (path.empty() || path.front() != '/') path.insert(0, "/");

    RequestOptions request = readRequest(input, path);
    if (!std::all_of(request.headers.begin(), request.headers.end(),
                     [](const auto &header) { return isSafeHeader(header); }))
        return errors::makeErrorOutput(errors::VE_NW_HTTPERR, "Header names and values cannot hold line breaks");
    if (!methods.count(request.method)) return errors::makeErrorOutput(errors::VE_NW_HTTPERR, unknownError);
    if (isOwnServer(scheme, authority))
        return errors::makeErrorOutput(errors::VE_NW_HTTPERR,
                                       "A request to the runtime's own server cannot be served while it waits");
    if (request.method == "GET" && !request.params.empty())
        request.path += (request.path.find('?') == std::string::npos ? "?" : "&") + encodeParams(request.params);

    const Easy client = newClient();
    if (!client) return errors::makeErrorOutput(errors::VE_NW_HTTPERR, unknownError);
    CURL *curl = client.get();
    Progress progress{curl, readLimit, writeLimit};
    configure(curl, input, request, progress);
    Response response;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    std::array<char, CURL_ERROR_SIZE> message{};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message.data());
    Exchange exchange{curl, std::move(request), progress, response, message.data()};
    return perform(exchange, scheme + "://" + authority + exchange.request.path,
                   helpers::boolMember(input, "allowRedirects", false));
}

} // namespace net::controllers
