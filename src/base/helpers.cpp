#include "base/helpers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <sys/random.h>

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace helpers {

namespace {

bool isWhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The only characters that separate words for the shell; a vertical tab or form feed is part of a word.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Characters a shell would act on when they stand outside quotes.
bool isShellOperator(char c) { return std::strchr(";|&><$`(){}\\\n\r", c) != nullptr && c != '\0'; }

// Inside double quotes the shell still expands these, so an allow-list check must not pass them on.
bool isExpandedInDoubleQuotes(char c) { return c == '$' || c == '`' || c == '\\'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a wildcard may stand for the character at this index of the text.
using WildcardRule = bool (*)(const std::string &text, size_t index);

bool wildcardTakesAnyButLineBreak(const std::string &text, size_t index) { return !isLineBreak(text[index]); }

// As in the shell's file-name expansion: no "/", and no "." that begins a path segment, so a
// wildcard never reaches another directory, nor "." or "..".
bool wildcardStaysInSegment(const std::string &text, size_t index) {
    const char c = text[index];
    if (isLineBreak(c) || c == '/') return false;
    return c != '.' || (index > 0 && text[index - 1] != '/');
}

// A whole-text match of "*" and "?" by dynamic programming over one row instead of std::regex,
// whose recursion overflows the stack on long text.
bool wildcardMatch(const std::string &text, const std::string &pattern, WildcardRule wildcardTakes) {
    const size_t m = pattern.size();
    std::vector<uint8_t> row(m + 1, 0), next(m + 1, 0);
    row[0] = 1;
    for (size_t j = 0; j < m && pattern[j] == '*'; ++j) row[j + 1] = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool wildcard = wildcardTakes(text, i);
        next[0] = 0;
        bool any = false;
        for (size_t j = 0; j < m; ++j) {
            const char p = pattern[j];
            bool matched = false;
            if (p == '*') matched = next[j] || (row[j + 1] && wildcard);
            else if (p == '?') matched = row[j] && wildcard;
            else matched = row[j] && p == c;
            next[j + 1] = matched ? 1 : 0;
            any = any || matched;
        }
        if (!any) return false;
        row.swap(next);
    }
    return row[m] != 0;
}

} // namespace

std::vector<std::string> split(const std::string &text, char delimiter, size_t limit) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size() && pieces.size() < limit) {
        const char separator = pieces.size() + 1 == limit ? '\n' : delimiter;
        const size_t end = text.find(separator, pos);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(pos));
            break;
        }
        pieces.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return pieces;
}

std::vector<std::string> splitTwo(const std::string &text, char delimiter) { return split(text, delimiter, 2); }

std::vector<std::string> tokenizeCommand(const std::string &command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false; // a quoted empty text is a word too, as for the shell
    bool inSingle = false;
    bool inDouble = false;
    for (const char c : command) {
        if (inSingle) {
            if (c == '\'') inSingle = false;
            else word += c;
            continue;
        }
        if (inDouble) {
            if (c == '"') inDouble = false;
            else if (isExpandedInDoubleQuotes(c)) return {};
            else word += c;
            continue;
        }
        // A line break outside quotes separates commands for the shell: reject it before it
        // could count as white space.
        if (isShellOperator(c)) {
            return {};
        } else if (isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            if (c == '\'') inSingle = true;
            else if (c == '"') inDouble = true;
            else word += c;
        }
    }
    if (inSingle || inDouble) return {};
    if (inWord) words.push_back(std::move(word));
    return words;
}

bool globalMatch(const std::string &text, const std::string &pattern) {
    return wildcardMatch(text, pattern, wildcardTakesAnyButLineBreak);
}

bool pathMatch(const std::string &path, const std::string &pattern) {
    return wildcardMatch(path, pattern, wildcardStaysInSegment);
}

std::string shellQuote(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string toLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string replaceCommandProgram(const std::string &command, const std::string &program) {
    size_t start = 0;
    while (start < command.size() && isBlank(command[start])) ++start;
    size_t end = start;
    char quote = 0;
    for (; end < command.size(); ++end) {
        const char c = command[end];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (isBlank(c)) {
            break;
        }
    }
    return command.substr(0, start) + shellQuote(program) + command.substr(end);
}

bool hasField(const nlohmann::json &value, const std::string &name) { return findMember(value, name) != nullptr; }

bool hasRequiredFields(const nlohmann::json &value, const std::vector<std::string> &names) {
    return !missingRequiredField(value, names).has_value();
}

std::optional<std::string> missingRequiredField(const nlohmann::json &value, const std::vector<std::string> &names) {
    for (const auto &name : names) {
        if (!hasField(value, name)) return name;
    }
    return std::nullopt;
}

void requireMembers(const nlohmann::json &input, const std::vector<std::string> &names) {
    if (const auto missing = missingRequiredField(input, names)) throw errors::BadMember::missing(*missing);
}

const nlohmann::json *findMember(const nlohmann::json &input, const std::string &name) {
    if (!input.is_object()) return nullptr;
    const auto it = input.find(name);
    return it == input.end() || it->is_null() ? nullptr : &*it;
}

nlohmann::json optionalMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json *value = findMember(input, name);
    return value ? *value : nlohmann::json();
}

const nlohmann::json &member(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json *value = findMember(input, name);
    if (!value) throw errors::BadMember::missing(name);
    return *value;
}

std::string stringMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json &value = member(input, name);
    if (!value.is_string()) throw errors::BadMember::wrongType(name, "a string");
    return value.get<std::string>();
}

std::string stringMember(const nlohmann::json &input, const std::string &name, const std::string &fallback) {
    return findMember(input, name) ? stringMember(input, name) : fallback;
}

std::optional<std::string> frameBytesMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json *value = findMember(input, name);
    if (!value || !value->is_binary()) return std::nullopt;
    const auto &bytes = value->get_binary();
    return std::string(bytes.begin(), bytes.end());
}

bool boolMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json &value = member(input, name);
    if (!value.is_boolean()) throw errors::BadMember::wrongType(name, "a boolean");
    return value.get<bool>();
}

bool boolMember(const nlohmann::json &input, const std::string &name, bool fallback) {
    return findMember(input, name) ? boolMember(input, name) : fallback;
}

double numberMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json &value = member(input, name);
    if (!value.is_number()) throw errors::BadMember::wrongType(name, "a number");
    return value.get<double>();
}

double numberMember(const nlohmann::json &input, const std::string &name, double fallback) {
    return findMember(input, name) ? numberMember(input, name) : fallback;
}

int64_t integerMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json &value = member(input, name);
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() > static_cast<uint64_t>(highest) ? highest : value.get<int64_t>();
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (!value.is_number_float()) throw errors::BadMember::wrongType(name, "a number");
    const double truncated = std::trunc(value.get<double>());
    if (std::isnan(truncated)) throw errors::BadMember::wrongType(name, "a number");
    if (truncated <= static_cast<double>(lowest)) return lowest;
    if (truncated >= static_cast<double>(highest)) return highest;
    return static_cast<int64_t>(truncated);
}

int64_t integerMember(const nlohmann::json &input, const std::string &name, int64_t fallback) {
    return findMember(input, name) ? integerMember(input, name) : fallback;
}

int intMember(const nlohmann::json &input, const std::string &name) {
    const int64_t value = integerMember(input, name);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw errors::BadMember::unusable(name, "must fit a 32-bit integer");
    }
    return static_cast<int>(value);
}

int intMember(const nlohmann::json &input, const std::string &name, int fallback) {
    return findMember(input, name) ? intMember(input, name) : fallback;
}

std::string normalizePath(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string unNormalizePath(std::string path) { return path; }

void urldecode(char *destination, const char *source) {
    while (*source) {
        const int high = source[0] == '%' ? hexValue(source[1]) : -1;
        const int low = high >= 0 ? hexValue(source[2]) : -1;
        if (low >= 0) {
            *destination++ = static_cast<char>(high * 16 + low);
            source += 3;
        } else {
            *destination++ = *source++;
        }
    }
    *destination = '\0';
}

std::string getCurrentTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto sinceEpoch = now.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char buffer[40];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", static_cast<int>(millis));
    return buffer;
}

std::string trimRight(std::string &text) {
    while (!text.empty() && isWhiteSpace(text.back())) text.pop_back();
    return text;
}

char *cStrCopy(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

namespace detail {

std::string tokenFromBytes(const TokenBytes &bytes) {
    static constexpr char alphabet[] = "-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr size_t alphabetSize = sizeof alphabet - 1;
    // The 256 byte values fall evenly on the 64 characters, so each character is equally likely.
    static_assert(256 % alphabetSize == 0, "a random byte must map onto the alphabet evenly");
    std::string token;
    token.reserve(bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        token += alphabet[bytes[i] % alphabetSize];
        if (i == 46) token += '.';
    }
    return token;
}

} // namespace detail

// Every character comes from the kernel's random source; nothing is derived from a seed.
std::string generateToken() {
    detail::TokenBytes bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw std::runtime_error(std::string("Unable to read random bytes for the access token: ") +
                                     std::strerror(errno));
        }
        filled += static_cast<size_t>(n);
    }
    return detail::tokenFromBytes(bytes);
}

} // namespace helpers
