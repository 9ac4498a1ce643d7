/*
 * Checks the storage key validator against a table of good and bad keys, where a null JSON result
 * means accepted and a refusal carries a fixed code and message, and pins the custom method table
 * as empty.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "api/custom/custom.h"
#include "api/storage/storage.h"

namespace {

TEST(StorageKey, AcceptsOnlyTheKeyAlphabetUpToFiftyCharacters) {
    // The key is a std::string because the last case holds a NUL byte: built with the explicit
    // length 3, it reaches the validator as three characters, not as the valid key "a".
    const struct {
        std::string key;
        bool valid;
    } cases[] = {
        {"a", true},
        {"Key_with-dash_09", true},
        {"-", true},
        {"_", true},
        {std::string(50, 'x'), true},
        {std::string(51, 'x'), false},
        {"", false},
        {"a.b", false},
        {"a/b", false},
        {"../etc", false},
        {"a b", false},
        {"a\nb", false},
        {"[", false},   // between Z and a in ASCII: must not be taken as part of a range
        {"^", false},
        {"\\", false},
        {"\xc3\xa9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto &c : cases) {
        const nlohmann::json error = storage::detail::validateStorageBucket(c.key);
        EXPECT_EQ(error.is_null(), c.valid) << "key: " << c.key;
        if (!c.valid) {
            EXPECT_EQ(error["error"]["code"], "VE_ST_INVSTKY");
            EXPECT_EQ(error["error"]["message"],
                      "Invalid storage key format. The key should match regex: ^[a-zA-Z-_0-9]{1,50}$");
        }
    }
}

TEST(CustomMethods, TheTableHoldsNoCustomMethodBesidesTheLister) {
    EXPECT_TRUE(custom::getMethods().empty());
}

} // namespace
