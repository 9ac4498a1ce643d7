#pragma once
// Native-call dispatch and static asset routing.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"

namespace router {

using NativeMethod = std::function<nlohmann::json(const nlohmann::json &)>;

// May: the call can wait until something outside answers (a person at a modal dialog, the
// program owning the clipboard, a child process, a remote host, standard input), so the server
// runs it off its loop and replies when it ends.
enum class Blocking { Never, May };

struct MethodEntry {
    NativeMethod call;
    Blocking blocking;
};

struct NativeMessage {
    std::string id;
    std::string method;
    std::string accessToken;
    nlohmann::json data;
    // The call asked for its bytes in a binary frame ("binary": true) instead of Base64.
    bool binary = false;
};

// The body is `data` followed by the bytes of `file`, which are sent from where they lie.
struct Response {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string data;
    fs::FileSpan file;
    std::map<std::string, std::string> headers;

    int64_t bodyLength() const { return static_cast<int64_t>(data.size()) + file.length; }
};

// A WebSocket payload as a native call: a JSON object with string "id", "method" and
// "accessToken", nested at most 1000 levels deep; anything else gives nothing. A member
// "binary" that is true asks for bytes in frames.
std::optional<NativeMessage> parseNativeMessage(const std::string &payload);
// A native call whose token and permissions were checked: run() gives its reply (the refusal,
// for a call that failed the checks, which never blocks).
struct PreparedCall {
    Blocking blocking = Blocking::Never;
    std::function<NativeMessage()> run;
};

PreparedCall prepareNativeMethod(NativeMessage request);
// The reply refusing a call that fails the token, permission, method or mode checks; none for a
// call that passes them.
std::optional<NativeMessage> refuseNativeMethod(const NativeMessage &request);
std::map<std::string, MethodEntry> getMethodMap();
// The names of the method table, sorted.
std::vector<std::string> getMethodNames();

Response serve(std::string path, const fs::FileReaderOptions &options);
Response getAsset(const std::string &path, const std::string &prependData, const fs::FileReaderOptions &options);

int mountPath(std::string &path, std::string &target);
bool unmountPath(std::string &path);
bool isMounted(const std::string &path);
std::map<std::string, std::string> getMounts();

namespace detail {
// An exception's text as an app author should read it: nlohmann's "[json.exception...] " tag dropped.
std::string withoutJsonTag(const std::string &text);
} // namespace detail

} // namespace router
