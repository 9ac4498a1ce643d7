#pragma once
// Native API switch, method allow/block lists, command allow list, filesystem scopes.

#include <string>

namespace permission {

enum class FileSystemAccessPermission { Read = 0, Write = 1 };

// Throws std::exception when a list option has the wrong JSON type.
void init();
bool hasAPIAccess();
bool hasMethodAccess(const std::string &method);
bool hasCommandExecutionAccess(const std::string &command);
bool hasFileSystemPathAccess(const std::string &path, FileSystemAccessPermission kind);

} // namespace permission
