#pragma once
// Pure pieces of the asset router, kept apart so they can be tested without a server.

#include <string>

#include "base/files.h"

namespace router {

// The value of a Range header ("" when there is none). Only "bytes=<start>-[<end>]" is
// understood; anything else, and numbers beyond 64 bits, mean no range.
fs::FileReaderOptions parseRangeHeader(const std::string &value);

// Content type for a file extension (the text after the last "."), case-sensitive.
std::string getMimeType(const std::string &extension);

// True when a "/"-separated segment of the path is "..".
bool hasParentSegment(const std::string &path);

} // namespace router
