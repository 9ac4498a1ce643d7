#pragma once
// The texts of the ends that leave an author nothing to look at: what went wrong and what to change.

#include <string>

namespace exits {

// Window mode found no display to open its window on; names the modes that need none.
std::string noDisplayText();
// Why this run can do nothing at all (no configuration file, hence no server, and nothing else
// that could start), or "" when it has something to do.
std::string nothingToRun();

} // namespace exits
