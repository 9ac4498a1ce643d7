#pragma once
// The run modes: their numbers and their names, in one place.

#include <string>
#include <vector>

namespace settings {

enum class AppMode { Window = 0, Browser = 1, Cloud = 2, Chrome = 3 };

} // namespace settings

namespace helpers {

// "window", "browser", "cloud", "chrome": the index of a name is its mode's number.
std::vector<std::string> getModes();
// "invalid" for a number that names no mode.
std::string appModeToStr(settings::AppMode mode);

} // namespace helpers
