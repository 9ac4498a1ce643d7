#pragma once
// Small stateless text, JSON and path helpers shared by every area.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace helpers {

std::vector<std::string> split(const std::string &text, char delimiter, size_t limit = static_cast<size_t>(-1));
std::vector<std::string> splitTwo(const std::string &text, char delimiter);
// Splits a shell-like command line into words without a shell; empty = rejected (shell operators
// outside quotes; "$", a backquote or a backslash inside double quotes; an unclosed quote).
std::vector<std::string> tokenizeCommand(const std::string &command);
bool globalMatch(const std::string &text, const std::string &pattern);

bool hasField(const nlohmann::json &value, const std::string &name);
bool hasRequiredFields(const nlohmann::json &value, const std::vector<std::string> &names);
std::optional<std::string> missingRequiredField(const nlohmann::json &value, const std::vector<std::string> &names);

// Compact UTF-8 JSON; invalid UTF-8 becomes U+FFFD.
std::string jsonToString(const nlohmann::json &value);

std::string normalizePath(std::string path);
std::string unNormalizePath(std::string path);
void urldecode(char *destination, const char *source);
std::string getCurrentTimestamp();
std::string trimRight(std::string &text);
// A zero-terminated copy for C APIs; release it with std::free.
char *cStrCopy(const std::string &text);

std::string generateToken();

} // namespace helpers
