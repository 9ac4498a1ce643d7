/*
 * Checks two decisions of the development mode. The first is what a changed path leads to: a
 * restart, a page reload or nothing, judged against a WatchPlan and the file names editors use for
 * temporary files. The second is which arguments the program goes on with once --dev is given. The
 * tests pass in plain strings and JSON, so no real directory is watched.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "api/dev/dev.h"

namespace {

using dev::detail::Change;

// The application directory, the configuration file and the paths the app or its tools write
// themselves. An ignored path covers itself and all below it.
const dev::detail::WatchPlan plan{
    "/home/me/app",
    "/home/me/app/vexbloom.config.json",
    {"/home/me/app/.storage", "/home/me/app/.tmp", "/home/me/app/vexbloomjs.log", "/home/me/app/.git"},
};

// The configuration file is matched by its full path, so a file of the same name in www only
// reloads. An ignored path must end at a path separator or at the end of the text, which keeps
// .storage-old apart from .storage.
TEST(DevChange, ConfigurationRestartsOwnWritesAndEditorFilesAreIgnored) {
    const struct {
        std::string path;
        Change expected;
    } cases[] = {
        {"/home/me/app/vexbloom.config.json", Change::Restart},
        {"/home/me/app/www/index.html", Change::Reload},
        {"/home/me/app/www", Change::Reload},
        {"/home/me/app/extensions/main.py", Change::Reload},
        {"/home/me/app/www/vexbloom.config.json", Change::Reload},
        {"/home/me/app/.storage/notes.vxsd", Change::Ignored},
        {"/home/me/app/.storage", Change::Ignored},
        {"/home/me/app/.storage-old/a", Change::Reload}, // a sibling whose name only begins alike
        {"/home/me/app/.tmp/chromedata/Default/Cookies", Change::Ignored},
        {"/home/me/app/vexbloomjs.log", Change::Ignored},
        {"/home/me/app/.git/index.lock", Change::Ignored},
        {"/home/me/app/www/.index.html.swp", Change::Ignored},
        {"/home/me/app/vexbloom.config.json~", Change::Ignored},
        {"/home/me/app/www/4913", Change::Ignored},
        {"/home/me/app/www/.#index.html", Change::Ignored},
    };
    for (const auto &c : cases) EXPECT_EQ(dev::detail::changeOf(plan, c.path), c.expected) << c.path;
}

// An empty configFile must mean that there is none. Compared blindly, it would equal the empty
// path in the last check and ask for a restart.
TEST(DevChange, NoConfigurationBelowTheAppMeansNoRestart) {
    dev::detail::WatchPlan outside = plan;
    outside.configFile.clear();
    EXPECT_EQ(dev::detail::changeOf(outside, "/home/me/app/vexbloom.config.json"), Change::Reload);
    EXPECT_EQ(dev::detail::changeOf(outside, ""), Change::Reload);
}

// The near misses fix the limits: a lone # cannot be both the opening and the closing mark, swp
// without its dot is an ordinary name, and 49130 shows that 4913 must match whole. A bare ~
// counts, because that rule looks at the ending alone.
TEST(DevChange, EditorTempFiles) {
    const struct {
        std::string name;
        bool temp;
    } cases[] = {
        {"index.html~", true},
        {".index.html.swp", true},
        {".index.html.swo", true},
        {".index.html.swx", true},
        {"index.html.kate-swp", true},
        {"#index.html#", true},
        {".#index.html", true},
        {".goutputstream-X1Y2Z3", true},
        {"index.html___jb_tmp___", true},
        {"index.html___jb_old___", true},
        {"4913", true},
        {"index.html", false},
        {"#", false},
        {"", false},
        {"swp", false},
        {"49130", false},
        {"notes.md", false},
        {"~", true},
    };
    for (const auto &c : cases) EXPECT_EQ(dev::detail::isEditorTempFile(c.name), c.temp) << c.name;
}

// The added switch goes to the end, and one already there stays in its place. --developer shows
// that --dev is compared whole and not as a prefix.
TEST(DevArgs, TheReloadSwitchIsAddedOnceAndOnlyWithDev) {
    const struct {
        nlohmann::json args;
        nlohmann::json expected;
    } cases[] = {
        {{"vexbloom", "--path=/a"}, {"vexbloom", "--path=/a"}},
        {{"vexbloom", "--dev"}, {"vexbloom", "--dev", "--vex-dev-auto-reload"}},
        {{"vexbloom", "--dev", "--path=/a"}, {"vexbloom", "--dev", "--path=/a", "--vex-dev-auto-reload"}},
        {{"vexbloom", "--vex-dev-auto-reload", "--dev"}, {"vexbloom", "--vex-dev-auto-reload", "--dev"}},
        {{"vexbloom", "--vex-dev-auto-reload"}, {"vexbloom", "--vex-dev-auto-reload"}},
        {{"vexbloom", "--developer"}, {"vexbloom", "--developer"}},
    };
    for (const auto &c : cases) EXPECT_EQ(dev::init(c.args), c.expected) << c.args.dump();
}

} // namespace
