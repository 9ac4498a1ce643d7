#pragma once
// The application's files: embedded note, resources.vex or plain directory.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/files.h"
#include "settings/settings.h"

namespace resources {

enum class ResourceMode { Directory = 0, Bundle = 1, Embedded = 2 };

// The mode a "--load-dir-res", "--dev" or "--res-mode=<mode>" argument selects; none for other arguments.
std::optional<ResourceMode> modeOfSwitch(const settings::CliArg &arg);
// Applies the resource switches of the argument list in order, then loads the file tree (falling
// back from embedded to bundle to directory); false in directory mode.
bool init();
void setMode(ResourceMode mode);
ResourceMode getMode();
bool isDirMode();
bool isBundleMode();
bool isEmbeddedMode();
std::string getModeString();
nlohmann::json getFileTree();
fs::FileReaderResult getFile(const std::string &path, const fs::FileReaderOptions &options = {});
// The window getFile would read, located but not read: an open file (the app's, the bundle, or the
// program's own for the embedded archive), or the bytes in the mapped image when the program's
// file cannot be read.
fs::FileSpanResult getFileSpan(const std::string &path, const fs::FileReaderOptions &options = {});
bool extractFile(const std::string &path, const std::string &destination);
// The file of a resource path in directory mode; none for a path that climbs out of the application.
std::optional<std::string> joinResourcePath(const std::string &path);

} // namespace resources
