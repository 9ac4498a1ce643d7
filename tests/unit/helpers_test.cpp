/*
 * Checks the shared helpers for text, shell commands, wildcards, JSON, paths, URLs and tokens,
 * mostly by running tables of inputs with their expected results. The command tests belong
 * together: a command is split into words or refused, its program is matched against a pattern,
 * and the program word may then be replaced by a quoted path while the rest stays as typed. JSON
 * writing and reading are compared with nlohmann's own output, so a faster path may not change a
 * result. Token tests first look at random output, then feed in fixed bytes for exact answers.
 */
#include "base/helpers.h"

#include "base/errors.h"
#include "base/modes.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/same_document.h"

using Words = std::vector<std::string>;

TEST(Split, PiecesAndLimits) {
    struct Case {
        std::string text;
        char delimiter;
        size_t limit;
        Words expected;
    };
    // The largest size_t stands for no limit.
    const size_t all = static_cast<size_t>(-1);
    // The limit is the greatest number of pieces, and the last one takes the rest of the text:
    // "a,b,c,d" with 2 gives "a" and "b,c,d". That last piece ends at a newline, so "a,b\nc,d"
    // gives "a" and "b". A delimiter at the end adds no empty piece, while one at the start does.
    const std::vector<Case> cases = {
        {"", ',', all, {}},
        {"a,,b", ',', all, {"a", "", "b"}},
        {"a,", ',', all, {"a"}},
        {",a", ',', all, {"", "a"}},
        {",", ',', all, {""}},
        {"abc", ',', all, {"abc"}},
        {"a,b,c,d", ',', 2, {"a", "b,c,d"}},
        {"a,b,c,d", ',', 3, {"a", "b", "c,d"}},
        {"a,b\nc,d", ',', 2, {"a", "b"}},
        {"a\nb", ',', 1, {"a"}},
        {"a,b", ',', 0, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(helpers::split(c.text, c.delimiter, c.limit), c.expected) << c.text << " limit " << c.limit;
    }
}

TEST(Split, SplitTwo) {
    // Only the first "=" splits, so a value may contain more of them. An option with an empty
    // value gives one word, just like the option alone, so callers must check the count before
    // reading the second.
    const std::vector<std::pair<std::string, Words>> cases = {
        {"a=b=c", {"a", "b=c"}},
        {"--port=8080", {"--port", "8080"}},
        {"--window-hidden", {"--window-hidden"}},
        {"--window-hidden=", {"--window-hidden"}},
        {"=x", {"", "x"}},
        {"k=v\nrest", {"k", "v"}},
        {"", {}},
    };
    for (const auto &[text, expected] : cases) EXPECT_EQ(helpers::splitTwo(text, '='), expected) << text;
}

TEST(TokenizeCommand, WordsQuotesAndRejections) {
    // An empty list means either a blank or a refused command. Quoted and bare parts that touch
    // form one word, and empty quotes still make a word. Only spaces and tabs separate words here:
    // \v and \f stay inside one, and a bare newline is refused by the next test.
    const std::vector<std::pair<std::string, Words>> cases = {
        {"ls -la /tmp", {"ls", "-la", "/tmp"}},
        {"echo \"x;y\"", {"echo", "x;y"}},
        {"echo x;y", {}},
        {"echo 'it''s'", {"echo", "its"}},
        {"echo \"unclosed", {}},
        {"echo 'unclosed", {}},
        {"", {}},
        {"   \t  ", {}},
        {"a\"b c\"d", {"ab cd"}},
        {"echo '' \"\" x", {"echo", "", "", "x"}},
        {"'' ls", {"", "ls"}},
        {"ls\v/x\fy", {"ls\v/x\fy"}},
        {"  git\tstatus  ", {"git", "status"}},
        {"echo '$HOME `id` \\ | ; \"'", {"echo", "$HOME `id` \\ | ; \""}},
        {"echo \"a|b&c>d<e(f)g{h}i;j\"", {"echo", "a|b&c>d<e(f)g{h}i;j"}},
        {"echo \"it's\"", {"echo", "it's"}},
        {"echo 'line\nbreak'", {"echo", "line\nbreak"}},
        {"echo \"line\nbreak\"", {"echo", "line\nbreak"}},
    };
    for (const auto &[command, expected] : cases) EXPECT_EQ(helpers::tokenizeCommand(command), expected) << command;
}

TEST(TokenizeCommand, RejectsEveryShellOperatorOutsideQuotes) {
    // Each operator sits between two letters without spaces, so it must be found inside a word and
    // not just as a word of its own.
    for (const char c : std::string(";|&><$`(){}\\")) {
        const std::string command = std::string("ls a") + c + "b";
        EXPECT_TRUE(helpers::tokenizeCommand(command).empty()) << command;
    }
    EXPECT_TRUE(helpers::tokenizeCommand("ls\nrm").empty());
}

// The shell still expands "$", "`" and "\" inside double quotes, so a command that passed the
// allow list on its first word could run something else.
TEST(TokenizeCommand, RejectsExpansionInsideDoubleQuotes) {
    // In the last command the shell takes \" as a literal quote, so the quoted part ends later
    // than a plain search for quotes suggests and "rm" would run as a command. Refusing the
    // backslash keeps both readings the same.
    const std::vector<std::string> hostile = {
        "git \"$(rm -rf ~)\"",
        "git \"`id`\"",
        "git \"$HOME\"",
        "git \"x\\\" \";rm -rf ~;\"",
    };
    for (const auto &command : hostile) EXPECT_TRUE(helpers::tokenizeCommand(command).empty()) << command;
}

TEST(GlobalMatch, Wildcards) {
    struct Case {
        std::string text, pattern;
        bool expected;
    };
    // The pattern must cover the whole text. "*" takes any run, even an empty one, and "?" takes
    // one character, but neither takes a line break; everything else, regex signs included, is
    // literal. "abcbc" against "a*bc" needs a second try: the first "bc" leaves text over, so the
    // star has to grow to take it.
    const std::vector<Case> cases = {
        {"node app.js", "node *", true},
        {"ls", "l?", true},
        {"lsx", "l?", false},
        {"a.b", "a.b", true},
        {"axb", "a.b", false},
        {"git", "git", true},
        {"gitx", "git", false},
        {"xgit", "git", false},
        {"lsblk", "ls*", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"abc", "a*c", true},
        {"abcbc", "a*bc", true},
        {"ab", "a*b*", true},
        {"a\nb", "a*b", false},
        {"a\rb", "a?b", false},
        {"(x)", "(x)", true},
        {"a+b", "a+b", true},
        {"aab", "a+b", false},
        {"[x]", "[x]", true},
        {"x", "[x]", false},
        {"a|b", "a|b", true},
        {"a", "a|b", false},
        {"^$#{}", "^$#{}", true},
        {"a\\b", "a\\b", true},
        {"/usr/bin/python3", "/usr/bin/python?", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(helpers::globalMatch(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
    }
}

// For program paths: a wildcard stays inside one path segment and never stands for the dot that
// would begin "." or "..".
TEST(PathMatch, WildcardsStayInsideASegment) {
    struct Case {
        std::string path, pattern;
        bool expected;
    };
    // A dot is matched when the pattern spells it out, as in ".*" for ".cache", or when it lies
    // inside a segment, as in "python3.11". "ls*" stops at the first slash, so no path can climb
    // out through "..".
    const std::vector<Case> cases = {
        {"lsblk", "ls*", true},
        {"lsx/../../../../usr/bin/id", "ls*", false},
        {"ls/", "ls?", false},
        {"ls\v/../id", "ls*", false},
        {"/usr/bin/id", "/usr/bin/*", true},
        {"/usr/bin/../../tmp/x", "/usr/bin/*", false},
        {"/opt/app/v1/run", "/opt/app/*/run", true},
        {"/opt/app/../run", "/opt/app/*/run", false},
        {"/opt/app/./run", "/opt/app/?/run", false},
        {"/opt/app/.cache/run", "/opt/app/*/run", false},
        {"/opt/app/.cache/run", "/opt/app/.*/run", true},
        {"python3.11", "python*", true},
        {".hidden", "*", false},
        {"./tool", "./tool", true},
        {"./tool", "*/tool", false},
        {"a\nb", "a*b", false},
        {"", "*", true},
        {"x", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(helpers::pathMatch(c.path, c.pattern), c.expected) << c.path << " ~ " << c.pattern;
        // The path matcher is only ever stricter.
        EXPECT_TRUE(!c.expected || helpers::globalMatch(c.path, c.pattern)) << c.path << " ~ " << c.pattern;
    }
}

TEST(ReplaceCommandProgram, QuotesTheProgramAndKeepsTheRest) {
    // Only the first word changes. Leading blanks, separators and the arguments keep their bytes,
    // so "*.txt" stays unquoted for the shell to expand. The first word is measured with its
    // quotes: in "'l's" all four characters are replaced.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ls -la *.txt", "'/usr/bin/ls' -la *.txt"},
        {"  ls", "  '/usr/bin/ls'"},
        {"'l's\t\"a b\"", "'/usr/bin/ls'\t\"a b\""},
        {"\"l s\" x", "'/usr/bin/ls' x"},
        {"'' ls", "'/usr/bin/ls' ls"},
    };
    for (const auto &[command, expected] : cases) {
        EXPECT_EQ(helpers::replaceCommandProgram(command, "/usr/bin/ls"), expected) << command;
    }
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added, and the quoting opened again.
    EXPECT_EQ(helpers::replaceCommandProgram("x y", "/opt/it's"), "'/opt/it'\\''s' y");
    // An empty argument needs the two quotes; without them the shell would see no word at all.
    EXPECT_EQ(helpers::shellQuote(""), "''");
    EXPECT_EQ(helpers::shellQuote("a'b"), "'a'\\''b'");
}

TEST(GlobalMatch, LongTextDoesNotExhaustTheStack) {
    // Matching that recursed once per character would go 200,000 calls deep on this text.
    const std::string text(200000, 'a');
    EXPECT_TRUE(helpers::globalMatch(text, "*a*a*"));
    // No "b" exists, so the matcher must reach the end of the text before it can say no.
    EXPECT_FALSE(helpers::globalMatch(text, "*b*"));
}

TEST(Fields, PresenceAndFirstMissing) {
    // Null counts as absent, while false and an empty string count as present.
    const nlohmann::json value = {{"a", 1}, {"b", nullptr}, {"c", false}, {"d", ""}};
    EXPECT_TRUE(helpers::hasField(value, "a"));
    EXPECT_FALSE(helpers::hasField(value, "b"));
    EXPECT_TRUE(helpers::hasField(value, "c"));
    EXPECT_TRUE(helpers::hasField(value, "d"));
    EXPECT_FALSE(helpers::hasField(value, "zz"));
    // Values that are not objects simply have no fields; asking is not an error, even when an
    // array holds the name as an element.
    EXPECT_FALSE(helpers::hasField(nlohmann::json::array({"a"}), "a"));
    EXPECT_FALSE(helpers::hasField(nullptr, "a"));
    EXPECT_FALSE(helpers::hasField("a", "a"));

    EXPECT_TRUE(helpers::hasRequiredFields(value, {"a", "c"}));
    EXPECT_FALSE(helpers::hasRequiredFields(value, {"a", "b"}));
    EXPECT_TRUE(helpers::hasRequiredFields(value, {}));
    // The name returned is the first missing one in the order asked, not in the order of the
    // object's keys.
    EXPECT_EQ(helpers::missingRequiredField(value, {"a", "zz", "b"}), "zz");
    EXPECT_EQ(helpers::missingRequiredField(value, {"b", "zz"}), "b");
    EXPECT_EQ(helpers::missingRequiredField(value, {"a", "c", "d"}), std::nullopt);
    EXPECT_EQ(helpers::missingRequiredField(nullptr, {"x"}), "x");
}

TEST(Members, ReadersReturnTheValueOrNameTheBadMember) {
    // The numbers lie around the limits: 1e30 and UINT64_MAX exceed a signed 64-bit integer, and
    // 5000000000 exceeds a 32-bit one.
    const nlohmann::json input = {{"s", "text"}, {"b", true}, {"i", 42}, {"f", -2.9}, {"big", 1e30},
                                  {"wide", 5000000000LL}, {"u", UINT64_MAX}, {"n", nullptr}};
    EXPECT_EQ(helpers::stringMember(input, "s"), "text");
    EXPECT_EQ(helpers::stringMember(input, "missing", "fallback"), "fallback");
    EXPECT_EQ(helpers::stringMember(input, "n", "fallback"), "fallback") << "null counts as missing";
    EXPECT_TRUE(helpers::boolMember(input, "b"));
    EXPECT_FALSE(helpers::boolMember(input, "missing", false));
    EXPECT_EQ(helpers::integerMember(input, "i"), 42);
    EXPECT_EQ(helpers::integerMember(input, "f"), -2) << "fractions are cut off";
    // Values too large for int64_t are held at its maximum. Converting such a float directly would
    // be undefined behaviour.
    EXPECT_EQ(helpers::integerMember(input, "big"), INT64_MAX);
    EXPECT_EQ(helpers::integerMember(input, "u"), INT64_MAX);
    EXPECT_EQ(helpers::intMember(input, "i"), 42);
    EXPECT_EQ(helpers::intMember(input, "missing", 7), 7);
    EXPECT_DOUBLE_EQ(helpers::numberMember(input, "f"), -2.9);
    EXPECT_NO_THROW(helpers::requireMembers(input, {"s", "b"}));
    EXPECT_EQ(helpers::optionalMember(input, "i"), 42);
    EXPECT_TRUE(helpers::optionalMember(input, "missing").is_null());
    // The array has an element 0, but optionalMember looks up names in objects only and gives null
    // here.
    EXPECT_TRUE(helpers::optionalMember(nlohmann::json::array({1}), "0").is_null());

    // A fallback covers only a missing or null member; a value of the wrong type is refused even
    // when a fallback is given. The 32-bit reader also refuses what does not fit, whereas the
    // 64-bit reader above clamps.
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { helpers::stringMember(input, "missing"); }, "Required parameter is missing: missing"},
        {[&] { helpers::stringMember(input, "n"); }, "Required parameter is missing: n"},
        {[&] { helpers::requireMembers(input, {"s", "x", "y"}); }, "Required parameter is missing: x"},
        {[&] { helpers::stringMember(input, "i"); }, "Parameter i must be a string"},
        {[&] { helpers::stringMember(input, "b", ""); }, "Parameter b must be a string"},
        {[&] { helpers::boolMember(input, "s", false); }, "Parameter s must be a boolean"},
        {[&] { helpers::integerMember(input, "b"); }, "Parameter b must be a number"},
        {[&] { helpers::integerMember(input, "s", 0); }, "Parameter s must be a number"},
        {[&] { helpers::intMember(input, "wide"); }, "Parameter wide must fit a 32-bit integer"},
        {[&] { helpers::numberMember(input, "b"); }, "Parameter b must be a number"},
        {[&] { helpers::member(nlohmann::json::array(), "s"); }, "Required parameter is missing: s"},
    };
    for (const auto &[read, message] : refusals) {
        try {
            read();
            // Reached only when the read did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no error for: " << message;
        } catch (const errors::BadMember &e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(JsonToString, CompactKeepsUnicodeAndReplacesInvalidUtf8) {
    // Keys come out sorted, because nlohmann keeps object members in an ordered map.
    EXPECT_EQ(helpers::jsonToString({{"b", 1}, {"a", {1, 2}}}), "{\"a\":[1,2],\"b\":1}");
    EXPECT_EQ(helpers::jsonToString("h\xC3\xA9llo"), "\"h\xC3\xA9llo\"");
    // The invalid byte becomes U+FFFD, the bytes EF BF BD. The literals are split before "b"
    // because it is a hex digit and would join the escape.
    EXPECT_EQ(helpers::jsonToString(std::string("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(helpers::jsonToString(std::string("\xC3")), "\"\xEF\xBF\xBD\"");
    EXPECT_EQ(helpers::jsonToString("q\"\\\n"), "\"q\\\"\\\\\\n\"");
}

// The fast writer must give nlohmann's own compact text byte for byte: peers parse what it wrote.
TEST(JsonToString, SameTextAsNlohmannDump) {
    using nlohmann::json;
    // Indent -1 gives the compact form, false keeps non-ASCII characters unescaped, and the
    // replace handler stops dump from throwing on invalid UTF-8.
    const auto reference = [](const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
    std::string everyControl;
    for (int c = 0; c < 0x20; ++c) everyControl += static_cast<char>(c);
    const std::string astral = "\xF0\x9F\x98\x80";
    const std::vector<std::string> texts = {
        "",
        "plain ascii that is longer than one word",
        everyControl,
        "\"quotes\" and \\backslashes\\ \x7F",
        "line\xE2\x80\xA8separators\xE2\x80\xA9 and h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87 " + astral,
        // Ill-formed: a stray continuation, a cut sequence, overlong forms, a surrogate, past U+10FFFF.
        "a\x80"
        "b",
        "ab\xE2\x82",
        "\xC0\xAF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xE2\x82"
        "A"
        "\xF0\x9F\x98"
        "b\xFF",
    };
    // Besides the integer limits, the list has numbers whose text is easy to get wrong: -0.0 keeps
    // its sign, 1.0 its fraction, and NaN and infinity are written as null because JSON has no
    // form for them.
    std::vector<json> values = {nullptr,
                                true,
                                false,
                                0,
                                -1,
                                42u,
                                INT64_MIN,
                                UINT64_MAX,
                                0.1,
                                -0.0,
                                1.0,
                                1e-5,
                                1e300,
                                123456.789,
                                std::nan(""),
                                HUGE_VAL,
                                json::array(),
                                json::object(),
                                json::binary({1, 2, 3}),
                                json::parse("[[1,{\"b\":[]}],{}]")};
    for (const std::string &text : texts) {
        values.emplace_back(text);
        // The text serves as key and value, since keys need the same escaping.
        values.push_back({{text, text}});
        // Long enough to be appended in bulk, with the odd bytes at every offset of a word.
        std::string padded;
        // The filler grows from 0 to 8 characters, so the text starts at shifting positions. The
        // long run of "y" then separates two such blocks, which puts odd bytes both before and
        // after a bulk copy.
        for (int offset = 0; offset < 9; ++offset) padded += std::string(static_cast<size_t>(offset), 'x') + text;
        values.emplace_back(padded + std::string(5000, 'y') + padded);
    }
    values.push_back({{"z", 1}, {"a", {{"y", "\n"}, {"b", json::array({1.5, "x", nullptr})}}}, {"m", -7}});
    for (const json &value : values) EXPECT_EQ(helpers::jsonToString(value), reference(value)) << reference(value);
}

TEST(ParseJson, ReadsAsNlohmannDoes) {
    // The integers step over the type limits: 9223372036854775807 is the largest signed value, the
    // next one fits only an unsigned type, and one past 18446744073709551615 must become a float.
    // The tiny 1e-400 is accepted although a double cannot hold it.
    const std::vector<std::string> texts = {
        "{\"id\":\"1\",\"method\":\"m\",\"data\":{\"path\":\"/tmp/a\",\"pos\":-3,\"size\":4}}",
        " [0, 1, -1, 9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808] ",
        // Past 64 bits, integers become floats; -0 stays an integer zero.
        "[18446744073709551616, -9223372036854775809, 123456789012345678901234567890, -0, 0]",
        "[0, -0]", "{\"a\":-0}", "{\"date\":\"2024-01-02\",\"n\":0}",
        "[0.1, -0.0, 1e-400, 1E5, 2.5e-3, 1.7976931348623157e308]",
        "{\"b\":1,\"a\":2,\"b\":3}",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\\u2028\\ud83d\\ude00 h\xC3\xA9llo \xF0\x9F\x98\x80\"",
        "\xEF\xBB\xBF{\"bom\":true}",
        "[true,false,null,[],{},[[{}]]]",
        // nlohmann ends the text at a NUL byte.
        std::string("[1]\0tail", 8),
    };
    for (const std::string &text : texts) {
        const std::optional<nlohmann::json> parsed = helpers::parseJson(text, 1000);
        ASSERT_TRUE(parsed) << text;
        // With nlohmann's ==, the integer 0 equals the float 0.0, so plain equality could not show
        // whether a number kept its type.
        EXPECT_TRUE(testsupport::sameDocument(*parsed, nlohmann::json::parse(text))) << text << " read as " << parsed->dump();
    }
}

TEST(ParseJson, RefusesWhatIsNoJson) {
    // An overflowing number, a raw control character, half a surrogate pair and invalid UTF-8 are
    // refused, not repaired. In the last row the NUL ends the text before the array is closed,
    // whereas a NUL after a complete document is accepted.
    const std::vector<std::string> texts = {
        "",
        " ",
        "{",
        "[1,]",
        "[1] x",
        "01",
        "1.",
        "1e400",
        "\"a\x01\"",
        "\"\\x\"",
        "\"\\udc00\"",
        "\"\\ud800\"",
        "\"\\ud800\\u0041\"",
        "\"a\x80\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "[\"\xF4\x90\x80\x80\"]",
        "{\"a\" 1}",
        std::string("[1\0]", 4),
    };
    for (const std::string &text : texts) EXPECT_FALSE(helpers::parseJson(text, 1000)) << text;
}

TEST(ParseJson, NestingLimitCountsEveryArrayAndObject) {
    // Wraps the inner text in the given number of brackets, so the total depth is that number plus
    // the levels the inner text adds.
    const auto arrays = [](int depth, const std::string &inner) {
        return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
    };
    const auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"a\":";
        return text + "1" + std::string(static_cast<size_t>(depth), '}');
    };
    // What lies inside the brackets, and how many levels it adds.
    const std::vector<std::pair<std::string, int>> insides = {{"", 0}, {"1", 0}, {"{}", 1}, {"[1,{\"x\":[]}]", 3}};
    // Each inner text is placed exactly at the limit and one level past it. With 3 inner levels,
    // 997 outer brackets make 1000 and pass, while 998 make 1001 and fail.
    for (const auto &[inner, levels] : insides) {
        EXPECT_TRUE(helpers::parseJson(arrays(1000 - levels, inner), 1000)) << inner;
        EXPECT_FALSE(helpers::parseJson(arrays(1001 - levels, inner), 1000)) << inner;
    }
    EXPECT_TRUE(helpers::parseJson(objects(1000), 1000));
    EXPECT_FALSE(helpers::parseJson(objects(1001), 1000));
    // A parser that recursed through all 100,000 levels before counting could run out of stack, so
    // the limit has to act on the way down.
    EXPECT_FALSE(helpers::parseJson(arrays(100000, ""), 1000));
    // A deep text that is also broken, and one nlohmann alone reads (a byte order mark).
    EXPECT_FALSE(helpers::parseJson(arrays(1001, "1,"), 1000));
    // The byte order mark adds no level, and the limit must hold for texts starting with one as
    // well.
    EXPECT_FALSE(helpers::parseJson("\xEF\xBB\xBF" + arrays(1001, ""), 1000));
    EXPECT_TRUE(helpers::parseJson("\xEF\xBB\xBF" + arrays(1000, ""), 1000));
}

TEST(Modes, NamesBothWays) {
    // The order of the names is compared too, not just their presence.
    EXPECT_EQ(helpers::getModes(), (Words{"window", "browser", "cloud", "chrome"}));
    EXPECT_EQ(helpers::appModeToStr(settings::AppMode::Window), "window");
    EXPECT_EQ(helpers::appModeToStr(settings::AppMode::Browser), "browser");
    EXPECT_EQ(helpers::appModeToStr(settings::AppMode::Cloud), "cloud");
    EXPECT_EQ(helpers::appModeToStr(settings::AppMode::Chrome), "chrome");
    // A number that names no mode gives a fixed word instead of reading past a table.
    EXPECT_EQ(helpers::appModeToStr(static_cast<settings::AppMode>(7)), "invalid");
}

TEST(Paths, Normalize) {
    // One trailing slash is removed, not a run of them, so "a//" becomes "a/". The root is left
    // alone, as it would otherwise turn into an empty path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/user/", "/home/user"}, {"/", "/"}, {"", ""}, {"a", "a"}, {"a//", "a/"}, {"/x", "/x"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(helpers::normalizePath(in), out) << in;
    EXPECT_EQ(helpers::unNormalizePath("/a/b/"), "/a/b/");
}

TEST(UrlDecode, EscapesAndLeftovers) {
    // An escape needs two hex digits, of either case; anything less is copied as it stands. In
    // "%%41" the first "%" is followed by "%4", which is no hex pair, so it stays and "%41" then
    // gives "A". A plus sign is not turned into a space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%20b%2", "a b%2"},
        {"%41%62%2f%2F", "Ab//"},
        {"a+b", "a+b"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%zz%4", "%zz%4"},
        {"", ""},
        {"%e2%80%a8", "\xE2\x80\xA8"},
    };
    for (const auto &[in, out] : cases) {
        // Decoding never lengthens the text, so the input's size plus one byte for the closing NUL
        // is enough.
        std::vector<char> buffer(in.size() + 1);
        helpers::urldecode(buffer.data(), in.c_str());
        EXPECT_EQ(std::string(buffer.data()), out) << in;
    }
    char inPlace[] = "x%3Dy";
    // Source and target may be the same buffer: three characters shrink to one, so writing never
    // overtakes reading.
    helpers::urldecode(inPlace, inPlace);
    EXPECT_STREQ(inPlace, "x=y");
}

TEST(Timestamp, UtcWithMilliseconds) {
    const std::string stamp = helpers::getCurrentTimestamp();
    // Only the shape is tested, because the time differs on each run.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)"))) << stamp;
}

TEST(Text, TrimRightAndCopy) {
    std::string text = "abc \t\r\n";
    EXPECT_EQ(helpers::trimRight(text), "abc");
    // trimRight shortens its argument as well as returning the result.
    EXPECT_EQ(text, "abc");
    std::string blank = "  ";
    EXPECT_EQ(helpers::trimRight(blank), "");
    char *copy = helpers::cStrCopy("menu item");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "menu item");
    // The caller owns the copy and must release it with free, not delete.
    std::free(copy);
}

// The 64 characters stand in index order, and the exact expectations further down depend on that
// order.
const std::string tokenAlphabet = "-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TEST(Token, ShapeAlphabetAndSpread) {
    constexpr int tokens = 2000;
    std::set<std::string> seen;
    std::map<char, int> counts;
    for (int i = 0; i < tokens; ++i) {
        const std::string token = helpers::generateToken();
        ASSERT_EQ(token.size(), 97u);
        // Finding position 47 from the front and again from the back proves that the token has
        // exactly one dot. It leaves 47 characters before it and 49 after.
        ASSERT_EQ(token.find('.'), 47u) << token;
        ASSERT_EQ(token.rfind('.'), 47u) << token;
        for (size_t j = 0; j < token.size(); ++j) {
            if (j == 47) continue;
            ASSERT_NE(tokenAlphabet.find(token[j]), std::string::npos) << token;
            ++counts[token[j]];
        }
        seen.insert(token);
    }
    // A repeated token would make the set smaller than the number generated.
    EXPECT_EQ(seen.size(), static_cast<size_t>(tokens));
    // 192,000 characters: 3,000 of each expected, with a standard deviation near 54.
    ASSERT_EQ(counts.size(), tokenAlphabet.size());
    // The bounds lie 500 from the expected 3,000, about nine standard deviations, so a sound
    // generator practically never fails here while a clear bias would.
    for (const auto &[character, count] : counts) {
        EXPECT_GT(count, 2500) << character;
        EXPECT_LT(count, 3500) << character;
    }
}

TEST(Token, EachRandomBytePicksOneCharacter) {
    helpers::detail::TokenBytes bytes{};
    // Byte i holds the value i, so the output spells the alphabet by index. The 96 characters are
    // one full pass of 64 and the first 32 again, with the dot set in after the 47th.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    const std::string ordered = helpers::detail::tokenFromBytes(bytes);
    const std::string firstLap = tokenAlphabet.substr(0, 47) + "." + tokenAlphabet.substr(47);
    EXPECT_EQ(ordered, firstLap + tokenAlphabet.substr(0, 32));

    // Bytes 64 apart name the same character, so all 256 values are used evenly.
    for (uint8_t lap : {64, 128, 192}) {
        helpers::detail::TokenBytes shifted = bytes;
        // Each byte keeps its remainder modulo 64 and moves to a higher lap; the largest result,
        // 63 + 192 = 255, still fits a byte.
        for (auto &byte : shifted) byte = static_cast<uint8_t>(byte % 64 + lap);
        EXPECT_EQ(helpers::detail::tokenFromBytes(shifted), ordered) << int(lap);
    }
    helpers::detail::TokenBytes top{};
    // 255 leaves 63 modulo 64, the last index of the alphabet, which is "z".
    top.fill(255);
    EXPECT_EQ(helpers::detail::tokenFromBytes(top), std::string(47, 'z') + "." + std::string(49, 'z'));
}
