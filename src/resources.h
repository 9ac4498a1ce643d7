#pragma once
// The application's files: embedded note, resources.vex or plain directory.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/fs/fs_types.h"

namespace resources {

enum class ResourceMode { Directory = 0, Bundle = 1, Embedded = 2 };

bool init();
void setMode(ResourceMode mode);
ResourceMode getMode();
bool isDirMode();
bool isBundleMode();
bool isEmbeddedMode();
std::string getModeString();
nlohmann::json getFileTree();
fs::FileReaderResult getFile(const std::string &path, const fs::FileReaderOptions &options = {});
bool extractFile(const std::string &path, const std::string &destination);
// The file of a resource path in directory mode; none for a path that climbs out of the application.
std::optional<std::string> joinResourcePath(const std::string &path);

} // namespace resources
