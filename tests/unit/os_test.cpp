/*
 * Exercises locale parsing, environment access, the standard user directories and the trash
 * against real process state and real files. Tests that touch files run in a temporary HOME whose
 * overriding variables are unset, so the expected paths all derive from that directory.
 * Environment changes nest: a test's own overrides are undone when its body ends, before the
 * fixture puts back the values it found. The environment and the working directory belong to the
 * whole process, so every change to them has to be reversed before the next test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/os/os.h"
#include "lib/platform_folders/platform_folders.h"
#include "lib/trash/trash.h"

namespace {

namespace stdfs = std::filesystem;

// Sets or unsets one variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name(name) {
        // Copied before the change below, because the pointer from getenv may not survive a setenv
        // of the same name.
        if (const char *old = std::getenv(name)) previous = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous) ::setenv(name.c_str(), previous->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::string name;
    // Empty means that the variable was not set, which differs from being set to an empty string;
    // the destructor unsets it in the first case and restores "" in the second.
    std::optional<std::string> previous;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string readAll(const stdfs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The temporary stream closes at the end of its statement, so the text
// is written out before the caller goes on.
void writeText(const stdfs::path &path, const std::string &text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A temporary HOME with no XDG overrides, removed afterwards.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vexbloom-home-XXXXXX";
        home = mkdtemp(pattern);
        env.emplace_back("HOME", home.string());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"}) env.emplace_back(name, std::nullopt);
    }
    void TearDown() override {
        // Puts the old variables back before the directory they pointed to goes away. The names
        // are all different, so the order of restoring does not matter.
        env.clear();
        stdfs::remove_all(home);
    }

    stdfs::path home;
    // A list builds its elements in place and never moves them. A growing vector would copy each
    // ScopedEnv and destroy the original, whose destructor would restore the variable too early.
    std::list<ScopedEnv> env;
};

TEST(Locale, ParsesLocaleNames) {
    struct Case {
        const char *text, *locale, *language, *region;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "en-US", "en", "US"},   {"de_DE@euro", "de-DE", "de", "DE"},
        {"C", "C", "C", ""},                    {"zh_Hant_TW", "zh-Hant-TW", "zh", "TW"},
        {"sr_RS.UTF-8@latin", "sr-RS", "sr", "RS"}, {"C.UTF-8", "C", "C", ""},
        {"", "", "", ""},                        {"fr_CA", "fr-CA", "fr", "CA"},
    };
    // Everything from the first '.' or '@' is dropped and underscores become hyphens. The region
    // is the last part and not the second: "zh_Hant_TW" gives "TW", while "C" has none.
    for (const auto &c : cases) {
        const os::LocaleInfo info = os::detail::parseLocaleInfo(c.text);
        EXPECT_EQ(info.locale, c.locale) << c.text;
        EXPECT_EQ(info.language, c.language) << c.text;
        EXPECT_EQ(info.region, c.region) << c.text;
    }
}

// LC_ALL comes before LC_MESSAGES, and that before LANG. An empty value counts as unset: with
// LC_ALL "" and LC_MESSAGES "it_IT", the result is "it-IT" although LANG is "en_US".
TEST(Locale, VariablesArePickedInOrder) {
    struct Case {
        std::optional<std::string> lcAll, lcMessages, lang;
        const char *expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "fr_FR", "en_US", "de-DE"},
        {"", std::nullopt, "fr_CA.UTF-8", "fr-CA"},
        {"", "it_IT", "en_US", "it-IT"},
        {std::nullopt, "", "pt_BR", "pt-BR"},
    };
    for (const auto &c : cases) {
        // These objects end with each round, so no case sees the variables of the one before.
        ScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
        EXPECT_EQ(os::getLocaleInfo().locale, c.expected);
    }
    ScopedEnv a("LC_ALL", std::nullopt), m("LC_MESSAGES", std::nullopt), l("LANG", "");
    EXPECT_EQ(os::getLocaleInfo().locale, "C") << "empty LANG falls back to the C library's locale";
}

TEST(Env, SetAndGet) {
    EXPECT_TRUE(os::setEnv("VEXBLOOM_TEST_VAR", "one"));
    EXPECT_TRUE(os::setEnv("VEXBLOOM_TEST_VAR", "two"));
    EXPECT_EQ(os::getEnv("VEXBLOOM_TEST_VAR"), "two");
    EXPECT_EQ(os::getEnv("VEXBLOOM_UNSET_VAR_XYZ"), "");
    // An empty name or one containing '=' cannot name a variable, and the call reports that by
    // returning false.
    EXPECT_FALSE(os::setEnv("", "x"));
    EXPECT_FALSE(os::setEnv("A=B", "x"));
    ::unsetenv("VEXBLOOM_TEST_VAR");
}

TEST_F(TempHome, BaseDirectoriesFollowXdgVariables) {
    EXPECT_EQ(sago::getDataHome(), home.string() + "/.local/share");
    EXPECT_EQ(sago::getConfigHome(), home.string() + "/.config");
    EXPECT_EQ(sago::getCacheDir(), home.string() + "/.cache");
    ScopedEnv data("XDG_DATA_HOME", "/srv/data"), config("XDG_CONFIG_HOME", "/srv/config"), cache("XDG_CACHE_HOME", "relative/ignored");
    EXPECT_EQ(sago::getDataHome(), "/srv/data");
    EXPECT_EQ(sago::getConfigHome(), "/srv/config");
    EXPECT_EQ(sago::getCacheDir(), home.string() + "/.cache") << "relative values are invalid and ignored";
    EXPECT_EQ(sago::getSaveGamesFolder1(), "/srv/data");
}

TEST_F(TempHome, UserDirectoriesComeFromUserDirsFile) {
    // Asked before the file exists and again through getPath at the end, so a result remembered
    // from this call would make the last check fail.
    EXPECT_EQ(sago::getDownloadFolder(), home.string() + "/Downloads") << "defaults without a file";
    // $HOME is expanded only as a whole word: "$HOMEX/not-home" is invalid, as is a relative path.
    // The doubled escapes put Vid\"eos into the file, which is read back as Vid"eos. Spaces before
    // a key are allowed.
    writeText(home / ".config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_DOWNLOAD_DIR=\"$HOME/My Downloads/\"\n"
              "XDG_DOCUMENTS_DIR=\"/data/docs\"\n"
              "XDG_MUSIC_DIR=\"$HOMEX/not-home\"\n"
              "XDG_PICTURES_DIR=\"relative\"\n"
              "  XDG_VIDEOS_DIR=\"$HOME/Vid\\\"eos\"\n");
    EXPECT_EQ(sago::getDesktopFolder(), home.string() + "/Schreibtisch");
    EXPECT_EQ(sago::getDocumentsFolder(), "/data/docs");
    EXPECT_EQ(sago::getMusicFolder(), home.string() + "/Music") << "invalid entries keep the default";
    EXPECT_EQ(sago::getPicturesFolder(), home.string() + "/Pictures");
    EXPECT_EQ(sago::getVideoFolder(), home.string() + "/Vid\"eos");
    EXPECT_EQ(os::getPath("downloads"), home.string() + "/My Downloads") << "no trailing slash";
}

TEST_F(TempHome, GetPathTable) {
    EXPECT_EQ(os::getPath("data"), home.string() + "/.local/share");
    EXPECT_EQ(os::getPath("config"), home.string() + "/.config");
    EXPECT_EQ(os::getPath("temp"), "/tmp");
    EXPECT_EQ(os::getPath("Downloads"), "") << "names are case-sensitive";
    EXPECT_EQ(os::getPath("nonsense"), "");
    // Only checked for being non-empty, as this path does not follow the temporary HOME.
    EXPECT_FALSE(os::getPath("home").empty()) << "the password database's home";
    ScopedEnv tmp("TMPDIR", home.string() + "/");
    EXPECT_EQ(os::getPath("temp"), home.string());
}

// Encoding works byte by byte: the two UTF-8 bytes C3 A9 become "%C3%A9". Slashes stay as
// separators, and '%' itself becomes "%25", so that a name containing a percent sign can be
// decoded without doubt.
TEST(Trash, PathEncoding) {
    EXPECT_EQ(trash::encodeTrashPath("/home/u/a b%c.txt"), "/home/u/a%20b%25c.txt");
    EXPECT_EQ(trash::encodeTrashPath("/x/\xC3\xA9#?&'"), "/x/%C3%A9%23%3F%26%27");
    EXPECT_EQ(trash::encodeTrashPath("/a-b_c.d~e"), "/a-b_c.d~e");
}

TEST_F(TempHome, TrashMovesFileAndWritesInfo) {
    const stdfs::path work = home / "work dir";
    writeText(work / "report #1.txt", "content");
    ASSERT_TRUE(trash::moveToTrash((work / "report #1.txt").string()));
    const stdfs::path trashDir = home / ".local/share/Trash";
    EXPECT_FALSE(stdfs::exists(work / "report #1.txt"));
    EXPECT_EQ(readAll(trashDir / "files/report #1.txt"), "content");
    const std::string info = readAll(trashDir / "info/report #1.txt.trashinfo");
    // The info file records where the file came from, with the directory encoded as well: "work
    // dir" appears as "work%20dir".
    const std::string expectedStart = "[Trash Info]\nPath=" + trash::encodeTrashPath(work.string()) + "/report%20%231.txt\nDeletionDate=";
    EXPECT_EQ(info.substr(0, expectedStart.size()), expectedStart);
    // YYYY-MM-DDThh:mm:ss and a final line break.
    const std::string date = info.substr(expectedStart.size());
    // 19 characters of date and time plus the line break make 20. The assertion stops the test
    // here, since the indexes below reach up to 19.
    ASSERT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[19], '\n');
    struct stat st {};
    ASSERT_EQ(::stat((trashDir / "files").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must admit the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The number goes before the extension and starts at 2, so the second notes.txt becomes
// notes.2.txt. The info file carries the same number, which keeps the pair together.
TEST_F(TempHome, TrashNameCollisionsGetNewNames) {
    const stdfs::path trashDir = home / ".local/share/Trash";
    for (int i = 0; i < 3; ++i) {
        writeText(home / "a" / "notes.txt", "v" + std::to_string(i));
        ASSERT_TRUE(trash::moveToTrash((home / "a/notes.txt").string()));
    }
    EXPECT_EQ(readAll(trashDir / "files/notes.txt"), "v0");
    EXPECT_EQ(readAll(trashDir / "files/notes.2.txt"), "v1");
    EXPECT_EQ(readAll(trashDir / "files/notes.3.txt"), "v2");
    EXPECT_TRUE(stdfs::exists(trashDir / "info/notes.3.txt.trashinfo"));
    // A leftover file without its info still blocks the name.
    writeText(trashDir / "files/.hidden", "orphan");
    writeText(home / ".hidden", "mine");
    ASSERT_TRUE(trash::moveToTrash((home / ".hidden").string()));
    EXPECT_EQ(readAll(trashDir / "files/.hidden"), "orphan");
    // The leading dot belongs to the name and starts no extension, so the number is added at the
    // end.
    EXPECT_EQ(readAll(trashDir / "files/.hidden.2"), "mine");
    // An info file under the blocked name would pair the orphan with the path of another file.
    EXPECT_FALSE(stdfs::exists(trashDir / "info/.hidden.trashinfo"));
}

TEST_F(TempHome, TrashDirectoriesLinksAndFailures) {
    const stdfs::path trashDir = home / ".local/share/Trash";
    writeText(home / "folder/inner.txt", "x");
    ASSERT_TRUE(trash::moveToTrash((home / "folder/").string())) << "a trailing slash names the directory";
    EXPECT_EQ(readAll(trashDir / "files/folder/inner.txt"), "x");

    writeText(home / "target.txt", "kept");
    stdfs::create_symlink(home / "target.txt", home / "link");
    ASSERT_TRUE(trash::moveToTrash((home / "link").string()));
    // is_symlink looks at the entry itself without following it, which proves that the link was
    // moved and not a copy of its target.
    EXPECT_TRUE(stdfs::is_symlink(trashDir / "files/link"));
    EXPECT_EQ(readAll(home / "target.txt"), "kept") << "the link goes, not its target";

    EXPECT_FALSE(trash::moveToTrash((home / "missing").string()));
    EXPECT_FALSE(trash::moveToTrash(""));
    EXPECT_FALSE(trash::moveToTrash("/"));
    EXPECT_FALSE(stdfs::exists(trashDir / "info/missing.trashinfo")) << "a failed move leaves no info behind";
}

TEST_F(TempHome, TrashRelativePathIsMadeAbsolute) {
    writeText(home / "rel.txt", "r");
    const stdfs::path before = stdfs::current_path();
    stdfs::current_path(home);
    const bool moved = trash::moveToTrash("./rel.txt");
    // Restored before the assertion, because a failing ASSERT leaves the test at once and later
    // tests would run in a deleted directory.
    stdfs::current_path(before);
    ASSERT_TRUE(moved);
    const std::string info = readAll(home / ".local/share/Trash/info/rel.txt.trashinfo");
    // canonical resolves symbolic links in the home path, as the current directory is reported
    // with them resolved. The "./" must be gone from the recorded path.
    EXPECT_NE(info.find("Path=" + trash::encodeTrashPath(stdfs::canonical(home).string()) + "/rel.txt\n"), std::string::npos) << info;
}

} // namespace
