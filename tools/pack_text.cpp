/*
 * Escapes text for XML: the five characters special in markup become references, so a value suits
 * element content and quoted attributes.
 */
#include "pack_text.h"

namespace pack {

std::string markupEscaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace pack
