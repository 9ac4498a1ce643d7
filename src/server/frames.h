#pragma once
// Bytes of a native call in a WebSocket binary frame of their own, in place of Base64 text.
//
// A bytes frame is a binary frame laid out as: the length of the call id in bytes, 4 bytes
// big-endian, from 1 to maxIdLength; the id in UTF-8; then the bytes, any number. Its first byte
// is always zero, which no JSON text starts with, so it is never taken for a call sent in a
// binary frame.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace frames {

constexpr size_t maxIdLength = 1024;

// Which way a method's bytes may travel in a frame when its call asks with "binary": true.
enum class Transfer { None, Download, Upload };
Transfer transferOf(const std::string &method);

bool isBytesFrame(const std::string &payload);
// Whether a call id can head a bytes frame: 1 to maxIdLength bytes.
bool fitsFrame(const std::string &id);
std::string encode(const std::string &id, const std::string &bytes);

struct Decoded {
    std::string id;
    std::string bytes;
    // Why the frame cannot be read; empty when it can. The id is known unless the header is broken.
    std::string error;
};
Decoded decode(const std::string &payload);

// Takes the bytes a reply holds out of it: its "returnValue", or the "data" member of that
// (an image); none when it holds no bytes.
std::optional<std::string> takeReplyBytes(nlohmann::json &data);
// A reply's bytes as the Base64 text of a caller that did not ask for a frame.
void encodeReplyBytes(nlohmann::json &data);
// Puts uploaded bytes in the call's "data" member, where controllers read them.
void joinUploadBytes(nlohmann::json &data, const std::string &bytes);

} // namespace frames
