/*
 * Checks what the permission module allows or refuses for API access, native methods, shell
 * commands, command variables and filesystem paths, using real configuration files. The fixture
 * provides a temporary directory; configure() writes JSON there, reloads arguments, resources and
 * settings in that order, then has the module rebuild its lists. Those lists belong to the process
 * and not to the fixture, so an answer reflects the latest configure() call and a test must
 * configure before it asks. Many tests are tables whose rows together spell out the matching
 * rules.
 */
#include "auth/permission.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "resources/resources.h"
#include "settings/settings.h"

using json = nlohmann::json;
namespace stdfs = std::filesystem;
using permission::FileSystemAccessPermission;

namespace {

// A temporary app directory whose configuration is rewritten per test.
class PermissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string and not
        // a literal.
        std::string pattern = (stdfs::temp_directory_path() / "vexbloom-permission-XXXXXX").string();
        // Resolving links in the temporary path itself matters because scope checks follow links:
        // an unresolved root could differ from the path the module compares.
        root = stdfs::canonical(mkdtemp(pattern.data())).string();
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }

    // Loads the configuration (cloud mode unless it says otherwise) and builds the lists.
    void configure(json config) {
        // The mode has to be known because rows with a "modes" section put their overrides under
        // "cloud".
        if (!config.contains("defaultMode")) config["defaultMode"] = "cloud";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before settings reads it.
        std::ofstream(root + "/vexbloom.config.json") << config.dump();
        settings::setGlobalArgs(json::array({"/opt/app/vexbloom", "--path=" + root, "--load-dir-res"}));
        resources::init();
        // A failed ASSERT returns from this helper alone: permission::init() is then skipped, and
        // the calling test goes on with the failure recorded.
        ASSERT_TRUE(settings::init(resources::getFile(settings::getConfigFile())));
        permission::init();
    }

    // The argument is appended directly to root, which has no trailing slash, so it must start
    // with one.
    void makeDir(const std::string &relative) const { stdfs::create_directories(root + relative); }

    std::string root;
};

TEST_F(PermissionTest, ApiSwitchIsReadAtEveryCall) {
    // Only the JSON boolean true opens the API; a missing key, the string "true" and the number 1
    // leave it closed. A value under the active mode beats the top-level one in both directions,
    // as the last two rows show.
    const std::vector<std::pair<json, bool>> cases = {
        {json::object(), false},
        {{{"enableNativeAPI", true}}, true},
        {{{"enableNativeAPI", false}}, false},
        {{{"enableNativeAPI", "true"}}, false},
        {{{"enableNativeAPI", 1}}, false},
        {{{"enableNativeAPI", false}, {"modes", {{"cloud", {{"enableNativeAPI", true}}}}}}, true},
        {{{"enableNativeAPI", true}, {"modes", {{"cloud", {{"enableNativeAPI", false}}}}}}, false},
    };
    for (const auto &[config, expected] : cases) {
        configure(config);
        EXPECT_EQ(permission::hasAPIAccess(), expected) << config;
    }
}

TEST_F(PermissionTest, MethodAccess) {
    struct Case {
        json config;
        std::string method;
        bool allowed;
    };
    const json allowAppExitAndStorage = {{"nativeAllowList", {"app.exit", "storage.*"}}};
    // With both lists present the block list alone decides: filesystem.readFile passes although
    // the allow list names just app.exit.
    const json blockOsAllowAppExit = {{"nativeBlockList", {"os.*"}}, {"nativeAllowList", {"app.exit"}}};
    // No lists means no restriction, even for a method that does not exist. An entry is an exact,
    // case-sensitive name or a namespace followed by ".*"; "*", "os.show*" and "*.readFile" match
    // nothing here. Only the text before the first dot counts as the namespace, so "a.b.*" admits
    // a.anything, and "storage.*" also admits the bare word "storage". An empty allow list
    // refuses, yet an empty block list beside it takes over and blocks nothing. A list under the
    // mode replaces the top-level list instead of extending it, so app.exit is lost in the last
    // row.
    const std::vector<Case> cases = {
        {json::object(), "filesystem.readFile", true},
        {json::object(), "no.such", true},
        {allowAppExitAndStorage, "storage.getKeys", true},
        {allowAppExitAndStorage, "app.exit", true},
        {allowAppExitAndStorage, "app.getConfig", false},
        {allowAppExitAndStorage, "App.exit", false},
        {allowAppExitAndStorage, "storage", true},
        {blockOsAllowAppExit, "filesystem.readFile", true},
        {blockOsAllowAppExit, "os.getEnv", false},
        {blockOsAllowAppExit, "app.exit", true},
        {{{"nativeBlockList", json::array()}, {"nativeAllowList", json::array()}}, "os.getEnv", true},
        {{{"nativeAllowList", json::array()}}, "app.exit", false},
        {{{"nativeAllowList", {"*"}}}, "app.exit", false},
        {{{"nativeAllowList", {"os.show*"}}}, "os.showMessageBox", false},
        {{{"nativeAllowList", {"*.readFile"}}}, "filesystem.readFile", false},
        {{{"nativeAllowList", {"filesystem.*"}}}, "filesystem.readFile", true},
        {{{"nativeAllowList", {"a.b.*"}}}, "a.anything", true},
        {{{"nativeAllowList", {"line\n.*"}}}, "line\n.x", false},
        {{{"nativeBlockList", {"window.setTitle"}}}, "window.setTitle", false},
        {{{"nativeBlockList", {"window.setTitle"}}}, "window.getTitle", true},
        {{{"nativeAllowList", {"app.exit"}}, {"modes", {{"cloud", {{"nativeAllowList", {"os.*"}}}}}}}, "os.getEnv", true},
        {{{"nativeAllowList", {"app.exit"}}, {"modes", {{"cloud", {{"nativeAllowList", {"os.*"}}}}}}}, "app.exit", false},
    };
    for (const auto &c : cases) {
        configure(c.config);
        EXPECT_EQ(permission::hasMethodAccess(c.method), c.allowed) << c.config << " " << c.method;
    }
}

TEST_F(PermissionTest, CommandAccess) {
    struct Case {
        std::string command;
        bool allowed;
    };
    // "git" has to equal the program word, while "ls*" also covers longer names such as lsblk.
    configure({{"commandAllowList", {"git", "ls*"}}});
    // The first word is taken after shell quoting, so 'git' counts as git and surrounding spaces
    // do not matter. An allowed first word is not enough: a pipe, a semicolon, a redirection, a
    // command substitution or an unclosed quote refuses the whole line. The word is compared as
    // written, which is why /usr/bin/git does not match "git". Vertical tab and form feed do not
    // separate words in a shell, so "ls\v/../../usr/bin/id" is one word, and the star in "ls*"
    // does not reach across its slashes.
    const std::vector<Case> cases = {
        {"git status", true},
        {"lsblk -a", true},
        {"ls", true},
        {"'git' log", true},
        {"  git   log", true},
        {"gitx", false},
        {"rm -rf /", false},
        {"ls | wc -l", false},
        {"git $(rm -rf /)", false},
        {"git status; rm -rf /", false},
        {"git log > out", false},
        {"git 'unclosed", false},
        {"", false},
        {"   ", false},
        // The program word the shell runs, never one that merely starts like an allowed name.
        {"lsx/../../../../usr/bin/id", false},
        {"ls\v/../../usr/bin/id", false},
        {"ls\f/../../usr/bin/id", false},
        {"'' ls", false},
        {"./ls", false},
        {"/usr/bin/git", false},
    };
    for (const auto &c : cases) EXPECT_EQ(permission::hasCommandExecutionAccess(c.command), c.allowed) << c.command;
    EXPECT_TRUE(permission::hasCommandAllowList());

    // Null stands for leaving the option out. For commands an empty list means the same as no
    // list, so even pipes and an empty command pass; an empty nativeAllowList, by contrast,
    // refuses.
    for (const json &list : {json(nullptr), json::array()}) {
        configure(list.is_null() ? json::object() : json{{"commandAllowList", list}});
        EXPECT_TRUE(permission::hasCommandExecutionAccess("anything | at all")) << list;
        EXPECT_TRUE(permission::hasCommandExecutionAccess("")) << list;
        EXPECT_FALSE(permission::hasCommandAllowList()) << list;
    }
}

TEST_F(PermissionTest, CommandPatternsWithSlashes) {
    configure({{"commandAllowList", {"/usr/bin/*", "./tools/*/run", "*/bin/node"}}});
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/usr/bin/id", true},           {"/usr/bin/../../tmp/x", false},
        {"/usr/bin/sub/x", false},       {"/usr/bin/.x", false},
        {"./tools/v1/run", true},        {"./tools/../run", false},
        {"./tools/v1/../../run", false}, {"/opt/bin/node", false},
        {"opt/bin/node", true},          {"id", false},
    };
    for (const auto &[command, allowed] : cases)
        EXPECT_EQ(permission::hasCommandExecutionAccess(command), allowed) << command;
}

TEST_F(PermissionTest, CommandVariablesThatLoadCodeAreRefusedOnlyUnderAnAllowList) {
    // The dynamic loader reads LD_ variables and glibc loads conversion modules from GCONV_PATH,
    // so either could run foreign code inside an allowed program. LD_ is a case-sensitive prefix,
    // refused even with nothing after it; GCONV_PATH is an exact name, so GCONV_PATHS passes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"LD_PRELOAD", false}, {"LD_LIBRARY_PATH", false}, {"LD_AUDIT", false}, {"LD_BIND_NOW", false},
        {"LD_", false},        {"GCONV_PATH", false},      {"PATH", true},      {"ld_preload", true},
        {"XLD_PRELOAD", true}, {"GCONV_PATHS", true},      {"HOME", true},
    };
    configure({{"commandAllowList", {"ls"}}});
    for (const auto &[name, allowed] : cases) EXPECT_EQ(permission::hasCommandVariableAccess(name), allowed) << name;
    // An empty command list restricts no programs, so the same names all become acceptable.
    configure({{"commandAllowList", json::array()}});
    for (const auto &[name, allowed] : cases) EXPECT_TRUE(permission::hasCommandVariableAccess(name)) << name;
}

TEST_F(PermissionTest, FilesystemScopes) {
    makeDir("/home/u/data/sub");
    makeDir("/home/u/database");
    makeDir("/home/u/out");
    // A link inside the readable scope that leads to a sibling outside it; data/link/x must be
    // judged by where it ends up.
    stdfs::create_directory_symlink(root + "/home/u/database", root + "/home/u/data/link");
    const std::string u = root + "/home/u";
    // One scope ends in a slash and must work like the others. The kind "execute" is not known and
    // grants neither reading nor writing, without making the configuration fail.
    configure({{"filesystemScopes",
                {{u + "/data", "read"}, {u + "/out/", "write"}, {u + "/both", "read-write"}, {u + "/odd", "execute"}}}});
    struct Case {
        std::string path;
        FileSystemAccessPermission kind;
        bool allowed;
    };
    const auto R = FileSystemAccessPermission::Read;
    const auto W = FileSystemAccessPermission::Write;
    // A scope covers its own directory and what lies below it, compared by whole components: /data
    // does not cover /database. Neither right implies the other. Dots are resolved before
    // comparing, even through names that do not exist: data/missing/../../database becomes
    // /home/u/database and is refused. Files that do not exist yet can still be allowed, as
    // out/report.txt is. An empty path is refused.
    const std::vector<Case> cases = {
        {u + "/data", R, true},
        {u + "/data/", R, true},
        {u + "/data/x.txt", R, true},
        {u + "/data/sub/new/deep.txt", R, true},
        {u + "/data/./x.txt", R, true},
        {u + "/database", R, false},
        {u + "/database/x", R, false},
        {u + "/data", W, false},
        {u + "/data/../database/x", R, false},
        {u + "/data/sub/../../database", R, false},
        {u + "/data/missing/../../database", R, false},
        {u + "/data/link/x", R, false},
        {u + "/out/report.txt", W, true},
        {u + "/out/report.txt", R, false},
        {u + "/both/a", R, true},
        {u + "/both/a", W, true},
        {u + "/odd/a", R, false},
        {u + "/odd/a", W, false},
        {u, R, false},
        {"/etc/passwd", R, false},
        {"", R, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(permission::hasFileSystemPathAccess(c.path, c.kind), c.allowed)
            << c.path << (c.kind == W ? " write" : " read");
    }
}

TEST_F(PermissionTest, RelativePathsResolveAgainstTheWorkingDirectory) {
    makeDir("/work/data");
    const auto previous = stdfs::current_path();
    // The working directory is shared by the whole process, so the previous one is saved above and
    // put back at the end of the test.
    stdfs::current_path(root + "/work");
    // The relative scope "data" stands for root/work/data, so the absolute spelling of the same
    // file passes too.
    configure({{"filesystemScopes", {{"data", "read"}}}});
    EXPECT_TRUE(permission::hasFileSystemPathAccess("data/x", FileSystemAccessPermission::Read));
    EXPECT_TRUE(permission::hasFileSystemPathAccess(root + "/work/data/x", FileSystemAccessPermission::Read));
    // From root/work this resolves to root/data/x: the first ".." cancels nothere and the second
    // leaves work. A textual look at the ending "data/x" would wrongly accept it.
    EXPECT_FALSE(permission::hasFileSystemPathAccess("nothere/../../data/x", FileSystemAccessPermission::Read));
    EXPECT_FALSE(permission::hasFileSystemPathAccess("data/../../x", FileSystemAccessPermission::Read));

    // A relative path whose head does not exist must still lose its ".." before the prefix test.
    configure({{"filesystemScopes", {{".", "read"}}}});
    EXPECT_TRUE(permission::hasFileSystemPathAccess("x", FileSystemAccessPermission::Read));
    EXPECT_FALSE(permission::hasFileSystemPathAccess("nothere/../../x", FileSystemAccessPermission::Read));
    // This path goes back into work and out again, ending at root/x, just outside the "." scope.
    EXPECT_FALSE(permission::hasFileSystemPathAccess("../work/../x", FileSystemAccessPermission::Read));
    stdfs::current_path(previous);
}

TEST_F(PermissionTest, RootScopeAndPathConstants) {
    // "/" already ends in a separator, so it must cover everything below it without a second one
    // being expected. The constant ${VX_PATH} stands for the app directory, in a scope as well as
    // in a path being checked.
    configure({{"filesystemScopes", {{"/", "read"}, {"${VX_PATH}/docs", "write"}}}});
    EXPECT_TRUE(permission::hasFileSystemPathAccess("/etc/passwd", FileSystemAccessPermission::Read));
    EXPECT_TRUE(permission::hasFileSystemPathAccess("/", FileSystemAccessPermission::Read));
    EXPECT_FALSE(permission::hasFileSystemPathAccess("/etc/passwd", FileSystemAccessPermission::Write));
    EXPECT_TRUE(permission::hasFileSystemPathAccess(root + "/docs/a.md", FileSystemAccessPermission::Write));
    EXPECT_TRUE(permission::hasFileSystemPathAccess("${VX_PATH}/docs/a.md", FileSystemAccessPermission::Write));
    EXPECT_FALSE(permission::hasFileSystemPathAccess(root + "/docsx", FileSystemAccessPermission::Write));
}

TEST_F(PermissionTest, WritesAreCheckedWhereALinkAtTheNameLeads) {
    makeDir("/scope/sub");
    makeDir("/outside");
    std::ofstream(root + "/scope/kept.txt") << "k";
    const std::string scope = root + "/scope";
    // Opening a dangling link for writing can create its target, so the check must follow links
    // whose target is missing. A relative target counts from the link's own directory:
    // "../outside/planted.txt" in scope means root/outside/planted.txt. out-chain reaches that
    // file in two hops.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"out-new", root + "/outside/planted.txt"},
        {"out-relative", "../outside/planted.txt"},
        {"out-chain", "out-relative"},
        {"out-dir", root + "/outside"},
        {"in-new", "sub/made.txt"},
        {"in-chain", "in-new"},
        {"in-kept", "kept.txt"},
        {"loop", "loop"},
    };
    for (const auto &[name, target] : links) stdfs::create_symlink(target, scope + "/" + name);
    configure({{"filesystemScopes", {{scope, "read-write"}}}});
    // The answer depends on the final target and not on the link's location: in-chain ends at
    // scope/sub/made.txt and passes. The loop has no final target, so it is refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {scope + "/out-new", false},
        {scope + "/out-relative", false},
        {scope + "/out-chain", false},
        {scope + "/out-dir/x", false},
        {scope + "/sub/../out-new", false},
        {scope + "/in-new", true},
        {scope + "/in-chain", true},
        {scope + "/in-kept", true},
        {scope + "/sub/new.txt", true},
        {scope + "/loop", false},
    };
    for (const auto &[path, allowed] : cases)
        EXPECT_EQ(permission::hasFileSystemPathAccess(path, FileSystemAccessPermission::Write), allowed) << path;
    // A read of a link that leads nowhere reads nothing; its check is unchanged.
    EXPECT_TRUE(permission::hasFileSystemPathAccess(scope + "/out-new", FileSystemAccessPermission::Read));
}

TEST_F(PermissionTest, NoScopesAllowEverything) {
    configure(json::object());
    EXPECT_TRUE(permission::hasFileSystemPathAccess("/etc/shadow", FileSystemAccessPermission::Write));
    // An empty scope map differs from a missing one: it grants no path at all.
    configure({{"filesystemScopes", json::object()}});
    EXPECT_FALSE(permission::hasFileSystemPathAccess("/tmp/x", FileSystemAccessPermission::Read));
}

TEST_F(PermissionTest, WrongOptionTypesAreConfigurationErrors) {
    const std::vector<json> cases = {
        {{"nativeAllowList", "app.exit"}},
        {{"nativeAllowList", {"app.exit", 5}}},
        {{"nativeBlockList", {{"os", "*"}}}},
        {{"commandAllowList", "git"}},
        {{"commandAllowList", {nullptr}}},
        {{"filesystemScopes", {"/tmp"}}},
        {{"filesystemScopes", "/tmp"}},
    };
    // The steps of configure() are repeated here because permission::init() is expected to throw,
    // and the exception has to be caught around that call alone.
    for (const auto &config : cases) {
        // The mode goes into a copy, so config keeps a single key and config.begin().key() below
        // names the faulty option.
        json full = config;
        full["defaultMode"] = "cloud";
        std::ofstream(root + "/vexbloom.config.json") << full.dump();
        settings::setGlobalArgs(json::array({"/opt/app/vexbloom", "--path=" + root, "--load-dir-res"}));
        resources::init();
        ASSERT_TRUE(settings::init(resources::getFile(settings::getConfigFile())));
        try {
            permission::init();
            // Reached only if init() returned normally, which means a wrongly typed option was
            // accepted.
            ADD_FAILURE() << "accepted " << config;
        } catch (const std::runtime_error &e) {
            // The message must name the option, so that a user can find the wrong entry.
            EXPECT_NE(std::string(e.what()).find(config.begin().key()), std::string::npos) << e.what();
        }
    }
}

} // namespace
