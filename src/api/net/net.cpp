#include "api/net/net.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <strings.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "api/hub/hub.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "settings/settings.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Phase limits of the client; an overall `timeout` lowers them too.
constexpr std::chrono::milliseconds connectLimit = std::chrono::seconds(300);
constexpr std::chrono::milliseconds readLimit = std::chrono::seconds(300);
constexpr std::chrono::milliseconds writeLimit = std::chrono::seconds(5);

// Longest overall limit taken as given; beyond it waits would overflow the clock.
constexpr std::chrono::milliseconds longestTimeout = std::chrono::hours(24);

struct RequestOptions {
    std::string method = "GET";
    std::string path;
    std::string body;
    std::string contentType;
    httplib::Params params;
    httplib::Headers headers;
    // The overall limit; none without a positive `timeout`.
    std::optional<std::chrono::milliseconds> timeout;
};

using Sender = std::function<httplib::Result(httplib::Client &, const RequestOptions &)>;

httplib::Result sendGet(httplib::Client &client, const RequestOptions &request) {
    return client.Get(request.params.empty() ? request.path : httplib::append_query_params(request.path, request.params));
}

httplib::Result sendPost(httplib::Client &client, const RequestOptions &request) {
    if (!request.body.empty()) return client.Post(request.path, request.body, request.contentType);
    if (!request.params.empty()) return client.Post(request.path, request.params);
    return client.Post(request.path);
}

httplib::Result sendPut(httplib::Client &client, const RequestOptions &request) {
    if (!request.body.empty()) return client.Put(request.path, request.body, request.contentType);
    return client.Put(request.path);
}

httplib::Result sendPatch(httplib::Client &client, const RequestOptions &request) {
    if (!request.body.empty()) return client.Patch(request.path, request.body, request.contentType);
    return client.Patch(request.path);
}

httplib::Result sendDelete(httplib::Client &client, const RequestOptions &request) {
    if (!request.body.empty()) return client.Delete(request.path, request.body, request.contentType);
    return client.Delete(request.path);
}

const std::map<std::string, Sender> senders = {
    {"GET", sendGet},
    {"POST", sendPost},
    {"PUT", sendPut},
    {"PATCH", sendPatch},
    {"DELETE", sendDelete},
    {"HEAD", [](httplib::Client &client, const RequestOptions &request) { return client.Head(request.path); }},
    {"OPTIONS", [](httplib::Client &client, const RequestOptions &request) { return client.Options(request.path); }},
};

// The client library names its errors tersely; callers get a sentence.
std::string describe(httplib::Error error) {
    switch (error) {
    case httplib::Error::Success: return "Success";
    case httplib::Error::Connection: return "Could not establish connection";
    case httplib::Error::BindIPAddress: return "Failed to bind IP address";
    case httplib::Error::Read: return "Failed to read connection";
    case httplib::Error::Write: return "Failed to write connection";
    case httplib::Error::ExceedRedirectCount: return "Maximum redirect count exceeded";
    case httplib::Error::Canceled: return "Connection handling canceled";
    case httplib::Error::SSLConnection: return "SSL connection failed";
    case httplib::Error::SSLLoadingCerts: return "SSL certificate loading failed";
    case httplib::Error::SSLServerVerification: return "SSL server verification failed";
    case httplib::Error::UnsupportedMultipartBoundaryChars: return "Unsupported HTTP multipart boundary characters";
    case httplib::Error::Compression: return "Could not convert compression";
    case httplib::Error::ConnectionTimeout: return "Connection timed out";
    case httplib::Error::Unknown: break;
    }
    return "Unknown";
}

// Stops the client's request from another thread once the overall limit has passed.
class Deadline {
public:
    Deadline(httplib::Client &client, std::chrono::milliseconds limit)
        : watcher([this, &client, limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!changed.wait_for(lock, limit, [this] { return finished; })) client.stop();
          }) {}

    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        changed.notify_one();
        watcher.join();
    }

    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread watcher;
};

nlohmann::json responseOutput(const httplib::Response &response) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto &[name, value] : response.headers) headers[name] = value;
    return {{"success", true},
            {"returnValue",
             {{"status", response.status},
              {"statusText", response.reason},
              {"body", response.body},
              {"headers", headers},
              {"cookies", response.get_header_value("Set-Cookie")},
              {"contentType", response.get_header_value("Content-Type")},
              {"location", response.location},
              {"version", response.version}}}};
}

std::string lastTlsErrorNumber() {
    const unsigned long number = ERR_peek_last_error();
    ERR_clear_error();
    return std::to_string(number);
}

nlohmann::json errorOutput(httplib::Error error, const httplib::Client &client) {
    switch (error) {
    case httplib::Error::SSLConnection: return errors::makeErrorOutput(errors::VE_NW_SSLCONN, lastTlsErrorNumber());
    case httplib::Error::SSLLoadingCerts: return errors::makeErrorOutput(errors::VE_NW_SSLLOAD, lastTlsErrorNumber());
    case httplib::Error::SSLServerVerification: {
        // The client checks the host name itself after a chain that verified, so a clean
        // verify result here means the name did not match.
        const long result = client.get_openssl_verify_result();
        if (result == X509_V_OK)
            return errors::makeErrorOutput(errors::VE_NW_SSLHOST, std::to_string(X509_V_ERR_HOSTNAME_MISMATCH));
        return errors::makeErrorOutput(errors::VE_NW_SSLVERI, std::to_string(result));
    }
    default: break;
    }
    return errors::makeErrorOutput(errors::VE_NW_HTTPERR, describe(error));
}

// The member as an object, or none when it is missing.
const nlohmann::json *objectMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json *value = helpers::findMember(input, name);
    if (value && !value->is_object()) throw errors::BadMember::wrongType(name, "an object");
    return value;
}

// String-valued members only; others are ignored.
void forEachString(const nlohmann::json &input, const std::string &name,
                   const std::function<void(const std::string &, const std::string &)> &add) {
    const nlohmann::json *object = objectMember(input, name);
    if (!object) return;
    for (const auto &[key, value] : object->items()) {
        if (value.is_string()) add(key, value.get<std::string>());
    }
}

// Line breaks in a header would start a header, or a request, of the caller's making.
bool isSafeHeader(const std::pair<const std::string, std::string> &header) {
    const auto &[name, value] = header;
    return !name.empty() && name.find_first_of("\r\n:") == std::string::npos && value.find_first_of("\r\n") == std::string::npos;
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
    forEachString(input, "params", [&](const std::string &key, const std::string &value) { request.params.emplace(key, value); });
    forEachString(input, "headers", [&](const std::string &key, const std::string &value) { request.headers.emplace(key, value); });
    // Read as a double so that no number, however large, converts out of range.
    const double timeout = helpers::numberMember(input, "timeout", 0);
    if (timeout >= 1) {
        request.timeout = timeout < static_cast<double>(longestTimeout.count())
                              ? std::chrono::milliseconds(static_cast<long long>(timeout))
                              : longestTimeout;
    }
    return request;
}

// Host names and addresses that reach this machine's loopback interface, in the spellings the
// resolver accepts ("localhost", "127.1", "0x7f000001", "[::1]").
bool isLoopbackHost(std::string host) {
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (strcasecmp(host.c_str(), "localhost") == 0) return true;
    in_addr v4{};
    if (inet_aton(host.c_str(), &v4)) {
        const uint32_t address = ntohl(v4.s_addr);
        return address >> 24 == 127 || address == INADDR_ANY;
    }
    in6_addr v6{};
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
    const size_t hostEnd = authority.front() == '[' ? authority.find(']') + 1 : authority.find_first_of(":?#");
    const std::string host = authority.substr(0, hostEnd);
    // The client reads the port as the digits after the colon, leading zeros and all.
    long port = scheme == "https" ? 443 : 80;
    if (hostEnd < authority.size() && authority[hostEnd] == ':') port = std::strtol(authority.c_str() + hostEnd + 1, nullptr, 10);
    return port == ownPort.get<int64_t>() && isLoopbackHost(host);
}

void configure(httplib::Client &client, const nlohmann::json &input, const RequestOptions &request) {
    const auto limit = request.timeout.value_or(connectLimit);
    client.set_connection_timeout(std::min(connectLimit, limit));
    client.set_read_timeout(std::min(readLimit, limit));
    client.set_write_timeout(std::min(writeLimit, limit));
    client.set_default_headers(request.headers);
    client.enable_server_certificate_verification(true);
    const nlohmann::json *auth = objectMember(input, "auth");
    if (auth && helpers::hasRequiredFields(*auth, {"username", "password"}))
        client.set_basic_auth(helpers::stringMember(*auth, "username"), helpers::stringMember(*auth, "password"));
    client.set_follow_location(helpers::boolMember(input, "allowRedirects", false));
    client.set_url_encode(helpers::boolMember(input, "encodePath", true));
    client.set_keep_alive(helpers::boolMember(input, "keepAlive", false));
}

// An address the client cannot use is answered as if there were none.
errors::BadMember unusableUrl() { return errors::BadMember::missing("url"); }

} // namespace

} // namespace net

namespace net::controllers {

nlohmann::json request(const nlohmann::json &input) {
    static const std::regex urlPattern("^(https?)://([^/]+)(/.*)?$");
    const std::string url = helpers::stringMember(input, "url");
    std::smatch parts;
    if (!std::regex_match(url, parts, urlPattern)) throw unusableUrl();

    const RequestOptions request = readRequest(input, parts[3].matched ? parts[3].str() : "/");
    if (!std::all_of(request.headers.begin(), request.headers.end(), [](const auto &header) { return isSafeHeader(header); }))
        return errors::makeErrorOutput(errors::VE_NW_HTTPERR, "Header names and values cannot hold line breaks");
    const auto sender = senders.find(request.method);
    if (sender == senders.end()) return errors::makeErrorOutput(errors::VE_NW_HTTPERR, describe(httplib::Error::Unknown));

    if (isOwnServer(parts[1].str(), parts[2].str()))
        return errors::makeErrorOutput(errors::VE_NW_HTTPERR, "A request to the runtime's own server cannot be served while it waits");

    std::unique_ptr<httplib::Client> client;
    try {
        client = std::make_unique<httplib::Client>(parts[1].str() + "://" + parts[2].str());
    } catch (const std::exception &) {
        throw unusableUrl();
    }
    configure(*client, input, request);

    const auto start = Clock::now();
    httplib::Result result(nullptr, httplib::Error::Unknown);
    {
        std::optional<Deadline> deadline;
        if (request.timeout) deadline.emplace(*client, *request.timeout);
        result = sender->second(*client, request);
    }
    if (result) return responseOutput(*result);
    // Whichever limit struck first, the caller's timeout is what ended the request.
    if (request.timeout && Clock::now() - start >= *request.timeout)
        return errors::makeErrorOutput(errors::VE_NW_HTTPERR, describe(httplib::Error::ConnectionTimeout));
    return errorOutput(result.error(), *client);
}

} // namespace net::controllers
