/*
 * Tests base64, file reading and writing, links, stats, directory listings and path constants
 * against a real file system. Tests that need files build them in a directory of their own, call
 * the fs functions, then look at the result through separate system or standard library calls, so
 * the code under test does not vouch for itself. Failure cases use real conditions such as FIFOs,
 * link loops, a full device and a file size limit. Two helpers change process-wide state for a
 * while, so what they change has to be put back before later tests run.
 */
#include "api/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/os/os.h"
#include "base/unique_fd.h"
#include "settings/settings.h"

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives a test a directory of its own and removes it with everything in it when the test leaves
// its scope, also after a failed ASSERT.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters in place, so it needs a
        // writable string.
        std::string pattern = (stdfs::temp_directory_path() / "fs-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() { stdfs::remove_all(path); }
    // Names are joined by the rules of std::filesystem: a name beginning with a slash would
    // replace the directory instead of landing inside it.
    std::string operator/(const std::string &name) const { return (path / name).string(); }
    stdfs::path path;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line of a test already sees the bytes.
void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A missing file also reads as "", so tests that care about absence check names() or exists()
// instead.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Being a set, it compares without regard to listing order, and it shows stray temporary files
// that a write left behind.
std::set<std::string> names(const stdfs::path &dir) {
    std::set<std::string> found;
    for (const auto &entry : stdfs::directory_iterator(dir)) found.insert(entry.path().filename().string());
    return found;
}

// The mask 07777 keeps the set-id and sticky bits beside the permissions. Links are followed, and
// 0 stands for a failed stat.
mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Caps the size of any file this process writes, as a full disk would, while it lives.
class FileSizeCap {
public:
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again in the destructor.
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        const rlimit cap{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    // A copy would restore the limit and the signal handler a second time, possibly while another
    // cap is in force.
    FileSizeCap(const FileSizeCap &) = delete;
    FileSizeCap &operator=(const FileSizeCap &) = delete;
    // The limit is lifted before the old handler returns; in the other order, a write in between
    // could still raise SIGXFSZ, whose default action ends the process.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// Runs an operation that must not block on a FIFO; fails the test instead of hanging it.
template <typename F> auto withinASecond(F operation) {
    // launch::async forces a separate thread. A deferred call would start only at get(), and
    // wait_for would report it as deferred, never as ready.
    auto result = std::async(std::launch::async, operation);
    EXPECT_EQ(result.wait_for(1s), std::future_status::ready) << "operation blocked";
    return result.get();
}

TEST(Base64, EncodesAndDecodesByTheStandardAlphabet) {
    // The rows cover all three tail lengths and the last two characters of the alphabet, "+" and
    // "/". For example, 00 01 02 splits into the six-bit values 0, 0, 4, 2, which are A, A, E, C.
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
    // One character outside the alphabet empties the whole result rather than being skipped. That
    // includes line breaks and the "-" and "_" of the URL variant.
    for (const std::string text : {"AA EC", "AAEC\n", "\tAAEC", "AA-C", "AA_C", "AAEC*", "Zm9v\r\nYmFy", "\x80\x81"})
        EXPECT_EQ(base64::from_base64(text), "") << text;
}

TEST(Base64, PaddingTakesItsPlaceButAddsNothing) {
    // Padding fills its position in a group of four, so the next group starts aligned: "Zg=="
    // gives "f" and "Zm8=" gives "fo".
    EXPECT_EQ(base64::from_base64("Zg==Zm8="), "ffo");
    // Three characters carry 18 bits: two whole bytes, and two bits that are dropped.
    EXPECT_EQ(base64::from_base64("Zm9"), "fo"); // an unpadded tail still decodes its whole bytes
    EXPECT_EQ(base64::from_base64("===="), "");
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Since 17 leaves 2 when divided by 3, successive lengths run through the remainders 0, 2 and
    // 1, and with them every padding form.
    for (size_t len = 0; len <= all.size(); len += 17) {
        const std::string bytes = all.substr(0, len);
        EXPECT_EQ(base64::from_base64(base64::to_base64(bytes)), bytes);
    }
}

TEST(DirectoryName, FollowsPosixDirname) {
    // Trailing slashes are ignored, then the last name and the slashes before it are cut:
    // "/a//b//" becomes "/a". Without any directory part the answer is ".", and the root stays
    // "/".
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
    // A negative position reads from the start, a negative size reads to the end, and a range
    // beyond the end is empty but still a success. The INT64_MAX rows would overflow if position
    // and size were simply added.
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
        // The size is that of the whole file, not of the range that was asked for.
        EXPECT_EQ(result.size, 6);
    }
}

TEST(ReadFile, ReadsKernelFilesThatReportNoSize) {
    // Files under /proc give 0 as their size in stat, so their content has to be read until the
    // end and the size taken from what arrived.
    for (const std::string path : {"/proc/self/status", "/proc/self/maps", "/proc/loadavg"}) {
        const fs::FileReaderResult result = fs::readFile(path);
        EXPECT_EQ(result.status, errors::VE_ST_OK) << path;
        EXPECT_FALSE(result.data.empty()) << path;
        EXPECT_EQ(result.size, static_cast<int64_t>(result.data.size())) << path;
    }
    const fs::FileReaderResult name = fs::readFile("/proc/self/status", {0, 5});
    EXPECT_EQ(name.data, "Name:");
    // The size still counts the whole content although only five bytes were returned.
    EXPECT_GT(name.size, 5);
    TempDir dir;
    // A file that is really empty reports the same 0 as a kernel file, and must come back as a
    // success with no data.
    put(dir / "empty", "");
    const fs::FileReaderResult empty = fs::readFile(dir / "empty");
    EXPECT_EQ(empty.status, errors::VE_ST_OK);
    EXPECT_EQ(empty.size, 0);
}

TEST(ReadFile, FailsWithoutBlockingOnWhatIsNotAReadableFile) {
    TempDir dir;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string &path : {dir / "missing", dir.path.string(), dir / "fifo"}) {
        const fs::FileReaderResult result = withinASecond([&] { return fs::readFile(path); });
        EXPECT_EQ(result.status, errors::VE_FS_FILRDER) << path;
        // On failure the size is -1, which keeps it apart from the 0 of an empty file.
        EXPECT_EQ(result.size, -1);
        EXPECT_EQ(result.data, "");
    }
}

TEST(WriteFile, TruncatesAppendsAndKeepsZeroBytes) {
    TempDir dir;
    // The explicit length 4 keeps the zero byte and what follows it; built from the bare literal
    // the string would end after "a".
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(fs::writeFile({dir / "f", binary, false}));
    EXPECT_EQ(contents(dir / "f"), binary);
    ASSERT_TRUE(fs::writeFile({dir / "f", "tail", true}));
    EXPECT_EQ(contents(dir / "f"), binary + "tail");
    ASSERT_TRUE(fs::writeFile({dir / "f", "x", false}));
    EXPECT_EQ(contents(dir / "f"), "x");
    // Appending to a missing file creates it.
    ASSERT_TRUE(fs::writeFile({dir / "new", "n", true}));
    EXPECT_EQ(contents(dir / "new"), "n");
}

TEST(WriteFile, FailsWithoutBlockingAndCreatesNoParent) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // With no reader at the other end, a plain open of the FIFO for writing would wait as well.
    EXPECT_FALSE(withinASecond([&] { return fs::writeFile({dir / "fifo", "x", false}); }));
    EXPECT_FALSE(fs::writeFile({dir / "no/such/f", "x", false}));
    EXPECT_FALSE(stdfs::exists(dir / "no"));
    EXPECT_FALSE(fs::writeFile({dir.path.string(), "x", false}));
    // Linux lets /dev/full be opened but fails each write with ENOSPC, so this reaches the failure
    // that comes after a successful open.
    if (stdfs::exists("/dev/full")) {
        EXPECT_FALSE(fs::writeFile({"/dev/full", "x", false})); // a failed write is a failure
    }
}

TEST(WriteFile, FailuresGiveTheSystemsReason) {
    TempDir dir;
    const struct {
        std::string path, reason;
    } rows[] = {
        {dir / "no/such/f", "No such file or directory"},
        {dir.path.string(), "Is a directory"},
        {dir / "f/under-a-file", "Not a directory"},
    };
    // This file has to exist before the loop: only then does a path beneath it fail with "Not a
    // directory" instead of "No such file or directory".
    put(dir / "f", "x");
    for (const auto &row : rows) {
        // Replacing and appending must give the same reason for the same path.
        for (const bool append : {false, true}) {
            const fs::FileWriterResult result = fs::writeFile({row.path, "data", append});
            EXPECT_FALSE(result) << row.path;
            EXPECT_EQ(result.reason, row.reason) << row.path << (append ? " append" : "");
        }
    }
    EXPECT_EQ(fs::writeFile({dir / "f", "y", false}).reason, "");
}

TEST(WriteFile, AReplacementThatFailsKeepsTheOldContentAndLeavesNoFile) {
    TempDir dir;
    put(dir / "kept", "old");
    // At 1 MiB the data is far over the 64 KiB cap set below, so the write starts and then fails
    // partway.
    const std::string big(1 << 20, 'n');
    {
        // The cap lives only in this block. The same write is repeated after it and has to
        // succeed, which shows that the limit caused the failure.
        const FileSizeCap cap(64 * 1024);
        const fs::FileWriterResult replaced = fs::writeFile({dir / "kept", big, false});
        EXPECT_FALSE(replaced);
        EXPECT_EQ(replaced.reason, "File too large");
        EXPECT_FALSE(fs::writeFile({dir / "fresh", big, false}));
    }
    EXPECT_EQ(contents(dir / "kept"), "old");
    // Neither "fresh" nor a temporary file may remain after the two failed writes.
    EXPECT_EQ(names(dir.path), std::set<std::string>{"kept"});
    ASSERT_TRUE(fs::writeFile({dir / "kept", big, false}));
    EXPECT_EQ(contents(dir / "kept"), big);
    EXPECT_EQ(names(dir.path), std::set<std::string>{"kept"});
}

TEST(WriteFile, AReplacementKeepsModeAndOwnerAndANewFileFollowsTheUmask) {
    TempDir dir;
    put(dir / "private", "old");
    ASSERT_EQ(::chmod((dir / "private").c_str(), 0640), 0);
    // Only root may give a file to another user, so ownership is changed and checked just in that
    // case.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "private").c_str(), 65534, 65534), 0);
    }
    // This file stays owned by the user running the test. A chown can clear set-id bits, so it is
    // kept apart from the file whose owner changes.
    put(dir / "set-id", "old");
    ASSERT_EQ(::chmod((dir / "set-id").c_str(), 06750), 0);
    // With this mask a new file asked for as 0666 becomes 0640. The replaced files must keep their
    // own modes instead of following it.
    const mode_t previousMask = ::umask(027);
    // The results are gathered first and asserted after the mask is restored, because a failing
    // ASSERT returns at once and would leave the mask set for later tests.
    const bool written = fs::writeFile({dir / "private", "new", false}) && fs::writeFile({dir / "fresh", "f", false}) &&
                         fs::writeFile({dir / "set-id", "new", false});
    ::umask(previousMask);
    ASSERT_TRUE(written);
    EXPECT_EQ(contents(dir / "private"), "new");
    EXPECT_EQ(modeOf(dir / "private"), 0640u);
    EXPECT_EQ(modeOf(dir / "set-id"), 06750u); // the owner is kept, so are its set-id bits
    EXPECT_EQ(modeOf(dir / "fresh"), 0640u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "private").c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST(WriteFile, ALinkAtTheNameIsFollowedAndStaysALink) {
    TempDir dir;
    put(dir / "real", "old");
    stdfs::create_symlink("real", dir / "link");
    // The chain takes two steps to its file: "chain" to "link" to "real".
    stdfs::create_symlink(dir / "link", dir / "chain");
    stdfs::create_symlink("later", dir / "dangling");
    ASSERT_TRUE(fs::writeFile({dir / "chain", "new", false}));
    EXPECT_EQ(contents(dir / "real"), "new");
    ASSERT_TRUE(fs::writeFile({dir / "link", "+", true}));
    EXPECT_EQ(contents(dir / "real"), "new+");
    EXPECT_TRUE(stdfs::is_symlink(dir / "link"));
    EXPECT_TRUE(stdfs::is_symlink(dir / "chain"));
    // Writing through a link whose target is missing creates the target, "later", and leaves the
    // link in place.
    ASSERT_TRUE(fs::writeFile({dir / "dangling", "made", false}));
    EXPECT_EQ(contents(dir / "later"), "made");
    EXPECT_TRUE(stdfs::is_symlink(dir / "dangling"));

    // The two links point at each other, so following them never reaches a file and the system's
    // ELOOP text is expected.
    stdfs::create_symlink("loop-b", dir / "loop-a");
    stdfs::create_symlink("loop-a", dir / "loop-b");
    for (const bool append : {false, true}) {
        const fs::FileWriterResult looped = fs::writeFile({dir / "loop-a", "x", append});
        EXPECT_FALSE(looped);
        EXPECT_EQ(looped.reason, "Too many levels of symbolic links");
    }
    // The full listing shows that no link was replaced by a file and that no temporary file
    // stayed.
    EXPECT_EQ(names(dir.path),
              (std::set<std::string>{"chain", "dangling", "later", "link", "loop-a", "loop-b", "real"}));
}

TEST(WriteFile, ALongNameStillGetsItsReplacementBesideIt) {
    TempDir dir;
    // 255 bytes is the usual longest name on Linux file systems, so a temporary name made by
    // adding to this one would be refused.
    const std::string name(255, 'n');
    put(dir / name, "old");
    ASSERT_TRUE(fs::writeFile({dir / name, "new", false}));
    EXPECT_EQ(contents(dir / name), "new");
    EXPECT_EQ(names(dir.path), std::set<std::string>{name});
}

TEST(ResolveFinalLink, FollowsEveryLinkAtTheEndOnly) {
    TempDir dir;
    stdfs::create_directory(dir / "sub");
    stdfs::create_symlink("sub", dir / "dirlink");
    // The target is relative to the link's own directory, "sub", and not to the directory the test
    // runs in.
    stdfs::create_symlink("../elsewhere/x", dir / "sub/up");
    stdfs::create_symlink("/absolute/target", dir / "abs");
    stdfs::create_symlink("self", dir / "self");
    // Only the last component is resolved, and a relative target is joined to the path as text. So
    // "dirlink/up" gives "dirlink/../elsewhere/x" with ".." left in: dropping it as text would be
    // wrong in general, since "dirlink" is itself a link. A loop gives nullopt, while a missing
    // file or an empty path comes back unchanged.
    const struct {
        std::string path;
        std::optional<std::string> target;
    } rows[] = {
        {dir / "plain", dir / "plain"},
        {dir / "sub", dir / "sub"},
        {dir / "dirlink/up", dir / "dirlink/../elsewhere/x"},
        {dir / "abs", "/absolute/target"},
        {dir / "self", std::nullopt},
        {"", ""},
    };
    for (const auto &row : rows) EXPECT_EQ(fs::resolveFinalLink(row.path), row.target) << row.path;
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
    // Times are milliseconds made from whole seconds, so the last three digits are 0.
    EXPECT_EQ(file.modifiedAt, static_cast<int64_t>(st.st_mtime) * 1000);
    // createdAt comes from st_ctime, the time of the last inode change, so a chmod or rename moves
    // it too.
    EXPECT_EQ(file.createdAt, static_cast<int64_t>(st.st_ctime) * 1000);

    // Stats follow links, so the link reports the type of the file it points to.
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

    // The trailing slash must not be doubled in the entry paths, which are compared with dir /
    // name below.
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
    // Gives the position of a path in the walk, or paths.size() when it is absent.
    const auto at = [&](const std::string &p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    // The six are sub, sub/inner.txt, sub/deeper, top.txt, linkdir and dangling.
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_LT(at(dir / "sub"), at(dir / "sub/inner.txt"));
    EXPECT_LT(at(dir / "sub"), at(dir / "sub/deeper"));
    EXPECT_EQ(at(dir / "linkdir/inner.txt"), static_cast<long>(paths.size())); // not walked

    EXPECT_EQ(fs::readDirectory(dir / "missing").status, errors::VE_FS_NOPATHE);
    // A missing directory is reported in the status, but a path that is not a directory throws.
    EXPECT_THROW(fs::readDirectory(dir / "top.txt"), std::exception);
}

// One entry of every kind a listing reports, with the type and walkability it must get.
std::map<std::string, fs::ListedType> makeEveryKindOfEntry(const stdfs::path &dir) {
    put((dir / "file").string(), "f");
    stdfs::create_directory(dir / "dir");
    stdfs::create_symlink(dir / "file", dir / "link-to-file");
    stdfs::create_directory_symlink(dir / "dir", dir / "link-to-dir");
    stdfs::create_symlink("nowhere", dir / "dangling");
    stdfs::create_symlink("loop", dir / "loop");
    EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    stdfs::create_symlink("fifo", dir / "link-to-fifo");
    // Binding creates the socket's name in the file system, and the name stays after the
    // descriptor is closed.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    // sun_path is a small fixed array, so a long temporary path would not fit. The address is
    // zeroed and one byte is held back, so the copied name ends with a NUL.
    EXPECT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(sock);
    using fs::EntryType;
    // The second value tells whether a recursive walk may enter. A link to a directory has the
    // type Directory but is not walkable, which keeps walks out of link loops.
    return {{"file", {EntryType::File, false}},         {"dir", {EntryType::Directory, true}},
            {"link-to-file", {EntryType::File, false}}, {"link-to-dir", {EntryType::Directory, false}},
            {"dangling", {EntryType::Other, false}},    {"loop", {EntryType::Other, false}},
            {"fifo", {EntryType::Other, false}},        {"link-to-fifo", {EntryType::Other, false}},
            {"socket", {EntryType::Other, false}}};
}

// The directory's own listing, name and reported d_type, in the order the system gives.
std::vector<std::pair<std::string, unsigned char>> systemListing(const stdfs::path &dir) {
    std::vector<std::pair<std::string, unsigned char>> listed;
    // The deleter closes the stream on each way out; unique_ptr does not call it for the null that
    // opendir gives on failure.
    const std::unique_ptr<DIR, int (*)(DIR *)> stream(::opendir(dir.c_str()), ::closedir);
    if (!stream) return listed;
    while (const dirent *entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        // readdir also returns "." and "..", which a listing leaves out.
        if (name != "." && name != "..") listed.emplace_back(name, entry->d_type);
    }
    return listed;
}

TEST(ReadDirectory, EveryKindOfEntryGetsItsTargetsTypeInListingOrder) {
    TempDir dir;
    const auto expected = makeEveryKindOfEntry(dir.path);
    const fs::DirReaderResult listing = fs::readDirectory(dir.path.string());
    ASSERT_EQ(listing.status, errors::VE_ST_OK);
    const auto system = systemListing(dir.path);
    // Asserted before the loop, which uses one index for both lists.
    ASSERT_EQ(listing.entries.size(), system.size());
    for (size_t i = 0; i < system.size(); ++i) {
        const fs::DirReaderEntry &entry = listing.entries[i];
        // Entries are compared by position with a raw readdir pass over the unchanged directory,
        // so a listing that sorted its names would fail.
        EXPECT_EQ(entry.name, system[i].first) << "listing order";
        EXPECT_EQ(entry.path, dir / entry.name);
        ASSERT_EQ(expected.count(entry.name), 1u) << entry.name;
        EXPECT_EQ(entry.type, expected.at(entry.name).type) << entry.name;
    }
}

TEST(ReadDirectory, AnEntryListedWithoutATypeIsSettledByAStat) {
    TempDir dir;
    const auto expected = makeEveryKindOfEntry(dir.path);
    // Entry names are looked up relative to this descriptor, which has to stay open for the calls
    // below.
    const base::UniqueFd fd{::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_TRUE(fd);
    for (const auto &[name, listedAs] : systemListing(dir.path)) {
        // Some file systems give DT_UNKNOWN for their entries, so each name is tried with its real
        // type and again with none; both must lead to the same answer.
        for (const unsigned char reported : {listedAs, static_cast<unsigned char>(DT_UNKNOWN)}) {
            const fs::ListedType got = fs::detail::listedType(fd.get(), name.c_str(), reported);
            EXPECT_EQ(got.type, expected.at(name).type) << name << " reported as " << int(reported);
            EXPECT_EQ(got.walkable, expected.at(name).walkable) << name << " reported as " << int(reported);
        }
    }
    // An entry may disappear between being listed and being examined. It then counts as Other and
    // is not entered.
    EXPECT_EQ(fs::detail::listedType(fd.get(), "vanished", DT_UNKNOWN).type, fs::EntryType::Other);
    EXPECT_FALSE(fs::detail::listedType(fd.get(), "vanished", DT_UNKNOWN).walkable);
}

TEST(ReadDirectory, ARecursiveWalkIsPreOrderAndEntersOnlyRealDirectories) {
    TempDir dir;
    stdfs::create_directories(dir / "a/b/c");
    stdfs::create_directories(dir / "d");
    for (const char *file : {"a/one", "a/b/two", "a/b/c/three", "d/four", "top"}) put(dir / file, file);
    const auto inner = makeEveryKindOfEntry(dir.path / "a/b");
    stdfs::create_directory_symlink(dir / "a", dir / "link-to-a");

    const fs::DirReaderResult walk = fs::readDirectory(dir.path.string() + "/", true);
    ASSERT_EQ(walk.status, errors::VE_ST_OK);
    std::vector<std::string> paths;
    for (const auto &entry : walk.entries) paths.push_back(entry.path);
    std::set<std::string> expectedPaths;
    // This iterator does not follow directory links by default, so it yields just the paths the
    // walk should report.
    for (const auto &entry : stdfs::recursive_directory_iterator(dir.path)) expectedPaths.insert(entry.path().string());
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expectedPaths);
    // The set comparison above hides duplicates, so the count is checked on its own.
    EXPECT_EQ(paths.size(), expectedPaths.size()) << "no entry twice";
    // Each directory is followed at once by everything below it, and by nothing else in between.
    for (size_t i = 0; i < paths.size(); ++i) {
        if (walk.entries[i].type != fs::EntryType::Directory || walk.entries[i].name == "link-to-a") continue;
        // The slash at the end keeps siblings apart: without it "/d" would also claim a neighbour
        // named "/dx".
        const std::string prefix = paths[i] + "/";
        // After the loop below, end is the first position past this directory's block. No later
        // path may start with the prefix.
        size_t end = i + 1;
        while (end < paths.size() && paths[end].rfind(prefix, 0) == 0) ++end;
        for (size_t j = end; j < paths.size(); ++j)
            EXPECT_NE(paths[j].rfind(prefix, 0), 0u) << paths[j] << " out of its block";
    }
    size_t innerSeen = 0;
    for (const auto &entry : walk.entries) {
        // "a/b" also holds "two" and "c", which are not among the made kinds and are passed over.
        if (stdfs::path(entry.path).parent_path() != dir.path / "a/b" || !inner.count(entry.name)) continue;
        ++innerSeen;
        EXPECT_EQ(entry.type, inner.at(entry.name).type) << entry.path;
    }
    // Without this count the loop above would pass even if the walk had never entered "a/b".
    EXPECT_EQ(innerSeen, inner.size());
}

TEST(ListNames, GivesTheListingsNamesAndTypesWithoutPathsOrFails) {
    TempDir dir;
    makeEveryKindOfEntry(dir.path);
    std::vector<std::pair<std::string, fs::EntryType>> named;
    EXPECT_TRUE(fs::listNames(dir.path.string(),
                              [&](const char *name, fs::EntryType type) { named.emplace_back(name, type); }));
    std::vector<std::pair<std::string, fs::EntryType>> listed;
    for (const auto &entry : fs::readDirectory(dir.path.string()).entries) listed.emplace_back(entry.name, entry.type);
    // Comparing vectors checks the order as well: both functions must report entries in the same
    // sequence.
    EXPECT_EQ(named, listed);

    int calls = 0;
    const auto count = [&](const char *, fs::EntryType) { ++calls; };
    // "dir" is empty, so it succeeds without a single callback. The failing calls must not report
    // an entry either, which leaves the count at 0 to the end.
    EXPECT_TRUE(fs::listNames(dir / "dir", count));
    EXPECT_FALSE(fs::listNames(dir / "missing", count));
    EXPECT_FALSE(fs::listNames(dir / "file", count));
    EXPECT_FALSE(fs::listNames(dir / "link-to-file", count));
    EXPECT_TRUE(fs::listNames(dir / "link-to-dir", count));
    EXPECT_EQ(calls, 0);
}

TEST(PathConstants, ReplaceKnownConstantsOnly) {
    // The arguments have to be set before the application path is read, since the expectations are
    // built from it.
    settings::setGlobalArgs(nlohmann::json::array({"/opt/app/vexbloom"}));
    const std::string app = settings::getAppPath();
    EXPECT_EQ(fs::applyPathConstants("${VX_PATH}/x"), app + "/x");
    EXPECT_EQ(fs::applyPathConstants("${VX_PATH}${VX_PATH}"), app + app);
    EXPECT_EQ(fs::applyPathConstants("${VX_OSTEMPPATH}/t"), os::getPath("temp") + "/t");
    EXPECT_EQ(fs::applyPathConstants("${VX_OSHOMEPATH}"), os::getPath("home"));
    // An unknown name, a different letter case or a missing closing brace leaves the text as it
    // was, with no error.
    for (const std::string unchanged : {"${VX_OSCONFIGPATH}", "${vx_path}", "${VX_PATH", "plain/path", ""})
        EXPECT_EQ(fs::applyPathConstants(unchanged), unchanged);
}

} // namespace
