#pragma once
// Native API switch, method allow/block lists, command allow list, filesystem scopes.

#include <string>

namespace permission {

enum class FileSystemAccessPermission { Read = 0, Write = 1 };

// Throws std::exception when a list option has the wrong JSON type.
void init();
bool hasAPIAccess();
bool hasMethodAccess(const std::string &method);
// Whether the program word of the command line matches a commandAllowList pattern; the wildcards
// of a pattern match no "/" (helpers::pathMatch).
bool hasCommandExecutionAccess(const std::string &command);
// Whether a command allow list is in force.
bool hasCommandAllowList();
// Whether an allowed command may get this variable in a child environment of its own: under a
// command allow list, none that makes the C library load code into the program (LD_*, GCONV_PATH).
bool hasCommandVariableAccess(const std::string &name);
// Logs a warning naming the commandAllowList patterns that admit a well-known program that runs
// other programs (shells, env, interpreters, git...), with which the list allows every command.
void warnOfProgramRunners();
bool hasFileSystemPathAccess(const std::string &path, FileSystemAccessPermission kind);

} // namespace permission
