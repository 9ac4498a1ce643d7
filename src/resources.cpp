/*
 * Fixed answers that hold the program in directory mode: init loads nothing and returns false,
 * setMode ignores its argument, and the file tree is a JSON null.
 */
#include "resources.h"

#include <nlohmann/json.hpp>

namespace resources {

bool init() { return false; }
void setMode(ResourceMode) {}
ResourceMode getMode() { return ResourceMode::Directory; }
bool isDirMode() { return true; }
bool isBundleMode() { return false; }
bool isEmbeddedMode() { return false; }
std::string getModeString() { return "directory"; }
nlohmann::json getFileTree() { return nullptr; }
fs::FileReaderResult getFile(const std::string &, const fs::FileReaderOptions &) { return {}; }
bool extractFile(const std::string &, const std::string &) { return false; }

} // namespace resources
