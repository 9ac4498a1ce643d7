/*
 * Checks the router from its text helpers up to its shared state. The first tests feed tables of
 * input to the parsers for range headers, extensions, paths and native messages, where most of the
 * interest lies in what must be refused. Two more compare the method table with a full expected
 * list, so adding or reflagging a method means changing them too. The mount tests work on a table
 * that outlives a single test, and their fixture empties it afterwards.
 */
#include "server/router.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "server/assets.h"

using json = nlohmann::json;
namespace stdfs = std::filesystem;

namespace {

TEST(RangeHeader, OnlyOneRangeWithAStartIsUnderstood) {
    struct Case {
        std::string value;
        int64_t pos, size;
    };
    // pos is the first byte and size is last - first + 1, so 0-9 gives 10; -1 stands for not
    // given. A last byte before the first drops only the end, while any other malformed text drops
    // the whole range. A number above INT64_MAX is malformed, but 0-9223372036854775807 is not:
    // its length would be one more than INT64_MAX, so it is left open, whereas starting at 1 gives
    // exactly INT64_MAX.
    const std::vector<Case> cases = {
        {"", -1, -1},
        {"bytes=0-9", 0, 10},
        {"bytes=0-0", 0, 1},
        {"bytes=100-", 100, -1},
        {"bytes=5-2", 5, -1},
        {"bytes=007-008", 7, 2},
        {"bytes=-500", -1, -1},
        {"bytes=0-1,5-9", -1, -1},
        {"bytes=0-1 ", -1, -1},
        {" bytes=0-1", -1, -1},
        {"Bytes=0-1", -1, -1},
        {"bytes=", -1, -1},
        {"bytes=-", -1, -1},
        {"bytes=1", -1, -1},
        {"bytes=1--2", -1, -1},
        {"bytes=+1-2", -1, -1},
        {"bytes=0x1-2", -1, -1},
        {"items=0-1", -1, -1},
        {"bytes=9223372036854775807-", INT64_MAX, -1},
        {"bytes=9223372036854775808-", -1, -1},
        {"bytes=0-9223372036854775808", -1, -1},
        {"bytes=99999999999999999999999999-1", -1, -1},
        {"bytes=0-9223372036854775807", 0, -1},
        {"bytes=1-9223372036854775807", 1, INT64_MAX},
        {"bytes=9223372036854775807-9223372036854775807", INT64_MAX, 1},
    };
    for (const auto &c : cases) {
        const auto options = router::parseRangeHeader(c.value);
        EXPECT_EQ(options.pos, c.pos) << c.value;
        EXPECT_EQ(options.size, c.size) << c.value;
    }
}

TEST(MimeTypes, ByExtensionCaseSensitive) {
    // Extensions come without the dot. "2/page" is what remains after the last dot of a path like
    // /v1.2/page, and has to fall back to the general type as an unknown extension does.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"html", "text/html"},       {"htm", "text/html"},      {"js", "application/javascript"},
        {"mjs", "application/javascript"}, {"css", "text/css"}, {"svg", "image/svg+xml"},
        {"wav", "audio/wave"},       {"mp3", "audio/mp3"},      {"7z", "application/x-7z-compressed"},
        {"woff2", "font/woff2"},     {"ico", "image/x-icon"},   {"xht", "application/xhtml+xml"},
        {"HTML", "application/octet-stream"}, {"", "application/octet-stream"},
        {"2/page", "application/octet-stream"}, {"exe", "application/octet-stream"},
    };
    for (const auto &[extension, type] : cases) EXPECT_EQ(router::getMimeType(extension), type) << extension;
}

TEST(ParentSegments, OnlyWholeSegmentsCount) {
    // ".." counts only when it fills the whole space between slashes or the ends of the text; dots
    // that are part of a longer name do not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/..", true},         {"/../x", true},      {"/a/../b", true},   {"..", true},
        {"/a/..", true},       {"/a//../b", true},   {"/a..b", false},    {"/...", false},
        {"/.../x", false},     {"/a/.b", false},     {"/./x", false},     {"/", false},
        {"", false},           {"/x..", false},      {"/..x/y", false},
    };
    for (const auto &[path, expected] : cases) EXPECT_EQ(router::hasParentSegment(path), expected) << path;
}

TEST(Serve, ZeroBytesAreRefusedBeforeAnythingIsRead) {
    using namespace std::string_literals;
    // The s suffix keeps the text after the raw zero byte, which a plain literal would lose on
    // conversion to std::string. The escaped form %00 is refused as well, even in the query.
    for (const std::string &path : {"/notes.txt\0.html"s, "/notes.txt%00.html"s, "/%00"s, "/index.html?v=%00"s}) {
        const router::Response response = router::serve(path, {});
        EXPECT_EQ(response.status, 400) << path;
        EXPECT_TRUE(response.data.empty()) << path;
    }
}

TEST(NativeMessage, ParsesOnlyObjectsWithTheThreeStrings) {
    // Besides missing or mistyped members, this covers text after the object, comments, an
    // unclosed object, invalid UTF-8 and 100000 open brackets, which must be refused without
    // exhausting the stack.
    const std::vector<std::string> rejected = {
        "", "not json", "{}", "[]", "null", "42", "\"s\"", "{\"id\":\"a\",\"method\":\"m\"}",
        R"({"id":1,"method":"m","accessToken":"t"})",
        R"({"id":"a","method":null,"accessToken":"t"})",
        R"({"id":"a","method":"m","accessToken":["t"]})",
        R"({"id":"a","method":"m","accessToken":"t"} x)",
        R"({"id":"a","method":"m","accessToken":"t" /* c */})",
        R"({"id":"a","method":"m","accessToken":"t")",
        "\xff\xfe",
        std::string(100000, '['),
    };
    for (const auto &payload : rejected) EXPECT_FALSE(router::parseNativeMessage(payload)) << payload.substr(0, 60);

    auto full = router::parseNativeMessage(R"({"id":"1","method":"a.b","accessToken":"t","data":{"x":[1]},"extra":0})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, "1");
    EXPECT_EQ(full->method, "a.b");
    EXPECT_EQ(full->accessToken, "t");
    EXPECT_EQ(full->data, json({{"x", {1}}}));

    // depth counts the message object itself, so data receives depth - 1 arrays: nested(1000) is
    // one object around 999 arrays, exactly at the limit.
    const auto nested = [](int depth, const std::string &inner = "") {
        return R"({"id":"1","method":"m","accessToken":"t","data":)" + std::string(depth - 1, '[') + inner +
               std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(router::parseNativeMessage(nested(1000)));
    EXPECT_FALSE(router::parseNativeMessage(nested(1001)));
    // Brackets inside a string are not nesting. Counting these ten would bring 999 to 1009 and
    // refuse the message, and the escaped quote checks that the string is not taken to end there.
    EXPECT_TRUE(router::parseNativeMessage(nested(999, R"("[[[[{{\"[[[[")")));

    auto bare = router::parseNativeMessage(R"({"id":"","method":"","accessToken":""})");
    ASSERT_TRUE(bare);
    // data may be left out and is then null, while empty strings are accepted for the three
    // required members.
    EXPECT_TRUE(bare->data.is_null());
}

TEST(NativeErrors, JsonTagsAreDroppedFromMessages) {
    // The tag is removed together with the space after it. Without a closing bracket there is no
    // complete tag, so the text stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[json.exception.type_error.302] type must be string, but is number", "type must be string, but is number"},
        {"filesystem error: cannot create directories", "filesystem error: cannot create directories"},
        {"[json.exception.out_of_range.403", "[json.exception.out_of_range.403"},
        {"", ""},
    };
    for (const auto &[text, shown] : cases) EXPECT_EQ(router::detail::withoutJsonTag(text), shown) << text;
}

TEST(MethodTable, HasEveryArea) {
    const auto methods = router::getMethodMap();
    EXPECT_EQ(methods.size(), 130u);
    std::map<std::string, int> perArea;
    // The area is the part of the method name before the first dot, so "app" and any longer name
    // starting with it are counted apart.
    for (const auto &entry : methods) ++perArea[entry.first.substr(0, entry.first.find('.'))];
    const std::map<std::string, int> expected = {
        {"app", 10},    {"window", 29},  {"computer", 15}, {"debug", 1},     {"filesystem", 30},
        {"os", 17},     {"storage", 5},  {"events", 1},    {"extensions", 3}, {"clipboard", 8},
        {"resources", 6}, {"server", 3}, {"net", 1},       {"custom", 1},
    };
    EXPECT_EQ(perArea, expected);
}

// The calls that wait on a person, another program, a remote host or standard input are the ones
// flagged; a call that only touches local state is not.
TEST(MethodTable, FlagsTheCallsThatMayHoldTheServerThread) {
    const auto methods = router::getMethodMap();
    std::set<std::string> blocking;
    for (const auto &entry : methods)
        if (entry.second.blocking == router::Blocking::May) blocking.insert(entry.first);
    const std::set<std::string> expected = {
        "app.readProcessInput", "clipboard.getFormat", "clipboard.readHTML", "clipboard.readImage",
        "clipboard.readText",   "net.request",         "os.execCommand",     "os.showFolderDialog",
        "os.showMessageBox",    "os.showNotification", "os.showOpenDialog",   "os.showSaveDialog",
        "window.print",
    };
    // Comparing whole sets catches a flag that is missing as well as one that is not wanted.
    EXPECT_EQ(blocking, expected);
}

class MountTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "vexbloom-router-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        std::ofstream(dir + "/file.txt") << "x";
    }
    void TearDown() override {
        for (const auto &entry : router::getMounts()) {
            // unmountPath normalises its argument in place and so needs a string it can change;
            // the map key is const.
            std::string path = entry.first;
            router::unmountPath(path);
        }
        std::error_code ignored;
        stdfs::remove_all(dir, ignored);
    }
    std::string dir;
};

TEST_F(MountTest, NormalisesAndChecksInOrder) {
    struct Case {
        std::string path, target;
        int status;
        std::string normalizedPath, normalizedTarget;
    };
    // The cases run in order on one mount table, so a later result depends on earlier mounts. Both
    // strings are normalised even when the call fails. The fifth case shows that the target is
    // checked first: /data is taken by then, yet the answer is still VE_FS_NOTADIR.
    const std::vector<Case> cases = {
        {"/data/", "", errors::VE_FS_NOPATHE, "/data", ""},
        {"/data/", "/no/such/dir/", errors::VE_FS_NOPATHE, "/data", "/no/such/dir"},
        {"/data", "@/file.txt", errors::VE_FS_NOTADIR, "/data", "@/file.txt"},
        {"/data/", "@/", errors::VE_ST_OK, "/data", "@"},
        {"/data", "@/file.txt", errors::VE_FS_NOTADIR, "/data", "@/file.txt"},
        {"/data", "@", errors::VE_SR_MPINUSE, "/data", "@"},
        {"", "@", errors::VE_ST_OK, "/", "@"},
        {"/", "@", errors::VE_SR_MPINUSE, "/", "@"},
    };
    // A leading @ stands for the temporary directory, whose name is not known when the table is
    // written.
    const auto expand = [this](std::string text) {
        if (!text.empty() && text.front() == '@') text.replace(0, 1, dir);
        return text;
    };
    for (const auto &c : cases) {
        std::string path = c.path;
        std::string target = expand(c.target);
        EXPECT_EQ(router::mountPath(path, target), c.status) << c.path << " -> " << c.target;
        EXPECT_EQ(path, c.normalizedPath);
        EXPECT_EQ(target, expand(c.normalizedTarget));
    }
    EXPECT_EQ(router::getMounts(), (std::map<std::string, std::string>{{"/", dir}, {"/data", dir}}));
    EXPECT_TRUE(router::isMounted("/data"));
    // Unlike mountPath and unmountPath, isMounted takes the path literally and does not drop a
    // trailing slash.
    EXPECT_FALSE(router::isMounted("/data/"));

    std::string trailing = "/data/";
    EXPECT_TRUE(router::unmountPath(trailing));
    EXPECT_EQ(trailing, "/data");
    EXPECT_FALSE(router::unmountPath(trailing));
    std::string empty;
    // The empty path names the root mount, just as it did when mounting.
    EXPECT_TRUE(router::unmountPath(empty));
    EXPECT_TRUE(router::getMounts().empty());
}

} // namespace
