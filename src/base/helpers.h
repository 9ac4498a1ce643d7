#pragma once
// Small stateless text, JSON and path helpers shared by every area.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace helpers {

std::vector<std::string> split(const std::string &text, char delimiter, size_t limit = static_cast<size_t>(-1));
std::vector<std::string> splitTwo(const std::string &text, char delimiter);
// Splits a shell-like command line into words without a shell, at spaces and tabs as the shell does;
// a quoted empty text is a word. Empty = rejected (shell operators outside quotes; "$", a backquote
// or a backslash inside double quotes; an unclosed quote).
std::vector<std::string> tokenizeCommand(const std::string &command);
// Whole-text wildcard matches: "*" stands for any run of characters and "?" for one, neither
// matching a line break; every other character is literal. In pathMatch the wildcards also match
// no "/" and no "." that begins a path segment.
bool globalMatch(const std::string &text, const std::string &pattern);
bool pathMatch(const std::string &path, const std::string &pattern);
// The text in single quotes, so that the shell takes every character of it literally.
std::string shellQuote(const std::string &text);
// ASCII letters in lower case; other bytes as they are.
std::string toLowerAscii(std::string_view text);
// A command that tokenizeCommand accepts with its first word replaced by the quoted program; the
// rest stays as written.
std::string replaceCommandProgram(const std::string &command, const std::string &program);

bool hasField(const nlohmann::json &value, const std::string &name);
bool hasRequiredFields(const nlohmann::json &value, const std::vector<std::string> &names);
std::optional<std::string> missingRequiredField(const nlohmann::json &value, const std::vector<std::string> &names);

// Members of a native call's input; absent and null count as missing. The readers throw
// errors::BadMember naming the member: the forms without a fallback when it is missing, every
// form when it holds another type.
// The first missing name, in list order.
void requireMembers(const nlohmann::json &input, const std::vector<std::string> &names);
// The member, or none when it is missing.
const nlohmann::json *findMember(const nlohmann::json &input, const std::string &name);
// A copy of the member, or null when it is missing: for members of any type, such as event data.
nlohmann::json optionalMember(const nlohmann::json &input, const std::string &name);
const nlohmann::json &member(const nlohmann::json &input, const std::string &name);
std::string stringMember(const nlohmann::json &input, const std::string &name);
std::string stringMember(const nlohmann::json &input, const std::string &name, const std::string &fallback);
bool boolMember(const nlohmann::json &input, const std::string &name);
bool boolMember(const nlohmann::json &input, const std::string &name, bool fallback);
// Any JSON number: a fraction is cut off, values beyond 64 bits are clamped.
int64_t integerMember(const nlohmann::json &input, const std::string &name);
int64_t integerMember(const nlohmann::json &input, const std::string &name, int64_t fallback);
// As integerMember, and refused when the value does not fit 32 bits.
int intMember(const nlohmann::json &input, const std::string &name);
int intMember(const nlohmann::json &input, const std::string &name, int fallback);
double numberMember(const nlohmann::json &input, const std::string &name);
double numberMember(const nlohmann::json &input, const std::string &name, double fallback);
// The bytes of a member that arrived in a binary frame of its own (a JSON binary value); none
// for a member of any other type, which the caller reads in its text form.
std::optional<std::string> frameBytesMember(const nlohmann::json &input, const std::string &name);

// Compact UTF-8 JSON; invalid UTF-8 becomes U+FFFD.
std::string jsonToString(const nlohmann::json &value);
// The JSON document the text holds, read as nlohmann's parser reads it; none when the text is no
// JSON (invalid UTF-8 included) or holds arrays and objects nested deeper than maxDepth.
std::optional<nlohmann::json> parseJson(const std::string &text, int maxDepth);
bool isValidUtf8(std::string_view text);

std::string normalizePath(std::string path);
std::string unNormalizePath(std::string path);
void urldecode(char *destination, const char *source);
std::string getCurrentTimestamp();
std::string trimRight(std::string &text);
// A zero-terminated copy for C APIs; release it with std::free.
char *cStrCopy(const std::string &text);

// 97 characters of the token alphabet with "." at index 47, drawn from the kernel's random source.
std::string generateToken();

namespace detail {
// The token for 96 random bytes: each byte picks one character.
using TokenBytes = std::array<uint8_t, 96>;
std::string tokenFromBytes(const TokenBytes &bytes);
// True when the brackets outside strings nest deeper than limit anywhere in the text.
bool nestsDeeperThan(const std::string &text, int limit);
} // namespace detail

} // namespace helpers
