/*
 * Finds the built-in client library by the last segment of a path and hands out the requested
 * window as a pointer into the embedded text, without copying.
 */
#include "resources/client_library.h"

#include <optional>

#include "embed/client_library_js.h"
#include "embed/client_library_mjs.h"
#include "resources/resources_archive.h"

namespace resources {

namespace {

bool endsWithSegment(std::string_view path, std::string_view name) {
    if (path.size() < name.size() || path.substr(path.size() - name.size()) != name) return false;
    // The equality test comes first so the index cannot wrap below zero. "/lib/vexbloom.js" has
    // '/' at 16 - 11 - 1 = 4 and matches; "myvexbloom.js" has 'y' at 1 and does not.
    return path.size() == name.size() || path[path.size() - name.size() - 1] == '/';
}

} // namespace

std::string_view builtInClientLibrary() { return embed::client_library_js(); }

fs::FileSpanResult openBuiltInClientFile(const std::string &path, const fs::FileReaderOptions &options) {
    std::optional<std::string_view> file;
    if (endsWithSegment(path, "vexbloom.js")) file = embed::client_library_js();
    if (endsWithSegment(path, "vexbloom.mjs")) file = embed::client_library_mjs();
    if (!file) return {errors::VE_RS_NOPATHE, {}, -1};
    const ReadWindow window = detail::applyFileReaderOptions(file->size(), options);
    // The size is the whole file's, however short the window.
    fs::FileSpanResult result{errors::VE_ST_OK, {}, static_cast<int64_t>(file->size())};
    result.span.bytes = file->data() + window.start;
    result.span.length = static_cast<int64_t>(window.length);
    return result;
}

} // namespace resources
