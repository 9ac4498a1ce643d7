#pragma once
// Path placeholders: "${VX_PATH}" (the application's directory) and "${VX_OS<NAME>PATH}" (the
// user's standard folders, such as ${VX_OSDOWNLOADSPATH}).

#include <string>

namespace fs {

std::string applyPathConstants(const std::string &text);

} // namespace fs
