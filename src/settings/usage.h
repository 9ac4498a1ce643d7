#pragma once
// The command line's own answers: usage and version, given before any app is looked at.

#include <optional>
#include <string>
#include <vector>

namespace settings {

std::string usageText();
std::string versionText();
// The text "--help", "-h" or "--version" among the arguments (the program path left out) asks
// for; the first of them wins.
std::optional<std::string> frontDoorText(const std::vector<std::string> &args);

} // namespace settings
