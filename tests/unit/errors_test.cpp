/*
 * Pins down the error codes that callers see: their numbers, names and message texts, and the JSON
 * and log lines built from them. A code leads to a name and to a text that may hold %1; the
 * parameter replaces %1, and the result is wrapped as a payload, as an output under "error", or as
 * a line of name and text. BadMember takes another way: its what() text is handed to
 * makeRuntimeErrorOutput. The numbers are written out here, so renumbering a code fails a test.
 */
#include "base/errors.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// A code without a name of its own would come back as VE_ST_NOTOK, whose last part has five
// letters instead of seven, so the pattern catches gaps in the table. The set catches two codes
// that share a name.
TEST(Errors, NamesFollowTheScheme) {
    const std::regex shape("VE_(ST|OS|CO|EX|FS|WI|RT|RS|SR|NW|CF|AP)_[A-Z]{7}");
    std::set<std::string> names;
    // The bound is the last code. A code added after it needs a new bound here, a new count below
    // and a new last number.
    for (int code = 1; code <= errors::VE_OS_UNLTONT; ++code) {
        const std::string name = errors::detail::getStatusCodeString(code);
        EXPECT_TRUE(std::regex_match(name, shape)) << code << " " << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 65u);
    // Checked apart from the loop, because its two-letter ending does not fit the pattern.
    EXPECT_EQ(errors::detail::getStatusCodeString(errors::VE_ST_OK), "VE_ST_OK");
    EXPECT_EQ(errors::VE_CF_UNBLWCF, 61);
    // Later codes come after the first table, so that no code changes its number.
    EXPECT_EQ(errors::VE_WI_UNBLWIC, 62);
    EXPECT_EQ(errors::VE_OS_UNLTONT, 65);
}

TEST(Errors, SpotChecksOfTheTable) {
    struct Case {
        errors::StatusCode code;
        int number;
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {errors::VE_ST_INVSTKY, 1, "VE_ST_INVSTKY", "Invalid storage key format. The key should match regex: %1"},
        {errors::VE_OS_CMDNALW, 13, "VE_OS_CMDNALW", "Shell command \"%1\" is not allowed"},
        {errors::VE_FS_FILRDER, 23, "VE_FS_FILRDER", "Unable to open file: %1"},
        {errors::VE_FS_SCOPERR, 37, "VE_FS_SCOPERR", "Cannot access path %1 outside configured filesystem scopes"},
        {errors::VE_RT_INVTOKN, 39, "VE_RT_INVTOKN", "Invalid or expired VX_TOKEN value from client"},
        {errors::VE_RT_NATRTER, 42, "VE_RT_NATRTER", "Native method execution error occurred. Required parameter is missing: %1"},
        {errors::VE_RS_NOPATHE, 46, "VE_RS_NOPATHE", "Path (%1) doesn't exist in resources"},
        {errors::VE_NW_HTTPERR, 57, "VE_NW_HTTPERR", "HTTP error: %1"},
        {errors::VE_CF_UNBLDCF, 58, "VE_CF_UNBLDCF", "Unable to load the %1 configuration file. Framework defaults will be loaded."},
        {errors::VE_WI_UNBLWIC, 62, "VE_WI_UNBLWIC", "Unable to load the window icon %1"},
        {errors::VE_AP_UNBAUST, 63, "VE_AP_UNBAUST", "Unable to change the autostart entry %1"},
        {errors::VE_WI_NOSEBUS, 64, "VE_WI_NOSEBUS", "Unable to reach the session bus: %1"},
        {errors::VE_OS_UNLTONT, 65, "VE_OS_UNLTONT", "Unable to show the notification: %1"},
        {errors::VE_CF_UNSUPMD, 60, "VE_CF_UNSUPMD", "Unsupported mode: %1. The default mode (window) is selected."},
    };
    for (const auto &c : cases) {
        // The number, the name and the text are checked separately, so a row that slipped by one
        // place in either table shows up. findStatusCodeDesc gives the raw text, with %1 still in
        // it.
        EXPECT_EQ(static_cast<int>(c.code), c.number) << c.name;
        EXPECT_EQ(errors::detail::getStatusCodeString(c.code), c.name);
        EXPECT_EQ(errors::detail::findStatusCodeDesc(c.code), c.text);
    }
}

// The parameter is inserted literally and once: $& is not expanded as a regex replacement would
// do, and a %1 inside the parameter is not filled again. A text without %1 drops the parameter,
// and an empty parameter leaves the rest of the text standing.
TEST(Errors, FillingInTheParameter) {
    struct Case {
        errors::StatusCode code;
        std::string parameter;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {errors::VE_FS_FILRDER, "/tmp/x", "Unable to open file: /tmp/x"},
        {errors::VE_FS_FILRDER, "", "Unable to open file: "},
        {errors::VE_FS_FILRDER, "$1 and %1 and $&", "Unable to open file: $1 and %1 and $&"},
        {errors::VE_RT_APIPRME, "ignored", "Missing permission to access Native API"},
        {errors::VE_OS_UNLTRAS, "a", "Unable to move a item to trash"},
        {errors::VE_ST_OK, "x", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errors::detail::getStatusCodeDesc(c.code, c.parameter), c.expected) << c.parameter;
}

// 66 is the first number past the last code, and -1 lies below the table. Both must give the
// general name and an empty text instead of reading outside the table.
TEST(Errors, OutOfRangeCodes) {
    for (const int code : {66, 67, 1000, -1}) {
        EXPECT_EQ(errors::detail::getStatusCodeString(code), "VE_ST_NOTOK") << code;
        EXPECT_EQ(errors::detail::findStatusCodeDesc(code), "") << code;
        EXPECT_EQ(errors::detail::getStatusCodeDesc(code, "p"), "") << code;
    }
    // Even for an unknown code the payload keeps both members, so a reader can rely on finding
    // code and message.
    const auto payload = errors::makeErrorPayload(static_cast<errors::StatusCode>(66), "p");
    EXPECT_EQ(payload.dump(), R"({"code":"VE_ST_NOTOK","message":""})");
}

// Comparing dumped text works because nlohmann::json keeps object keys sorted, so code always
// comes before message.
TEST(Errors, PayloadsAndLogLines) {
    EXPECT_EQ(errors::makeErrorPayload(errors::VE_FS_FILRDER, "/tmp/x").dump(),
              R"({"code":"VE_FS_FILRDER","message":"Unable to open file: /tmp/x"})");
    EXPECT_EQ(errors::BadMember::missing("path").what(), std::string("Required parameter is missing: path"));
    EXPECT_EQ(errors::makeErrorMsg(errors::VE_CF_UNSUPMD, "kiosk"),
              "VE_CF_UNSUPMD: Unsupported mode: kiosk. The default mode (window) is selected.");
    EXPECT_EQ(errors::makeErrorMsg(errors::VE_RT_APIPRME, "whatever"),
              "VE_RT_APIPRME: Missing permission to access Native API");
    EXPECT_EQ(errors::makeErrorOutput(errors::VE_ST_NOSTKEX, "k").dump(),
              R"({"error":{"code":"VE_ST_NOSTKEX","message":"Unable to find storage key: k"}})");
    EXPECT_EQ(errors::makeErrorOutput(errors::VE_RT_NATNTIM, "os.x")["error"]["message"],
              "os.x is not implemented in the Vexbloomjs server");
    EXPECT_EQ(errors::makeErrorOutputBecause(errors::VE_CO_UNLTOSK, "libXtst.so.6 cannot be loaded").dump(),
              R"({"error":{"code":"VE_CO_UNLTOSK","message":"Unable to send keys: libXtst.so.6 cannot be loaded"}})");
}

TEST(Errors, BadMembersNameTheMemberInTheRuntimeError) {
    // Both ways must meet in one text: what() gives "Required parameter is missing: path", and the
    // runtime prefix before it yields exactly the VE_RT_NATRTER message filled with path.
    EXPECT_EQ(errors::makeRuntimeErrorOutput(errors::BadMember::missing("path").what()),
              errors::makeErrorOutput(errors::VE_RT_NATRTER, "path"))
        << "a missing member keeps the text it always had";
    const struct {
        errors::BadMember error;
        std::string member;
        std::string message;
    } cases[] = {
        {errors::BadMember::wrongType("key", "a string"), "key", "Parameter key must be a string"},
        {errors::BadMember::unusable("code", "must fit a 32-bit integer"), "code", "Parameter code must fit a 32-bit integer"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.member(), c.member);
        EXPECT_FALSE(c.error.isMissing());
        // The message is spliced into the expected JSON unescaped, so a new case must not hold
        // quotes or backslashes, which dump would escape.
        EXPECT_EQ(errors::makeRuntimeErrorOutput(c.error.what()).dump(),
                  R"({"error":{"code":"VE_RT_NATRTER","message":"Native method execution error occurred. )" + c.message + R"("}})");
    }
}
