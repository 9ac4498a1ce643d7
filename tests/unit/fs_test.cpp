#include "api/fs/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "api/os/os.h"
#include "settings/settings.h"

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = (stdfs::temp_directory_path() / "fs-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() { stdfs::remove_all(path); }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
    stdfs::path path;
};

void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs an operation that must not block on a FIFO; fails the test instead of hanging it.
template <typename F> auto withinASecond(F operation) {
    auto result = std::async(std::launch::async, operation);
    EXPECT_EQ(result.wait_for(1s), std::future_status::ready) << "operation blocked";
    return result.get();
}

TEST(Base64, EncodesAndDecodesByTheStandardAlphabet) {
    const struct {
        std::string bytes, text;
    } rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\x01\x02", 3), "AAEC"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(base64::to_base64(row.bytes), row.text);
        EXPECT_EQ(base64::from_base64(row.text), row.bytes) << row.text;
    }
}

TEST(Base64, AnyForeignCharacterGivesEmptyData) {
    for (const std::string text : {"AA EC", "AAEC\n", "\tAAEC", "AA-C", "AA_C", "AAEC*", "Zm9v\r\nYmFy", "\x80\x81"})
        EXPECT_EQ(base64::from_base64(text), "") << text;
}

TEST(Base64, PaddingTakesItsPlaceButAddsNothing) {
    EXPECT_EQ(base64::from_base64("Zg==Zm8="), "ffo");
    EXPECT_EQ(base64::from_base64("Zm9"), "fo"); // an unpadded tail still decodes its whole bytes
    EXPECT_EQ(base64::from_base64("===="), "");
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t len = 0; len <= all.size(); len += 17) {
        const std::string bytes = all.substr(0, len);
        EXPECT_EQ(base64::from_base64(base64::to_base64(bytes)), bytes);
    }
}

TEST(DirectoryName, FollowsPosixDirname) {
    const struct {
        const char *path, *dir;
    } rows[] = {
        {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"//", "/"}, {"name", "."},
        {"", "."},      {"a/b", "a"},    {"a//b", "a"}, {"/a//b//", "/a"}, {"./x", "."},
    };
    for (const auto &row : rows) EXPECT_EQ(fs::getDirectoryName(row.path), row.dir) << row.path;
}

TEST(ReadFile, ReadsTheRequestedRange) {
    TempDir dir;
    put(dir / "f", "abcdef");
    const struct {
        int64_t pos, size;
        std::string data;
    } rows[] = {
        {-1, -1, "abcdef"}, {2, 3, "cde"}, {0, 0, ""}, {6, -1, ""}, {100, 5, ""},
        {4, 100, "ef"},     {-5, 2, "ab"}, {INT64_MAX, INT64_MAX, ""}, {1, INT64_MAX, "bcdef"},
    };
    for (const auto &row : rows) {
        const fs::FileReaderResult result = fs::readFile(dir / "f", {row.pos, row.size});
        EXPECT_EQ(result.status, errors::VE_ST_OK);
        EXPECT_EQ(result.data, row.data) << row.pos << "," << row.size;
        EXPECT_EQ(result.size, 6);
    }
}

TEST(ReadFile, FailsWithoutBlockingOnWhatIsNotAReadableFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string &path : {dir / "missing", dir.path.string(), dir / "fifo"}) {
        const fs::FileReaderResult result = withinASecond([&] { return fs::readFile(path); });
        EXPECT_EQ(result.status, errors::VE_FS_FILRDER) << path;
        EXPECT_EQ(result.size, -1);
        EXPECT_EQ(result.data, "");
    }
}

TEST(WriteFile, TruncatesAppendsAndKeepsZeroBytes) {
    TempDir dir;
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(fs::writeFile({dir / "f", binary, false}));
    EXPECT_EQ(contents(dir / "f"), binary);
    ASSERT_TRUE(fs::writeFile({dir / "f", "tail", true}));
    EXPECT_EQ(contents(dir / "f"), binary + "tail");
    ASSERT_TRUE(fs::writeFile({dir / "f", "x", false}));
    EXPECT_EQ(contents(dir / "f"), "x");
    ASSERT_TRUE(fs::writeFile({dir / "new", "n", true}));
    EXPECT_EQ(contents(dir / "new"), "n");
}

TEST(WriteFile, FailsWithoutBlockingAndCreatesNoParent) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(withinASecond([&] { return fs::writeFile({dir / "fifo", "x", false}); }));
    EXPECT_FALSE(fs::writeFile({dir / "no/such/f", "x", false}));
    EXPECT_FALSE(stdfs::exists(dir / "no"));
    EXPECT_FALSE(fs::writeFile({dir.path.string(), "x", false}));
    if (stdfs::exists("/dev/full")) {
        EXPECT_FALSE(fs::writeFile({"/dev/full", "x", false})); // a failed write is a failure
    }
}

TEST(Stats, ReportTypeSizeAndWholeSecondTimes) {
    TempDir dir;
    put(dir / "f", "12345");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    stdfs::create_symlink(dir / "f", dir / "link");

    const fs::FileStats file = fs::getStats(dir / "f");
    EXPECT_EQ(file.status, errors::VE_ST_OK);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.entryType, fs::EntryType::File);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(file.modifiedAt, static_cast<int64_t>(st.st_mtime) * 1000);
    EXPECT_EQ(file.createdAt, static_cast<int64_t>(st.st_ctime) * 1000);

    EXPECT_EQ(fs::getStats(dir / "link").entryType, fs::EntryType::File);
    EXPECT_EQ(fs::getStats(dir.path.string()).entryType, fs::EntryType::Directory);
    EXPECT_EQ(fs::getStats(dir / "fifo").entryType, fs::EntryType::Other);
    const fs::FileStats missing = fs::getStats(dir / "missing");
    EXPECT_EQ(missing.status, errors::VE_FS_NOPATHE);
    EXPECT_EQ(missing.entryType, fs::EntryType::Other);
}

TEST(ReadDirectory, ListsPreOrderWithTypesAndNoLinkDescent) {
    TempDir dir;
    stdfs::create_directories(dir / "sub/deeper");
    put(dir / "sub/inner.txt", "i");
    put(dir / "top.txt", "t");
    stdfs::create_directory_symlink(dir / "sub", dir / "linkdir");
    stdfs::create_symlink(dir / "nowhere", dir / "dangling");

    const fs::DirReaderResult flat = fs::readDirectory(dir.path.string() + "/", false);
    ASSERT_EQ(flat.status, errors::VE_ST_OK);
    std::map<std::string, fs::EntryType> types;
    for (const auto &entry : flat.entries) {
        types[entry.name] = entry.type;
        EXPECT_EQ(entry.path, dir / entry.name);
    }
    EXPECT_EQ(types, (std::map<std::string, fs::EntryType>{{"sub", fs::EntryType::Directory},
                                                            {"top.txt", fs::EntryType::File},
                                                            {"linkdir", fs::EntryType::Directory},
                                                            {"dangling", fs::EntryType::Other}}));

    const fs::DirReaderResult deep = fs::readDirectory(dir.path.string(), true);
    std::vector<std::string> paths;
    for (const auto &entry : deep.entries) paths.push_back(entry.path);
    const auto at = [&](const std::string &p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_LT(at(dir / "sub"), at(dir / "sub/inner.txt"));
    EXPECT_LT(at(dir / "sub"), at(dir / "sub/deeper"));
    EXPECT_EQ(at(dir / "linkdir/inner.txt"), static_cast<long>(paths.size())); // not walked

    EXPECT_EQ(fs::readDirectory(dir / "missing").status, errors::VE_FS_NOPATHE);
    EXPECT_THROW(fs::readDirectory(dir / "top.txt"), std::exception);
}

TEST(PathConstants, ReplaceKnownConstantsOnly) {
    settings::setGlobalArgs(nlohmann::json::array({"/opt/app/vexbloom"}));
    const std::string app = settings::getAppPath();
    EXPECT_EQ(fs::applyPathConstants("${VX_PATH}/x"), app + "/x");
    EXPECT_EQ(fs::applyPathConstants("${VX_PATH}${VX_PATH}"), app + app);
    EXPECT_EQ(fs::applyPathConstants("${VX_OSTEMPPATH}/t"), os::getPath("temp") + "/t");
    EXPECT_EQ(fs::applyPathConstants("${VX_OSHOMEPATH}"), os::getPath("home"));
    for (const std::string unchanged : {"${VX_OSCONFIGPATH}", "${vx_path}", "${VX_PATH", "plain/path", ""})
        EXPECT_EQ(fs::applyPathConstants(unchanged), unchanged);
}

} // namespace
