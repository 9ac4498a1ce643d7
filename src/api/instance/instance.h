#pragma once
// One running instance per application id and user: later launches hand their arguments to it.

#include <nlohmann/json_fwd.hpp>

namespace instance {

// With the option singleInstance on: when an instance of this app already runs, hands it args
// (the whole argv) and the working directory and ends this process with status 0; otherwise
// makes this process the one later launches reach, which raises "secondInstance" for each.
// Call once the configuration is read, before anything is served or shown.
void claim(const nlohmann::json &args);

} // namespace instance
