// Feeds arbitrary bytes to the command tokenizer and the wildcard matcher; the first byte decides
// where the input splits into text and pattern.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const auto words = helpers::tokenizeCommand(input);
    // Only quotes make an empty word.
    for (const auto &word : words) {
        if (word.empty() && input.find_first_of("'\"") == std::string::npos) __builtin_trap();
    }
    const size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string text = input.substr(0, cut);
    const std::string pattern = input.substr(cut);
    helpers::globalMatch(text, pattern);
    // The path matcher is the stricter one.
    if (helpers::pathMatch(text, pattern) && !helpers::globalMatch(text, pattern)) __builtin_trap();
    // A text without wildcards matches itself; "*" matches any text without a line break.
    if (text.find_first_of("*?") == std::string::npos && !helpers::globalMatch(text, text)) __builtin_trap();
    if (text.find_first_of("\n\r") == std::string::npos && !helpers::globalMatch(text, "*")) __builtin_trap();
    return 0;
}
