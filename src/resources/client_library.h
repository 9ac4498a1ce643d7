#pragma once
// The client library built into the runtime, served and injected when the app ships none.

#include <string>
#include <string_view>

#include "base/files.h"

namespace resources {

// The classic script that defines window.Vexbloom.
std::string_view builtInClientLibrary();
// The window of the built-in file a path names, read as a resource file would be: a path whose
// last segment is "vexbloom.js" or "vexbloom.mjs" (the module entry loads vexbloom.js beside
// itself, so both are found in any directory); VE_RS_NOPATHE for any other path.
fs::FileSpanResult openBuiltInClientFile(const std::string &path, const fs::FileReaderOptions &options = {});

} // namespace resources
