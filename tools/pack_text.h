#pragma once
// Text escapes shared by the files the packer writes.

#include <string>

namespace pack {

// The five characters that carry meaning in HTML and XML, as character references valid in both.
std::string markupEscaped(const std::string &text);

} // namespace pack
