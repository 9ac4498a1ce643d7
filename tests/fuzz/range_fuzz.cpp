// Any Range header value gives either no range or a start with a size that fits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string value(reinterpret_cast<const char *>(data), size);
    const fs::FileReaderOptions options = router::parseRangeHeader(value);
    const bool noRange = options.pos == -1 && options.size == -1;
    const bool valid = options.pos >= 0 && (options.size == -1 || options.size >= 1);
    if (!noRange && !valid) __builtin_trap();
    return 0;
}
