#pragma once
// Finding a program on a search path the way the shell does before running it.

#include <optional>
#include <string>

namespace process {

// The file that the shell's lookup of a program name without "/" would run: the first executable
// regular file named so in the directories of searchPath (":"-separated; an empty entry is the
// current directory), each relative directory taken from base. Absolute when base is; none when
// nothing qualifies or the name is empty or holds "/".
std::optional<std::string> findProgram(const std::string &name, const std::string &searchPath, const std::string &base);

// The runtime's own search path: PATH, or the system's standard one when PATH is unset.
std::string currentSearchPath();

} // namespace process
