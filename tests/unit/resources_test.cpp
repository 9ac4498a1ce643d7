// The resource bundle reader and the resources API on small archives built here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "api/res/res.h"
#include "base/errors.h"
#include "resources/resources.h"
#include "resources/resources_archive.h"
#include "settings/settings.h"

using nlohmann::json;
namespace stdfs = std::filesystem;

namespace {

// Lowest byte first, whatever the byte order of the host: word(0x01020304) gives the bytes 04 03
// 02 01.
std::string word(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// The asar layout around any header text: (4, H, H - 4, J), text, zero padding to 4, then data.
std::string archiveOfText(const std::string &text, const std::string &data) {
    // For a text of 13 bytes, padded is 16 and pickle is 8 + 16 = 24, so the four words are 4, 24,
    // 20 and 13. They take 16 bytes and the padded text another 16, which puts the data area at
    // 32, that is H + 8. The last word holds the unpadded length, so a reader can leave the zeros
    // out of the JSON.
    const uint32_t padded = static_cast<uint32_t>((text.size() + 3) / 4 * 4);
    const uint32_t pickle = 8 + padded;
    return word(4) + word(pickle) + word(pickle - 4) + word(static_cast<uint32_t>(text.size())) + text +
           std::string(padded - text.size(), '\0') + data;
}

std::string archiveOf(const json &tree, const std::string &data) { return archiveOfText(tree.dump(), data); }

// A file at the bottom of `levels` nested directories, written as text (copying such a
// json value would itself recurse that deep).
std::string nestedTreeText(int levels) {
    std::string text;
    // Each level opens two braces, one for the directory and one for its "files" object, hence the
    // "}}" per level below. One level gives {"files":{"d":{"size":1,"offset":"0"}}}.
    for (int i = 0; i < levels; ++i) text += R"({"files":{"d":)";
    text += R"({"size":1,"offset":"0"})";
    for (int i = 0; i < levels; ++i) text += "}}";
    return text;
}

// A well-formed tree and data area for {path: content}, files laid out in key order.
std::pair<json, std::string> treeOf(const std::map<std::string, std::string> &files) {
    json tree = {{"files", json::object()}};
    std::string data;
    for (const auto &[path, content] : files) {
        json *node = &tree;
        // Paths must start with a slash, which is dropped here; the loop then turns each leading
        // segment into a directory node and leaves the file name in rest.
        std::string rest = path.substr(1);
        for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
            json &dir = (*node)["files"][rest.substr(0, slash)];
            // Files of one directory share its node, so "files" is created only for the first of
            // them and later ones are added beside it.
            if (!dir.contains("files")) dir["files"] = json::object();
            node = &dir;
        }
        (*node)["files"][rest] = {{"size", content.size()}, {"offset", std::to_string(data.size())}};
        // Appended only after the entry took data.size() as its offset. With sampleFiles, app.js
        // gets offset 0 and size 34, icon.png offset 34 and size 6, core.js offset 40, and the
        // config file offset 45.
        data += content;
    }
    return {tree, data};
}

// "/app" is also the beginning of "/apple", so a subtree chosen by comparing text alone would show
// up in the tests. The icon holds a zero byte and a byte above 0x7f, and needs its explicit length
// of 6 because a plain literal would end at the zero. The config file sorts last and so lies at
// the end of the data area, which the truncation test relies on.
const std::map<std::string, std::string> sampleFiles = {
    {"/app/app.js", "console.log('hello from the app');"},
    {"/app/assets/icon.png", std::string("\x89PNG\0\1", 6)},
    {"/apple/core.js", "apple"},
    {"/vexbloom.config.json", R"({"applicationId":"js.test"})"},
};

std::string sampleArchive() {
    const auto [tree, data] = treeOf(sampleFiles);
    return archiveOf(tree, data);
}

// Owns a new directory for the lifetime of the object and deletes it with everything in it.
// Removal goes through an error_code so that the destructor does not throw when something cannot
// be deleted.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (stdfs::temp_directory_path() / "vexbloom-res-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
    void write(const std::string &relative, const std::string &content) const {
        // Parents are created as needed and an existing file is truncated, which lets a test
        // replace resources.vex halfway through.
        stdfs::create_directories((path / relative).parent_path());
        std::ofstream(path / relative, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty content
    // also proves that the file exists.
    std::string read(const std::string &relative) const {
        std::ifstream in(path / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    stdfs::path path;
};

// Points the runtime at dir and settles the resource mode as start-up does.
bool startIn(const TempDir &dir, const std::string &resMode) {
    // The arguments have to be set before init, which takes the path and the mode from them. The
    // result is true when an archive is in use and false when the runtime settled on the plain
    // directory.
    settings::setGlobalArgs(json::array({"vexbloom", "--path=" + dir.path.string(), "--res-mode=" + resMode}));
    return resources::init();
}

} // namespace

TEST(ArchiveHeader, ParsesPaddedHeaderAndLocatesDataArea) {
    const std::string archive = sampleArchive();
    uint32_t headerSize = 0;
    std::string error;
    const json tree = resources::detail::parseArchive(archive, headerSize, error);
    ASSERT_FALSE(tree.is_null()) << error;
    const auto [expected, data] = treeOf(sampleFiles);
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(headerSize % 4, 0u);
    // headerSize counts from the start of the archive up to the data area, so entry offsets are
    // relative to it and not to the start of the file.
    EXPECT_EQ(archive.substr(headerSize), data);
}

TEST(ArchiveHeader, DamagedHeadersGiveNoTree) {
    const std::string good = sampleArchive();
    std::string tooLong = good;
    // H now equals the whole archive size, so H + 8 lies 8 bytes beyond the end.
    tooLong.replace(4, 4, word(static_cast<uint32_t>(good.size())));
    std::string huge = good;
    // In 32-bit arithmetic 0xfffffffc + 8 wraps round to 4, which would pass a plain comparison
    // with the archive size.
    huge.replace(4, 4, word(0xfffffffcu));
    std::string tiny = good;
    // H has to cover at least the two words that follow it, 8 bytes, before any text.
    tiny.replace(4, 4, word(4));
    std::string notJson = good;
    // Byte 16 is the first one after the four header words, the opening brace of the JSON text.
    notJson[16] = '[';
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"H + 8 past the end", tooLong},
        {"H near 2^32", huge},
        {"H below 8", tiny},
        {"fewer than 8 bytes", good.substr(0, 6)},
        {"empty", ""},
        {"text is not JSON", notJson},
        {"root is not a tree", archiveOf(json::array({1, 2}), "")},
        {"files is not an object", archiveOf({{"files", "x"}}, "")},
        {"number too large", archiveOfText(R"({"files":{"a":{"size":1E400,"offset":"0"}}})", "")},
        {"nested too deeply", archiveOfText(nestedTreeText(300), "x")},
    };
    for (const auto &[name, archive] : cases) {
        // 7 is a marker that no archive yields, since a real header size is a multiple of 4.
        // Finding it unchanged shows that a failed parse leaves the caller's value alone.
        uint32_t headerSize = 7;
        std::string error;
        EXPECT_TRUE(resources::detail::parseArchive(archive, headerSize, error).is_null()) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_EQ(headerSize, 7u) << name;
    }
}

TEST(ArchiveHeader, DeepButReasonableNestingIsRead) {
    uint32_t headerSize = 0;
    std::string error;
    // Together with the 300 levels refused above, this places the depth limit between the two.
    // Every level adds two nested objects, so 200 levels are about 400 deep in JSON terms, and the
    // lookup must walk all of them as well.
    const json tree = resources::detail::parseArchive(archiveOfText(nestedTreeText(200), "x"), headerSize, error);
    ASSERT_FALSE(tree.is_null()) << error;
    std::string path;
    for (int i = 0; i < 200; ++i) path += "/d";
    EXPECT_EQ(resources::detail::seekFilePos(tree, path).status, errors::VE_ST_OK);
}

TEST(ArchiveHeader, ZeroByteEndsTheText) {
    std::string error;
    // The text stops at the first zero byte, so both padding and anything behind it are ignored.
    // In the second case the zero falls inside a key, which leaves the unfinished text {"fi and
    // must end in a parse error rather than a tree.
    const json tree =
        resources::detail::parseFileTree(std::string(R"({"files":{}})") + std::string(3, '\0') + "garbage", error);
    EXPECT_EQ(tree, json::parse(R"({"files":{}})"));
    EXPECT_TRUE(resources::detail::parseFileTree(std::string("{\"fi\0les\":{}}", 13), error).is_null());
    EXPECT_NE(error.find("parse_error"), std::string::npos) << error;
}

TEST(SeekFilePos, ResolvesPathsLikeTheRuntime) {
    // Each odd entry breaks one rule: size is a non-negative integer, while offset is a string of
    // decimal digits no larger than 2147483647. "big" sits exactly on that limit and "hugeOffset"
    // one above it.
    const json tree = json::parse(R"({"files":{
        "app":{"files":{"app.js":{"size":34,"offset":"0"}}},
        "big":{"size":1,"offset":"2147483647"},
        "noSize":{"offset":"0"}, "noOffset":{"size":1},
        "badOffset":{"size":1,"offset":"12a"}, "negOffset":{"size":1,"offset":"-1"},
        "hugeOffset":{"size":1,"offset":"2147483648"}, "numOffset":{"size":1,"offset":5},
        "negSize":{"size":-1,"offset":"0"}, "floatSize":{"size":1.5,"offset":"0"},
        "text":"x", "nullFiles":{"files":null,"size":2,"offset":"3"}, "arrFiles":{"files":[1]}
    }})");
    struct Case {
        std::string path;
        errors::StatusCode status;
        uint64_t size, offset;
    };
    // Repeated, leading and trailing slashes make no difference. The walk ends at the first node
    // without a usable "files" member, so segments after a file are ignored and "files":null
    // counts as a file. Directories and unknown names give VE_RS_NOPATHE, whereas a node that was
    // reached but lacks a valid size or offset gives VE_RS_UNBLDRE. ".." is looked up as an
    // ordinary name and does not climb.
    const std::vector<Case> cases = {
        {"/app/app.js", errors::VE_ST_OK, 34, 0},
        {"//app///app.js/", errors::VE_ST_OK, 34, 0},
        {"app/app.js", errors::VE_ST_OK, 34, 0},
        {"/app/app.js/x/y", errors::VE_ST_OK, 34, 0},
        {"/big", errors::VE_ST_OK, 1, 2147483647},
        {"/nullFiles/anything", errors::VE_ST_OK, 2, 3},
        {"", errors::VE_RS_NOPATHE, 0, 0},
        {"/", errors::VE_RS_NOPATHE, 0, 0},
        {"/app", errors::VE_RS_NOPATHE, 0, 0},
        {"/missing", errors::VE_RS_NOPATHE, 0, 0},
        {"/app/missing.js", errors::VE_RS_NOPATHE, 0, 0},
        {"/app/..", errors::VE_RS_NOPATHE, 0, 0},
        {"/arrFiles/x", errors::VE_RS_NOPATHE, 0, 0},
        {"/noSize", errors::VE_RS_UNBLDRE, 0, 0},
        {"/noOffset", errors::VE_RS_UNBLDRE, 0, 0},
        {"/badOffset", errors::VE_RS_UNBLDRE, 0, 0},
        {"/negOffset", errors::VE_RS_UNBLDRE, 0, 0},
        {"/hugeOffset", errors::VE_RS_UNBLDRE, 0, 0},
        {"/numOffset", errors::VE_RS_UNBLDRE, 0, 0},
        {"/negSize", errors::VE_RS_UNBLDRE, 0, 0},
        {"/floatSize", errors::VE_RS_UNBLDRE, 0, 0},
        {"/text", errors::VE_RS_UNBLDRE, 0, 0},
    };
    for (const Case &c : cases) {
        const resources::FileEntry entry = resources::detail::seekFilePos(tree, c.path);
        EXPECT_EQ(entry.status, c.status) << c.path;
        // Size and offset are compared only for a successful lookup; for failures the table does
        // not fix what they hold.
        if (c.status != errors::VE_ST_OK) continue;
        EXPECT_EQ(entry.size, c.size) << c.path;
        EXPECT_EQ(entry.offset, c.offset) << c.path;
    }
    // A null tree, which is what directory mode has, is answered like a missing path instead of
    // throwing.
    EXPECT_EQ(resources::detail::seekFilePos(nullptr, "/x").status, errors::VE_RS_NOPATHE);
}

TEST(FileReaderOptions, WindowStaysInsideTheEntry) {
    struct Case {
        uint64_t entrySize;
        int64_t pos, size;
        uint64_t start, length;
    };
    // A negative pos means the start, a negative size means the rest, and both are cut to the
    // entry: 34 bytes with pos 30 and size 100 give start 30 and length 4. A start past the end
    // becomes the end with length 0. The INT64_MAX pair would overflow if pos and size were added
    // as signed numbers, and the last case needs the full unsigned range for its length.
    const std::vector<Case> cases = {
        {34, -1, -1, 0, 34}, {34, 10, 5, 10, 5},  {34, 10, -1, 10, 24}, {34, -5, 5, 0, 5},
        {34, 30, 100, 30, 4}, {34, 34, 1, 34, 0}, {34, 99, -1, 34, 0},  {34, 0, 0, 0, 0},
        {0, -1, -1, 0, 0},    {34, INT64_MAX, INT64_MAX, 34, 0},       {UINT64_MAX, 1, -1, 1, UINT64_MAX - 1},
    };
    for (const Case &c : cases) {
        const resources::ReadWindow window = resources::detail::applyFileReaderOptions(c.entrySize, {c.pos, c.size});
        EXPECT_EQ(window.start, c.start) << c.entrySize << " " << c.pos << " " << c.size;
        EXPECT_EQ(window.length, c.length) << c.entrySize << " " << c.pos << " " << c.size;
    }
}

TEST(FileReaderOptions, EntryMustLieInsideTheArchive) {
    // The arguments are the entry as status, size and offset, then the header size and the archive
    // size. 100 + 0 + 10 = 110 just fits, and one byte more does not.
    EXPECT_TRUE(resources::detail::entryFits({errors::VE_ST_OK, 10, 0}, 100, 110));
    EXPECT_TRUE(resources::detail::entryFits({errors::VE_ST_OK, 0, 10}, 100, 110));
    EXPECT_FALSE(resources::detail::entryFits({errors::VE_ST_OK, 10, 1}, 100, 110));
    EXPECT_FALSE(resources::detail::entryFits({errors::VE_ST_OK, UINT64_MAX, 0}, 100, 110));
    // Added up in 64 bits, this size and offset wrap to 9, and with the header to 109, which looks
    // as if it fits in 110. The check must therefore not rely on the plain sum.
    EXPECT_FALSE(resources::detail::entryFits({errors::VE_ST_OK, UINT64_MAX - 50, 60}, 100, 110));
    EXPECT_FALSE(resources::detail::entryFits({errors::VE_ST_OK, 1, INT32_MAX}, UINT32_MAX, 110));
}

namespace {

// Builds one ELF note: three words for name size, description size and type, then both fields,
// each padded separately. The sizes leave the padding out but count the zero that ends the name,
// so "GNU" has size 4. An empty name has size 0 and no terminator.
std::string note(const std::string &name, const std::string &desc, size_t padding, uint32_t type = 0) {
    // The outer remainder gives no padding to a field that is already aligned: with padding 4, 5
    // bytes get 3 zeros and 8 bytes get none instead of 4.
    const auto pad = [padding](std::string s) { return s + std::string((padding - s.size() % padding) % padding, '\0'); };
    const std::string fullName = name.empty() ? "" : name + '\0';
    return word(static_cast<uint32_t>(fullName.size())) + word(static_cast<uint32_t>(desc.size())) + word(type) +
           pad(fullName) + pad(desc);
}

} // namespace

TEST(NoteLookup, FindsTheResourceNoteAmongOthers) {
    const std::string buildId = note("GNU", std::string(20, '\x11'), 4, 3);
    const std::string ours = note(resources::resourceNoteName, "ARCHIVE", 4);
    EXPECT_EQ(resources::findNoteInSegment(buildId + ours, 4), "ARCHIVE");
    // An empty note and one with the right name but no content both come first; the search has to
    // go on past them to the one that holds data.
    EXPECT_EQ(
        resources::findNoteInSegment(note("", "", 4) + note(resources::resourceNoteName, "", 4) + ours, 4),
        "ARCHIVE");
    // With 8-byte padding the first note's name and description each fill 8 bytes. Stepping by 4
    // would miss the start of the second note.
    EXPECT_EQ(
        resources::findNoteInSegment(note("GNU", "12345", 8) + note(resources::resourceNoteName, "A", 8), 8),
        "A");
    // The name has to match to its last letter.
    EXPECT_EQ(resources::findNoteInSegment(note("VEXBLOOMJS_RESOURCES_VEY", "x", 4), 4), std::nullopt);
    EXPECT_EQ(resources::findNoteInSegment(buildId, 4), std::nullopt);
    EXPECT_EQ(resources::findNoteInSegment("", 4), std::nullopt);
}

TEST(NoteLookup, TruncatedOrHostileNotesStayInBounds) {
    const std::string ours = note(resources::resourceNoteName, "ARCHIVE", 4);
    // Tries every possible cut through the header, name and content. The result may be empty or
    // not, but it must never be longer than the bytes given.
    for (size_t cut = 0; cut < ours.size(); ++cut) {
        const auto found = resources::findNoteInSegment(ours.substr(0, cut), 4);
        EXPECT_TRUE(!found || found->size() <= cut) << cut;
    }
    // Rounding 0xffffffff up to a multiple of 4 in 32 bits wraps to 0, so such a note could seem
    // to take no room at all.
    const std::string huge = word(0xffffffffu) + word(0xffffffffu) + word(0) + std::string(16, 'x');
    EXPECT_EQ(resources::findNoteInSegment(huge, 4), std::nullopt);
    // Here the name is valid, 24 characters and its zero, padded from 25 to 28 bytes. Only the
    // description size is out of bounds, so the refusal has to come from that check.
    const std::string hugeDesc = word(25) + word(0xfffffff0u) + word(0) + std::string(resources::resourceNoteName) + '\0' +
                                 std::string(3, '\0') + "short";
    EXPECT_EQ(resources::findNoteInSegment(hugeDesc, 4), std::nullopt);
}

// Gives each test its own archive and a runtime already settled in bundle mode. The checks are
// ASSERTs because a fatal failure in SetUp keeps the test body from running in the wrong mode.
class BundleMode : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("resources.vex", sampleArchive());
        ASSERT_TRUE(startIn(dir, "bundle"));
        ASSERT_TRUE(resources::isBundleMode());
    }
    TempDir dir;
};

TEST_F(BundleMode, ReadsWholeFilesAndWindows) {
    for (const auto &[path, content] : sampleFiles) {
        const fs::FileReaderResult file = resources::getFile(path);
        EXPECT_EQ(file.status, errors::VE_ST_OK) << path;
        EXPECT_EQ(file.data, content) << path;
        EXPECT_EQ(file.size, static_cast<int64_t>(content.size())) << path;
    }
    const std::string appJs = sampleFiles.at("/app/app.js");
    const fs::FileReaderResult window = resources::getFile("//app///app.js/", {10, 5});
    EXPECT_EQ(window.data, appJs.substr(10, 5));
    // size is that of the whole file and not of the window, so a caller can tell how much there is
    // beyond the 5 bytes it received.
    EXPECT_EQ(window.size, static_cast<int64_t>(appJs.size()));
    const fs::FileReaderResult beyond = resources::getFile("/app/app.js", {1000, -1});
    EXPECT_EQ(beyond.status, errors::VE_ST_OK);
    EXPECT_EQ(beyond.data, "");
    EXPECT_EQ(resources::getFile("/app/app.js", {30, 100}).data, appJs.substr(30));
}

TEST_F(BundleMode, MissingPathsAndVanishedArchive) {
    const fs::FileReaderResult missing = resources::getFile("/missing.js");
    EXPECT_EQ(missing.status, errors::VE_RS_NOPATHE);
    EXPECT_EQ(missing.size, -1);
    EXPECT_EQ(resources::getFile("/app").status, errors::VE_RS_NOPATHE);
    // The read fails even though init succeeded with this archive, so the file has to stay in
    // place for as long as resources are read.
    stdfs::remove(dir.path / "resources.vex");
    EXPECT_EQ(resources::getFile("/app/app.js").status, errors::VE_RS_TREEGER);
}

TEST_F(BundleMode, EntriesPastTheEndOfATruncatedArchiveFail) {
    const std::string archive = sampleArchive();
    // The last file has 27 bytes, of which 17 are left. It must fail as a whole with no partial
    // data, while app.js at the start of the data area still reads correctly.
    dir.write("resources.vex", archive.substr(0, archive.size() - 10));
    const fs::FileReaderResult cut = resources::getFile("/vexbloom.config.json");
    EXPECT_EQ(cut.status, errors::VE_RS_UNBLDRE);
    EXPECT_EQ(cut.data, "");
    EXPECT_EQ(resources::getFile("/app/app.js").data, sampleFiles.at("/app/app.js"));
}

TEST(ModeSettlement, FallsBackFromEmbeddedToBundleToDirectory) {
    TempDir dir;
    // The return value tells whether an archive is in use, so ending in directory mode is reported
    // as false even when that mode was asked for, as in the last step below.
    EXPECT_FALSE(startIn(dir, "embedded")); // this test binary carries no note and no fuse flip
    EXPECT_TRUE(resources::isDirMode());
    EXPECT_EQ(resources::getModeString(), "directory");
    EXPECT_TRUE(resources::getFileTree().is_null());

    dir.write("resources.vex", sampleArchive());
    EXPECT_TRUE(startIn(dir, "embedded"));
    EXPECT_EQ(resources::getModeString(), "bundle");

    // All 40 bytes are 0x7f, so the header size read from them lies far past the end. A damaged
    // bundle leads to directory mode just like an absent one.
    dir.write("resources.vex", std::string(40, '\x7f'));
    EXPECT_FALSE(startIn(dir, "bundle"));
    EXPECT_TRUE(resources::isDirMode());

    dir.write("resources.vex", sampleArchive());
    // An explicit request for directory mode wins over a valid archive in the same place.
    EXPECT_FALSE(startIn(dir, "directory"));
    EXPECT_TRUE(resources::isDirMode());
}

TEST(DirectoryMode, ReadsFilesButNeverOutsideTheApplication) {
    TempDir parent;
    parent.write("app/index.html", "<p>hi</p>");
    parent.write("app-secret/key", "secret");
    parent.write("outside.txt", "outside");
    settings::setGlobalArgs(json::array({"vexbloom", "--path=" + (parent.path / "app").string(), "--load-dir-res"}));
    EXPECT_FALSE(resources::init());
    EXPECT_EQ(resources::getFile("/index.html").data, "<p>hi</p>");
    EXPECT_EQ(resources::getFile("/index.html", {1, 2}).data, "p>");
    // In directory mode a file that is not there gives the file system's read error, unlike the
    // VE_RS_NOPATHE of an archive lookup.
    EXPECT_EQ(resources::getFile("/nothing").status, errors::VE_FS_FILRDER);
    EXPECT_EQ(resources::getFile("/../outside.txt").status, errors::VE_RS_NOPATHE);
    EXPECT_EQ(resources::getFile("/x/../../outside.txt").status, errors::VE_RS_NOPATHE);
    // Without a leading slash, simply joining the strings would turn ".../app" and "-secret/key"
    // into the sibling directory app-secret. The test rules out that content only and leaves the
    // status open.
    EXPECT_NE(resources::getFile("-secret/key").data, "secret");
}

TEST_F(BundleMode, ExtractFileCreatesParentsAndOverwrites) {
    const stdfs::path target = dir.path / "out/deep/app.js";
    EXPECT_TRUE(resources::extractFile("/app/app.js", target.string()));
    // Longer than the real file on purpose: if the target were overwritten without being
    // truncated, the tail of this text would remain.
    dir.write("out/deep/app.js", "old content that is longer than the new content, to see truncation");
    EXPECT_TRUE(resources::extractFile("/app/app.js", target.string()));
    EXPECT_EQ(dir.read("out/deep/app.js"), sampleFiles.at("/app/app.js"));
    EXPECT_FALSE(resources::extractFile("/missing", (dir.path / "out/missing").string()));
    // A failed extraction must not leave an empty target behind.
    EXPECT_FALSE(stdfs::exists(dir.path / "out/missing"));
}

TEST_F(BundleMode, ApiListsStatsAndReads) {
    // The list names directories as well as files, each parent before its children and in key
    // order.
    const json files = res::controllers::getFiles(json::object());
    EXPECT_EQ(files["returnValue"], json::parse(R"(["/app","/app/app.js","/app/assets","/app/assets/icon.png",
        "/apple","/apple/core.js","/vexbloom.config.json"])"));

    // A directory node in the archive holds no size, so a fixed 4096 is reported.
    EXPECT_EQ(res::controllers::getStats({{"path", "/app"}})["returnValue"],
              json::parse(R"({"size":4096,"isFile":false,"isDirectory":true})"));
    EXPECT_EQ(res::controllers::getStats({{"path", "/"}})["returnValue"]["isDirectory"], true);
    EXPECT_EQ(res::controllers::getStats({{"path", "//app/app.js/"}})["returnValue"],
              json::parse(R"({"size":34,"isFile":true,"isDirectory":false})"));
    const json missing = res::controllers::getStats({{"path", "/missing"}});
    EXPECT_EQ(missing["error"]["code"], "VE_RS_NOPATHE");
    EXPECT_NE(missing["error"]["message"].get<std::string>().find("/missing"), std::string::npos);
    // Stricter than getFile's lookup, which ignores segments after a file.
    EXPECT_EQ(res::controllers::getStats({{"path", "/app/app.js/x"}})["error"]["code"], "VE_RS_NOPATHE");

    EXPECT_EQ(res::controllers::readFile({{"path", "/app/app.js"}})["returnValue"], sampleFiles.at("/app/app.js"));
    // The bytes themselves: the router turns them into Base64 or a frame for the caller.
    const std::string icon = sampleFiles.at("/app/assets/icon.png");
    EXPECT_EQ(res::controllers::readBinaryFile({{"path", "/app/assets/icon.png"}})["returnValue"],
              json::binary({icon.begin(), icon.end()}));
    EXPECT_EQ(res::controllers::readFile({{"path", "/nope"}})["error"]["code"], "VE_RS_NOPATHE");
}

// The member a controller refuses as missing; the router answers it with VE_RT_NATRTER naming it.
template <typename Controller> std::string missingMemberOf(Controller controller, const json &input) {
    try {
        controller(input);
    } catch (const errors::BadMember &e) {
        // The prefix separates a member that is present with the wrong type from one that is
        // missing, so a test cannot mistake one for the other.
        return e.isMissing() ? e.member() : "wrong type: " + e.member();
    }
    return "no error";
}

TEST_F(BundleMode, ApiRejectsMissingMembersInOrder) {
    // Null counts as missing, and input that is not an object is missing its first member, path.
    // With {"path":5} destination is still the one reported, so presence of all members is checked
    // before the type of any.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "path"}, {{{"path", nullptr}}, "path"}, {json::array(), "path"}, {nullptr, "path"},
        {{{"destination", "/tmp/x"}}, "path"}, {{{"path", "/app"}}, "destination"},
        {{{"path", "/app"}, {"destination", nullptr}}, "destination"}, {{{"path", 5}}, "destination"},
    };
    for (const auto &[input, member] : cases) {
        for (const auto controller : {res::controllers::extractFile, res::controllers::extractDirectory})
            EXPECT_EQ(missingMemberOf(controller, input), member) << input;
        // The remaining controllers take no destination, so only the cases about path apply to
        // them.
        if (member != "path") continue;
        for (const auto controller : {res::controllers::getStats, res::controllers::readFile, res::controllers::readBinaryFile})
            EXPECT_EQ(missingMemberOf(controller, input), member) << input;
    }
    EXPECT_EQ(missingMemberOf(res::controllers::readFile, {{"path", 5}}), "wrong type: path");
}

TEST_F(BundleMode, ExtractDirectoryKeepsToItsSubtree) {
    const stdfs::path out = dir.path / "out";
    for (const std::string path : {"/app", "/app/"}) {
        stdfs::remove_all(out);
        EXPECT_EQ(res::controllers::extractDirectory({{"path", path}, {"destination", out.string()}}), json({{"success", true}}));
        EXPECT_EQ(dir.read("out/app.js"), sampleFiles.at("/app/app.js")) << path;
        EXPECT_EQ(dir.read("out/assets/icon.png"), sampleFiles.at("/app/assets/icon.png")) << path;
        // If "/app" were matched as bare text, "/apple/core.js" would be extracted too, and
        // cutting off the prefix would put it under out/le.
        EXPECT_FALSE(stdfs::exists(out / "core.js")) << path;
        EXPECT_FALSE(stdfs::exists(out / "le")) << path;
    }
    stdfs::remove_all(out);
    EXPECT_EQ(res::controllers::extractDirectory({{"path", "/"}, {"destination", out.string()}})["success"], true);
    for (const auto &[path, content] : sampleFiles) EXPECT_EQ(dir.read("out" + path), content) << path;
    // A path that matches nothing counts as success, unlike extractFile, which reports an error
    // for a missing entry.
    EXPECT_EQ(res::controllers::extractDirectory({{"path", "/none"}, {"destination", out.string()}})["success"], true);

    const json failed = res::controllers::extractFile({{"path", "/missing"}, {"destination", (out / "m").string()}});
    EXPECT_EQ(failed["error"]["code"], "VE_RS_FILEXTF");
    EXPECT_NE(failed["error"]["message"].get<std::string>().find((out / "m").string()), std::string::npos);
}

TEST(ArchiveExtraction, HostileEntryNamesNeverLeaveTheDestination) {
    TempDir dir;
    // Each name would leave or blur the destination if joined as it stands: "..", ".", a name that
    // contains slashes, an empty one, and a file called "..". Only sub/ok.txt is ordinary, and it
    // must still be written although its neighbour is skipped.
    const json tree = json::parse(R"({"files":{
        "..":{"files":{"escaped.txt":{"size":4,"offset":"0"}}},
        ".":{"files":{"dot.txt":{"size":4,"offset":"0"}}},
        "a/../../slash.txt":{"size":4,"offset":"0"},
        "":{"size":4,"offset":"0"},
        "sub":{"files":{"..":{"size":4,"offset":"0"},"ok.txt":{"size":4,"offset":"0"}}}
    }})");
    dir.write("app/resources.vex", archiveOf(tree, "DATA"));
    settings::setGlobalArgs(json::array({"vexbloom", "--path=" + (dir.path / "app").string(), "--res-mode=bundle"}));
    ASSERT_TRUE(resources::init());
    // Lies three levels below dir.path, so entries that climbed one or two levels would still land
    // inside the tree scanned below.
    const stdfs::path out = dir.path / "x/y/out";
    EXPECT_EQ(res::controllers::extractDirectory({{"path", "/"}, {"destination", out.string()}})["success"], true);
    std::vector<std::string> written;
    for (const auto &entry : stdfs::recursive_directory_iterator(dir.path))
        if (entry.is_regular_file()) written.push_back(stdfs::relative(entry.path(), dir.path).string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"app/resources.vex", "x/y/out/sub/ok.txt"}));
}
