#pragma once
// The page globals script: what a page learns about the runtime, made afresh for each request.

#include <string>

namespace settings {

std::string getGlobalVars();

} // namespace settings
