#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace chrome {

// Starts the browser in app mode on options["url"]; false when no browser executable is found.
bool init(const nlohmann::json &options);

namespace detail {
// The executable path ("browserBinaryLinux", else "browserBinary", else the usual places), or "".
std::string findChrome(const nlohmann::json &options);
} // namespace detail

} // namespace chrome
