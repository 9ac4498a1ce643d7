/*
 * Checks how an autostart entry is written and recognised: quoting one argument, joining arguments
 * into an Exec line, escaping a value, and deciding whether an existing entry starts this program.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/app/app.h"

namespace {

TEST(Autostart, ExecArgumentsAreQuotedOnlyWhenTheyMustBe) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/app", "/usr/bin/app"},
        {"--path=/opt/my-app_1.0", "--path=/opt/my-app_1.0"},
        {"", "\"\""},
        {"/opt/my app", "\"/opt/my app\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"$HOME", "\"\\$HOME\""},
        {"`x`", "\"\\`x\\`\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"100%", "100%%"},
        {"a b%u", "\"a b%%u\""},
        {"~user", "\"~user\""},
    };
    for (const auto &[arg, expected] : cases) EXPECT_EQ(app::detail::quoteExecArgument(arg), expected) << arg;
}

// Two layers of escaping add up: the single backslash in /a\b c becomes two when the argument is
// quoted and four when the line is escaped for the file. A line break or a byte that is not UTF-8
// is refused by an exception.
TEST(Autostart, ExecLineEscapesBackslashesOnceMoreForTheKeyFile) {
    EXPECT_EQ(app::detail::execLine({"/bin/app", "--path=/a\\b c"}), "/bin/app \"--path=/a\\\\\\\\b c\"");
    EXPECT_THROW(app::detail::execLine({"/bin/app", "--path=/a\nb"}), std::invalid_argument);
    EXPECT_THROW(app::detail::execLine({"/bin/\xff"}), std::invalid_argument);
}

TEST(Autostart, ValuesKeepLeadingSpaceAndLineBreaks) {
    EXPECT_EQ(app::detail::escapeEntryValue(" two\nlines\t\\"), "\\stwo\\nlines\\t\\\\");
    EXPECT_EQ(app::detail::escapeEntryValue("a b"), "a b");
}

// The whole command must match, so /bin/app without its --path does not count, nor does an Exec
// key in another group. The appended keys need the text of ours to end with a line break inside
// [Desktop Entry].
TEST(Autostart, AnEntryCountsWhenEnabledAndStartingThisProgram) {
    const std::string exec = "/bin/app --path=/a";
    const std::string ours = app::detail::entryText("App", exec, std::nullopt);
    const std::vector<std::pair<std::string, bool>> cases = {
        {ours, true},
        {ours + "Hidden=true\n", false},
        {ours + "Hidden=false\n", true},
        {ours + "X-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec = /bin/app --path=/a\n", true},
        {"[Desktop Entry]\nExec=/bin/app\n", false},
        {"[Other]\nExec=/bin/app --path=/a\n", false},
        {"[Desktop Entry]\n[Other]\nExec=/bin/app --path=/a\n", false},
        {"", false},
    };
    for (const auto &[text, expected] : cases) EXPECT_EQ(app::detail::startsThisProgram(text, exec), expected) << text;
}

} // namespace
