#pragma once
// Checks of the configuration document against the keys the runtime reads.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace settings {

// One text per key that the runtime does not read (at the top level, in the logging objects, in
// modes and in each mode's object), naming the closest known key when the key looks like a slip.
std::vector<std::string> unknownOptionWarnings(const nlohmann::json &config);
// The warnings about the loaded document: unknown keys, members of the wrong type or value, then a
// native API open to every method.
std::vector<std::string> optionWarnings();

} // namespace settings
