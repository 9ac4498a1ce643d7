/*
 * Moves raw bytes between the JSON of native calls and binary frames. For a reply, the bytes are
 * located inside its JSON, then either taken out, so that encode can put them behind the call id,
 * or replaced in place by Base64 text. For an upload, decode splits the id from the bytes and
 * joinUploadBytes puts those into the call's JSON. encode does not check the id, so fitsFrame has
 * to accept it first.
 */
#include "server/frames.h"

#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace frames {

namespace {

constexpr size_t lengthBytes = 4;

// Names are matched exactly; a method that is not listed gets Transfer::None from transferOf.
const std::map<std::string, Transfer> transfers = {
    {"clipboard.readImage", Transfer::Download},       {"clipboard.writeImage", Transfer::Upload},
    {"filesystem.appendBinaryFile", Transfer::Upload}, {"filesystem.readBinaryFile", Transfer::Download},
    {"filesystem.writeBinaryFile", Transfer::Upload},  {"os.updateSpawnedProcess", Transfer::Upload},
    {"resources.readBinaryFile", Transfer::Download},
};

// Where a reply holds its bytes: its "returnValue", or the "data" member of that (an image).
struct BytesPlace {
    // Points into the caller's JSON, so a place must be used before that JSON is changed or
    // destroyed.
    nlohmann::json *holder;
    const char *name;
};

// A missing level, or one of another type, gives no place, and the callers then leave the reply as
// it was.
std::optional<BytesPlace> bytesPlace(nlohmann::json &data) {
    if (!data.is_object()) return std::nullopt;
    const auto value = data.find("returnValue");
    if (value == data.end()) return std::nullopt;
    if (value->is_binary()) return BytesPlace{&data, "returnValue"};
    if (!value->is_object()) return std::nullopt;
    const auto nested = value->find("data");
    if (nested == value->end() || !nested->is_binary()) return std::nullopt;
    return BytesPlace{&*value, "data"};
}

std::string bytesAt(const BytesPlace &place) {
    const auto &bytes = (*place.holder)[place.name].get_binary();
    return {bytes.begin(), bytes.end()};
}

} // namespace

Transfer transferOf(const std::string &method) {
    const auto it = transfers.find(method);
    return it == transfers.end() ? Transfer::None : it->second;
}

bool isBytesFrame(const std::string &payload) { return !payload.empty() && payload.front() == '\0'; }

bool fitsFrame(const std::string &id) { return !id.empty() && id.size() <= maxIdLength; }

std::string encode(const std::string &id, const std::string &bytes) {
    std::string frame;
    frame.reserve(lengthBytes + id.size() + bytes.size());
    const auto length = static_cast<uint32_t>(id.size());
    // Highest byte first: an id of 300 bytes (0x12C) is headed by 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    frame += id;
    frame += bytes;
    return frame;
}

Decoded decode(const std::string &payload) {
    Decoded frame;
    if (payload.size() < lengthBytes) {
        frame.error = "the frame is shorter than its 4-byte id length";
        return frame;
    }
    uint32_t length = 0;
    // Without the cast, a byte from 0x80 up could be sign-extended and overwrite the higher bits.
    for (size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | static_cast<unsigned char>(payload[i]);
    if (length == 0 || length > maxIdLength) {
        frame.error = "the id length " + std::to_string(length) + " is not from 1 to " + std::to_string(maxIdLength);
        return frame;
    }
    // The size check at the top keeps this subtraction from wrapping around.
    if (payload.size() - lengthBytes < length) {
        frame.error = "the frame ends inside its id of " + std::to_string(length) + " bytes";
        return frame;
    }
    // Set only after the checks, so a frame with an error has an empty id. A frame that ends right
    // after its id is valid and has empty bytes.
    frame.id = payload.substr(lengthBytes, length);
    frame.bytes = payload.substr(lengthBytes + length);
    return frame;
}

std::optional<std::string> takeReplyBytes(nlohmann::json &data) {
    const auto place = bytesPlace(data);
    if (!place) return std::nullopt;
    // Copied before the erase, which destroys the original; other members of the reply stay.
    std::string bytes = bytesAt(*place);
    place->holder->erase(place->name);
    return bytes;
}

void encodeReplyBytes(nlohmann::json &data) {
    const auto place = bytesPlace(data);
    if (place) (*place->holder)[place->name] = base64::to_base64(bytesAt(*place));
}

void joinUploadBytes(nlohmann::json &data, const std::string &bytes) {
    if (data.is_null()) data = nlohmann::json::object();
    // Input of another shape is left for the controller to refuse as it always has.
    if (data.is_object()) data["data"] = nlohmann::json::binary({bytes.begin(), bytes.end()});
}

} // namespace frames
