/*
 * Checks how a program name is resolved against a search path, using files made for the purpose
 * rather than whatever the host has installed. The fixture tests build small scripts under a fresh
 * temporary root, then hand findProgram a name, a colon-separated path and the base directory for
 * relative entries. The last test changes the process-wide PATH instead, so it saves the old value
 * first and restores it at the end.
 */
#include "lib/process/program_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;

class ProgramPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "vexbloom-program-XXXXXX").string();
        // mkdtemp fills in the X's inside pattern itself; canonical then resolves symbolic links,
        // so the expected strings built from root contain none.
        root = stdfs::canonical(mkdtemp(pattern.data())).string();
        for (const char *dir : {"/a", "/b", "/c", "/work/rel"}) stdfs::create_directories(root + dir);
    }
    void TearDown() override {
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }

    void file(const std::string &relative, mode_t mode) const {
        std::ofstream(root + relative) << "#!/bin/sh\n";
        ::chmod((root + relative).c_str(), mode);
    }

    std::string root;
};

TEST_F(ProgramPathTest, FirstExecutableRegularFileOnTheSearchPath) {
    file("/a/tool", 0644);                     // not executable
    stdfs::create_directory(root + "/b/tool"); // a directory
    file("/c/tool", 0755);
    file("/b/other", 0755);
    const std::string path = root + "/a:" + root + "/b:" + root + "/c";
    EXPECT_EQ(process::findProgram("tool", path, "/"), root + "/c/tool");
    EXPECT_EQ(process::findProgram("other", path, "/"), root + "/b/other");
    EXPECT_EQ(process::findProgram("missing", path, "/"), std::nullopt);
    EXPECT_EQ(process::findProgram("", path, "/"), std::nullopt);
    // A name with a slash is not joined to an entry, although root + "/c/tool" exists and is
    // executable.
    EXPECT_EQ(process::findProgram("c/tool", root, "/"), std::nullopt);
}

TEST_F(ProgramPathTest, RelativeAndEmptyEntriesAreTakenFromTheBase) {
    file("/work/rel/tool", 0755);
    file("/work/here", 0755);
    const std::string base = root + "/work";
    EXPECT_EQ(process::findProgram("tool", "rel", base), base + "/rel/tool");
    // An empty entry stands for the base, whether it is the whole path, first, last or between two
    // colons.
    for (const std::string path : {"", ":/nonexistent", "/nonexistent:", "/nonexistent::/x"}) {
        EXPECT_EQ(process::findProgram("here", path, base), base + "/here") << path;
    }
    EXPECT_EQ(process::findProgram("here", "/nonexistent", base), std::nullopt);
}

TEST(ProgramPath, SearchPathIsTheRuntimesOwn) {
    const char *saved = std::getenv("PATH");
    const std::string original = saved ? saved : "";
    ::setenv("PATH", "/x:/y", 1);
    EXPECT_EQ(process::currentSearchPath(), "/x:/y");
    ::unsetenv("PATH");
    EXPECT_NE(process::currentSearchPath().find("/bin"), std::string::npos);
    ::setenv("PATH", original.c_str(), 1);
}

} // namespace
