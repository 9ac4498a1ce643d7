#include "api/fs/fs.h"

#include <nlohmann/json.hpp>

namespace fs {

FileReaderResult readFile(const std::string &, const FileReaderOptions &) { return {errors::VE_FS_FILRDER, "", -1}; }
bool writeFile(const FileWriterOptions &) { return false; }
FileStats getStats(const std::string &) { return {errors::VE_FS_NOPATHE}; }
DirReaderResult readDirectory(const std::string &, bool) { return {errors::VE_FS_NOPATHE, {}}; }
std::string applyPathConstants(const std::string &text) { return text; }
std::string getDirectoryName(const std::string &) { return "."; }
std::string getCurrentDirectory() { return "."; }

} // namespace fs

namespace base64 {

std::string to_base64(const std::string &) { return ""; }
std::string from_base64(const std::string &) { return ""; }

} // namespace base64
