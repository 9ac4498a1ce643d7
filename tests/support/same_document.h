#pragma once
// What the JSON reader's tests compare: the same value, and the same nlohmann type at every level
// (unsigned, signed and float numbers compare equal but differ).

#include <nlohmann/json.hpp>

namespace testsupport {

inline bool sameDocument(const nlohmann::json &a, const nlohmann::json &b) {
    if (a.type() != b.type() || a != b) return false;
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameDocument(a[i], b[i])) return false;
        }
    }
    if (a.is_object()) {
        for (const auto &[key, value] : a.items()) {
            if (!sameDocument(value, b.at(key))) return false;
        }
    }
    return true;
}

} // namespace testsupport
