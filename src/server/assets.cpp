/*
 * Turns a request path into a response carrying a file span, optional text to go before it and the
 * headers for a byte range. The path is checked, decoded and matched against the client script
 * names, then resolved by one recursive function that fills in index.html and can retry once with
 * the single-page fallback. Files are looked for in a matching mount or else the app's resources,
 * and after a failure there in the built-in client files. The mount table is the only state
 * changed here and has no lock, so changes to it and requests must run on the same thread.
 */
#include "server/assets.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/files.h"
#include "base/helpers.h"
#include "base/log.h"
#include "resources/client_library.h"
#include "resources/resources.h"
#include "server/appserver.h"
#include "server/globals.h"
#include "server/router.h"
#include "settings/settings.h"

namespace router {

namespace {

// Keys are lower case, carry no dot and are compared exactly, so "png" is found while "PNG" gets
// the default type.
const std::map<std::string_view, std::string_view> mimeTypes = {
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"txt", "text/plain"},
    {"vtt", "text/vtt"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"xht", "application/xhtml+xml"},
    {"xhtml", "application/xhtml+xml"},
    {"xslt", "application/xslt+xml"},
    {"xml", "application/xml"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"webm", "video/webm"},
    {"mp3", "audio/mp3"},
    {"mpga", "audio/mpeg"},
    {"weba", "audio/webm"},
    {"wav", "audio/wave"},
    {"otf", "font/otf"},
    {"ttf", "font/ttf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"7z", "application/x-7z-compressed"},
    {"atom", "application/atom+xml"},
    {"pdf", "application/pdf"},
    {"js", "application/javascript"},
    {"mjs", "application/javascript"},
    {"json", "application/json"},
    {"rss", "application/rss+xml"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
    {"zip", "application/zip"},
    {"wasm", "application/wasm"},
};

const std::string defaultContentType = "application/octet-stream";

// The mount path to target directory; touched on the server thread only.
std::map<std::string, std::string> mountedPaths;

// Whole-string match of ".*<stem>.<ext>$": "." is any character but a line break, and the
// leading ".*" cannot cross a line break either.
bool matchesFileName(const std::string &path, std::string_view stem, std::string_view ext) {
    // The extra 1 is the single character between stem and extension. For "index" and "html" the
    // length is 5 + 1 + 4 = 10, so the last ten characters of "/app/index.html" are compared.
    const size_t length = stem.size() + 1 + ext.size();
    if (path.size() < length || path.find_first_of("\r\n") != std::string::npos) return false;
    const std::string_view tail = std::string_view(path).substr(path.size() - length);
    return tail.substr(0, stem.size()) == stem && tail.substr(stem.size() + 1) == ext;
}

// Succeeds only when the whole text is one number that fits: empty input, trailing characters and
// overflow all give false. A leading minus is accepted, so callers that want plain digits must
// check for them first.
bool parseInt64(std::string_view digits, int64_t &out) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size();
}

// Decodes the percent escapes and drops the query, so "/a%20b.js?v=2" becomes "/a b.js". The
// buffer has room for the undecoded length plus the terminator. The result is read as a C string
// and ends at the first zero byte, hence the check for one has to come before this call.
std::string decodePath(const std::string &path) {
    std::vector<char> buffer(path.size() + 1);
    helpers::urldecode(buffer.data(), path.c_str());
    std::string decoded(buffer.data());
    const size_t query = decoded.find('?');
    if (query != std::string::npos) decoded.resize(query);
    return decoded;
}

// A zero byte would end the decoded path early: /notes.txt%00.html would read notes.txt as a page.
// "%00" is the only escape that decodes to one, since "%" is no hexadecimal digit.
bool holdsZeroByte(const std::string &path) {
    return path.find('\0') != std::string::npos || path.find("%00") != std::string::npos;
}

Response emptyResponse(int status) {
    Response response;
    response.status = status;
    return response;
}

// Mounting and unmounting both pass through here, so that one path always gives the same key. An
// empty result becomes "/", which keeps a mount on the root from having an empty key.
std::string normalizeMountPath(const std::string &path) {
    const std::string normalized = helpers::normalizePath(path);
    return normalized.empty() ? "/" : normalized;
}

// The mounted flag tells "no mount matches" apart from "a mount matches but the file could not be
// opened". In the second case the caller doesn't look in the app's resources.
fs::FileSpanResult readMounted(const std::string &path, const fs::FileReaderOptions &options, bool &mounted) {
    mounted = false;
    if (mountedPaths.empty()) return {};
    const size_t rootLength = appserver::getDocumentRoot().size();
    const std::string relative = path.size() > rootLength ? path.substr(rootLength) : "";
    for (const auto &[mountPath, target] : mountedPaths) {
        if (relative.compare(0, mountPath.size(), mountPath) != 0) continue;
        mounted = true;
        // The added slash is needed for a mount on "/": there "/a.png" leaves "a.png", which must
        // not run into the target's last name.
        return fs::openFileSpan(target + "/" + relative.substr(mountPath.size()), options);
    }
    return {};
}

// The app's own copy of the client library wins; without one the runtime's built-in copy is served.
fs::FileSpanResult openAssetFile(const std::string &path, const fs::FileReaderOptions &options) {
    bool mounted = false;
    fs::FileSpanResult result = readMounted(path, options, mounted);
    if (!mounted) result = resources::getFileSpan(path, options);
    if (result.status == errors::VE_ST_OK) return result;
    // If the built-in lookup fails as well, the first failure is returned, so the status describes
    // the app's own file.
    fs::FileSpanResult builtIn = resources::openBuiltInClientFile(path, options);
    return builtIn.status == errors::VE_ST_OK ? std::move(builtIn) : std::move(result);
}

// Keeps the trailing slash: "/app/index.html" gives "/app/". A path without any slash gives "/".
std::string parentOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

// Where a page was looked for, in the words an author needs to find it.
std::string placeOf(const std::string &directory) {
    if (resources::isBundleMode()) return directory + " in " + settings::joinAppPath("/resources.vex");
    if (resources::isEmbeddedMode()) return directory + " in the resources built into the program";
    return resources::joinResourcePath(directory).value_or(directory);
}

// A missing page names the option that chose its directory and the place looked in.
std::string missingPageHint(const std::string &path) {
    const nlohmann::json root = settings::getOptionForCurrentMode("documentRoot");
    const std::string option =
        root.is_string() ? "documentRoot is \"" + root.get<std::string>() + "\"" : "documentRoot is not set";
    // Begins with a full stop because the text is appended directly to the error message in the
    // log.
    return ". " + option + ", and there is no index.html in " + placeOf(parentOf(path)) +
           ": set documentRoot to the directory of the app's index.html";
}

// A browser asks for favicon.ico by itself: an app without one is no fault.
void logMissing(const std::string &path) {
    const std::string message = errors::makeErrorMsg(errors::VE_RS_UNBLDRE, path);
    // The slash in the stem makes this match the whole file name, so a missing "/myfavicon.ico" is
    // still logged as an error.
    if (matchesFileName(path, "/favicon", "ico")) {
        debug::log(debug::LogType::Debug, message);
    } else if (matchesFileName(path, "index", "html")) {
        debug::log(debug::LogType::Error, message + missingPageHint(path));
    } else {
        debug::log(debug::LogType::Error, message);
    }
}

std::string singlePageFallback() {
    const nlohmann::json root = settings::getOptionForCurrentMode("documentRoot");
    // No separator is added, so documentRoot has to end in a slash: "/resources/" gives
    // "/resources/index.html".
    if (root.is_string()) return root.get<std::string>() + "index.html";
    return settings::getNavigationUrl();
}

// The file span holds the window asked for; totalSize is the size of the whole file.
void applyRange(Response &response, int64_t totalSize, const fs::FileReaderOptions &options) {
    // The end of the range comes from the length actually opened, not from the size asked for.
    // With pos 200, a span of 100 bytes and a file of 1000, the header reads "bytes 200-299/1000".
    // A start at or past the end, which includes any start in an empty file, gives 416 with no
    // file content and only the total size.
    response.headers["Accept-Ranges"] = "bytes";
    if (options.pos < totalSize) {
        response.status = 206;
        const int64_t last = options.pos + response.file.length - 1;
        response.headers["Content-Range"] =
            "bytes " + std::to_string(options.pos) + "-" + std::to_string(last) + "/" + std::to_string(totalSize);
        return;
    }
    response.status = 416;
    response.file = {};
    response.headers["Content-Range"] = "bytes */" + std::to_string(totalSize);
}

Response resolveAsset(const std::string &path, const std::string &prependData, const fs::FileReaderOptions &options,
                      bool mayFallBack) {
    Response response;
    const std::vector<std::string> pieces = helpers::split(path, '.');
    // A path with no dot is taken as a directory, so "/docs" and "/docs/" both become
    // "/docs/index.html". The new path has a dot, so this branch is taken at most once.
    if (pieces.size() <= 1) {
        const std::string page = path + (!path.empty() && path.back() == '/' ? "" : "/") + "index.html";
        return resolveAsset(page, prependData, options, mayFallBack);
    }
    fs::FileSpanResult file = openAssetFile(path, options);
    const bool failed = file.status != errors::VE_ST_OK;
    // The fallback is tried only after the requested page failed to open, so an existing
    // index.html wins. A client-side route such as "/users/7" arrives here as
    // "/users/7/index.html" and gets the app's main page, while a missing script or image stays a
    // 404. The option must be the JSON value true; a string or null doesn't enable it.
    if (failed && mayFallBack && settings::getOptionForCurrentMode("singlePageServe") == true &&
        matchesFileName(path, "index", "html")) {
        const std::string fallback = singlePageFallback();
        // Passing false ends the recursion: if the fallback page is missing too, the next call
        // reports 404 for it.
        if (fallback != path) return resolveAsset(fallback, prependData, options, false);
    }
    if (failed) {
        response.status = 404;
        logMissing(path);
    } else {
        response.file = std::move(file.span);
        // A negative pos means that no range was asked for, and the response then keeps its status
        // and gets no range headers.
        if (options.pos >= 0) applyRange(response, file.size, options);
    }
    response.data = prependData;
    // The length follows the body actually sent, globals script included.
    if (response.headers.count("Content-Range"))
        response.headers["Content-Length"] = std::to_string(response.bodyLength());
    response.contentType = getMimeType(pieces.back());
    return response;
}

} // namespace

// Accepts one range, "bytes=first-last" or "bytes=first-"; anything else yields default options,
// as if no header had been sent. A suffix range such as "bytes=-500" is dropped because its dash
// comes first, and a list such as "0-1,5-6" because of the comma. Both ends are inclusive, so
// "bytes=200-299" gives pos 200 and size 100.
fs::FileReaderOptions parseRangeHeader(const std::string &value) {
    constexpr std::string_view prefix = "bytes=";
    const std::string_view text(value);
    if (text.substr(0, prefix.size()) != prefix) return {};
    const std::string_view range = text.substr(prefix.size());
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos || dash == 0) return {};
    const std::string_view first = range.substr(0, dash);
    const std::string_view second = range.substr(dash + 1);
    // True for empty text as well, which lets the open-ended form through.
    const auto isDigits = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!isDigits(first) || !isDigits(second)) return {};
    fs::FileReaderOptions options;
    int64_t end = 0;
    if (!parseInt64(first, options.pos) || (!second.empty() && !parseInt64(second, end))) return {};
    // A size of 2^63 does not fit; reading to the end is the same thing.
    if (!second.empty() && end >= options.pos && end - options.pos < INT64_MAX) options.size = end - options.pos + 1;
    return options;
}

std::string getMimeType(const std::string &extension) {
    auto it = mimeTypes.find(extension);
    return it == mimeTypes.end() ? defaultContentType : std::string(it->second);
}

bool hasParentSegment(const std::string &path) {
    for (const auto &segment : helpers::split(path, '/')) {
        if (segment == "..") return true;
    }
    return false;
}

// The order of the checks matters. Zero bytes are looked for before decoding, which would cut the
// path there, and ".." segments after it, so that "%2e%2e" is recognised too.
Response serve(std::string path, const fs::FileReaderOptions &options) {
    if (holdsZeroByte(path)) return emptyResponse(400);
    path = decodePath(path);
    if (hasParentSegment(path)) return emptyResponse(404);
    // The global variables are put before the library's text so that they are defined by the time
    // it runs. The other script name below returns the same variables alone, without opening a
    // file.
    if (matchesFileName(path, "vexbloom", "js")) return getAsset(path, settings::getGlobalVars(), options);
    if (matchesFileName(path, "__vexbloom_globals", "js")) {
        Response globals;
        globals.contentType = "application/javascript";
        globals.data = settings::getGlobalVars();
        return globals;
    }
    return getAsset(path, "", options);
}

Response getAsset(const std::string &path, const std::string &prependData, const fs::FileReaderOptions &options) {
    return resolveAsset(path, prependData, options, true);
}

// Both arguments are rewritten in normalized form, even when an error is returned, so the caller
// sees the values that were checked. An occupied path is refused, not replaced: it must be
// unmounted before it can get a new target.
int mountPath(std::string &path, std::string &target) {
    path = normalizeMountPath(path);
    target = helpers::normalizePath(target);
    std::error_code ec;
    const auto status = std::filesystem::status(target, ec);
    if (ec || !std::filesystem::exists(status)) return errors::VE_FS_NOPATHE;
    if (!std::filesystem::is_directory(status)) return errors::VE_FS_NOTADIR;
    if (isMounted(path)) return errors::VE_SR_MPINUSE;
    mountedPaths[path] = target;
    return errors::VE_ST_OK;
}

bool unmountPath(std::string &path) {
    path = normalizeMountPath(path);
    return mountedPaths.erase(path) > 0;
}

// Compares the path as given, without normalizing it, so callers must pass the form that mounting
// stored.
bool isMounted(const std::string &path) { return mountedPaths.count(path) > 0; }

std::map<std::string, std::string> getMounts() { return mountedPaths; }

} // namespace router
