#pragma once
// Base64 with the standard alphabet and "=" padding.

#include <string>

namespace base64 {

std::string to_base64(const std::string &data);
// Empty result as soon as a character outside the alphabet appears.
std::string from_base64(const std::string &text);

} // namespace base64
