// Any binary payload is either a bytes frame whose id and bytes encode back to exactly the same
// payload, or is refused with a reason and no id; it never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string payload(reinterpret_cast<const char *>(data), size);
    const frames::Decoded frame = frames::decode(payload);
    if (!frame.error.empty()) {
        if (!frame.id.empty() || !frame.bytes.empty()) __builtin_trap();
        return 0;
    }
    if (!frames::isBytesFrame(payload) || !frames::fitsFrame(frame.id)) __builtin_trap();
    if (frames::encode(frame.id, frame.bytes) != payload) __builtin_trap();
    return 0;
}
