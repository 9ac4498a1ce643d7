#pragma once
// Reading the small text files of /proc and sysfs.

#include <string>

namespace sysinfo {

// The whole file; "" when it cannot be read.
std::string readText(const std::string &path);
// The text without white space at either end.
std::string trim(const std::string &text);

} // namespace sysinfo
