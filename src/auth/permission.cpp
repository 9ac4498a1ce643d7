#include "auth/permission.h"

namespace permission {

void init() {}
bool hasAPIAccess() { return false; }
bool hasMethodAccess(const std::string &) { return true; }
bool hasCommandExecutionAccess(const std::string &) { return true; }
bool hasFileSystemPathAccess(const std::string &, FileSystemAccessPermission) { return true; }

} // namespace permission
