// Any WebSocket payload either becomes a native call with its three strings or is refused;
// it never crashes, and an accepted call survives the reply's serialisation.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/helpers.h"
#include "server/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string payload(reinterpret_cast<const char *>(data), size);
    const auto message = router::parseNativeMessage(payload);
    if (!message) return 0;
    const nlohmann::json reply = {{"id", message->id}, {"method", message->method}, {"data", message->data}};
    const std::string text = helpers::jsonToString(reply);
    if (text.empty() || text.front() != '{') __builtin_trap();
    return 0;
}
