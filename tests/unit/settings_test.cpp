/*
 * Checks how a JSON configuration file, command-line switches and the current mode combine into
 * the settings an application reads, and what warnings and script globals result. Tests that need
 * loaded settings go through start or startWith, which store the arguments, initialise the
 * resources and then load the configuration. That state belongs to the process rather than to a
 * test, so such a test must load its own before reading, and what it loaded stays until the next
 * start. The table, warning and front door functions are mostly called directly with their inputs.
 * Many tests walk a list of cases and stream the input into the assertion, so a failure names its
 * case.
 */
#include "settings/settings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/authbasic.h"
#include "resources/resources.h"
#include "server/globals.h"
#include "settings/known_options.h"
#include "settings/schema.h"
#include "settings/usage.h"

using json = nlohmann::json;
namespace stdfs = std::filesystem;

namespace {

// Owns a fresh temporary directory for the lifetime of the object and deletes it with its contents
// afterwards. The application directory sits one level below the random root, so a test can choose
// its exact name, including characters that need escaping. Pass it by reference: a copy would
// delete the same tree when it went out of scope.
class AppDir {
public:
    explicit AppDir(const std::string &name = "app") {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer; that is
        // why the pattern is a named string and not a temporary path.
        std::string pattern = (stdfs::temp_directory_path() / "vexbloom-settings-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        path_ = root_ + "/" + name;
        stdfs::create_directories(path_);
    }
    ~AppDir() {
        // The overload taking an error code reports failure through it instead of throwing, which
        // matters because an exception leaving a destructor would end the whole test run.
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }
    void write(const std::string &relative, const std::string &content) const {
        // The two parts are joined as they stand, so relative has to begin with a slash. The
        // stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the caller starts settings. Binary mode keeps the bytes exactly as given.
        std::ofstream(path_ + relative, std::ios::binary) << content;
    }
    const std::string &path() const { return path_; }

private:
    // The random parent directory, which is what the destructor removes; path_ is the application
    // directory inside it.
    std::string root_;
    std::string path_;
};

// Starts settings on an app directory the way the runtime does: program path, switches, overrides.
bool start(const AppDir &app, const std::vector<std::string> &extra = {}, const std::string &program = "/opt/app/vexbloom") {
    // These three arguments come first, so extra arguments begin at index 3 of the stored list.
    json args = json::array({program, "--path=" + app.path(), "--load-dir-res"});
    for (const auto &arg : extra) args.push_back(arg);
    // The arguments have to be stored before the other two calls: the configuration file name can
    // come from --config-file and the application directory from --path. Loading last lets init
    // see both the file's content and the overrides. Its result is returned so that tests can
    // check for failed loads too.
    settings::setGlobalArgs(args);
    resources::init();
    return settings::init(resources::getFile(settings::getConfigFile()));
}

bool startWith(const json &config, const std::vector<std::string> &extra = {}) {
    // The directory outlives this function because tests go on asking for paths and globals after
    // it returns. The next call, from the same test or a later one, deletes it and creates an
    // empty one, so no file is carried over between configurations.
    static AppDir *app = nullptr;
    delete app;
    app = new AppDir();
    app->write("/vexbloom.config.json", config.dump());
    return start(*app, extra);
}

} // namespace

// The split is at the first equals sign, so later ones stay in the value: --window-title=a=b gives
// a=b. An argument that ends in its only equals sign is not split at all. The sign stays in the
// key, which therefore matches no switch, and this keeps --window-hidden= distinct from the bare
// --window-hidden.
TEST(ParseArg, KeyValueSplitting) {
    struct Case {
        std::string arg, key, value;
    };
    const std::vector<Case> cases = {
        {"--port=8080", "--port", "8080"},
        {"--window-hidden", "--window-hidden", ""},
        {"--window-hidden=", "--window-hidden=", ""},
        {"--window-title=a=b", "--window-title", "a=b"},
        {"--x=line\nnext", "--x", "line"},
        {"plain", "plain", ""},
        {"", "", ""},
        {"=v", "", "v"},
    };
    for (const auto &c : cases) {
        const auto parsed = settings::_parseArg(c.arg);
        EXPECT_EQ(parsed.key, c.key) << c.arg;
        EXPECT_EQ(parsed.value, c.value) << c.arg;
    }
}

// A lookup prefers the value in the current mode's object, so writing the port at the top level
// alone would leave 8080 in effect. The override is therefore copied into all four modes,
// including the three that the file does not mention.
TEST(Overrides, CommandLineBeatsPerModeValue) {
    ASSERT_TRUE(startWith({{"modes", {{"window", {{"port", 8080}}}}}}, {"--port=9000"}));
    EXPECT_EQ(settings::getOptionForCurrentMode("port"), 9000);
    EXPECT_EQ(settings::getConfig()["port"], 9000);
    for (const char *mode : {"window", "browser", "cloud", "chrome"}) {
        EXPECT_EQ(settings::getConfig()["modes"][mode]["port"], 9000) << mode;
    }
}

// Comparing the whole modes object shows two things: the missing modes and window objects are
// created on the way to width, and a window switch adds nothing to the other modes.
TEST(Overrides, CreatesMissingParents) {
    ASSERT_TRUE(startWith(json::object(), {"--window-width=800"}));
    EXPECT_EQ(settings::getConfig()["modes"], json({{"window", {{"width", 800}}}}));
}

// A boolean switch is true when bare or given the word true, and false for other text such as 1.
// Integers are read as decimal after leading spaces and an optional sign, stopping at the first
// character that is not a digit: 42px gives 42, and 0x10 gives 0 because reading stops at the x.
// When a switch is repeated, the last one wins.
TEST(Overrides, ValueConversions) {
    struct Case {
        std::vector<std::string> args;
        std::string pointer;
        json expected;
    };
    const std::vector<Case> cases = {
        {{"--window-hidden"}, "/modes/window/hidden", true},
        {{"--window-hidden=false"}, "/modes/window/hidden", false},
        {{"--window-hidden=1"}, "/modes/window/hidden", false},
        {{"--window-hidden=true"}, "/modes/window/hidden", true},
        {{"--window-title=First", "--window-title=Second"}, "/modes/window/title", "Second"},
        {{"--window-title=a=b"}, "/modes/window/title", "a=b"},
        {{"--window-width=  42px"}, "/modes/window/width", 42},
        {{"--window-x=-15"}, "/modes/window/x", -15},
        {{"--window-x=+7"}, "/modes/window/x", 7},
        {{"--window-x=0x10"}, "/modes/window/x", 0},
        {{"--window-width=2147483647"}, "/modes/window/width", 2147483647},
        {{"--window-width=-2147483648"}, "/modes/window/width", -2147483648LL},
        {{"--chrome-args=--a --b"}, "/modes/chrome/args", "--a --b"},
        {{"--mode=cloud"}, "/defaultMode", "cloud"},
        {{"--try-fallback-modes"}, "/tryFallbackModes", true},
    };
    for (const auto &c : cases) {
        // Starting from an empty object means the expected value can come only from the switch. If
        // the override was not applied, at() throws for the missing path and the case fails
        // instead of comparing against null.
        ASSERT_TRUE(startWith(json::object(), c.args));
        EXPECT_EQ(settings::getConfig().at(json::json_pointer(c.pointer)), c.expected) << c.args.front();
    }
}

// An integer is refused when it has no digits or falls outside the signed 32-bit range, by as
// little as one at either end. The empty case becomes --window-width=, which is not split and so
// matches no switch. The height switch follows the bad one to show that a refusal does not stop
// later overrides.
TEST(Overrides, RejectedIntegersKeepTheFileValue) {
    for (const std::string bad : {"abc", "", "2147483648", "-2147483649", "99999999999999999999999", "-"}) {
        ASSERT_TRUE(startWith({{"modes", {{"window", {{"width", 640}}}}}}, {"--window-width=" + bad, "--window-height=480"}));
        EXPECT_EQ(settings::getConfig()["modes"]["window"]["width"], 640) << bad;
        EXPECT_EQ(settings::getConfig()["modes"]["window"]["height"], 480) << bad;
    }
}

// The url switch is copied to the modes just as port is. The browser value from the file shows
// that an existing per-mode url is replaced, and the other modes show that a missing one is
// created.
TEST(Overrides, UrlReachesEveryMode) {
    ASSERT_TRUE(startWith({{"url", "/old.html"}, {"modes", {{"browser", {{"url", "/b.html"}}}}}}, {"--url=/index.html"}));
    const json config = settings::getConfig();
    EXPECT_EQ(config["url"], "/index.html");
    for (const char *mode : {"window", "browser", "cloud", "chrome"}) EXPECT_EQ(config["modes"][mode]["url"], "/index.html") << mode;
    EXPECT_EQ(settings::getNavigationUrl(), "/index.html");
}

// Mode names are compared with their case, so Browser is refused just like the unknown kiosk. A
// refused name leaves defaultMode from the file in place rather than falling back to window.
TEST(Overrides, UnsupportedModeIsIgnored) {
    ASSERT_TRUE(startWith({{"defaultMode", "cloud"}}, {"--mode=kiosk", "--mode=Browser"}));
    EXPECT_EQ(settings::getMode(), settings::AppMode::Cloud);
    EXPECT_EQ(settings::getConfig()["defaultMode"], "cloud");
}

// An override does not replace a number or boolean that stands where an object is needed. Here the
// width cannot go below 5, nor enabled below true, so both file values survive. The port still
// reaches the top level, although its per-mode copies have nowhere to go, and the lookup falls
// back to that value.
TEST(Overrides, PathThroughNonObjectIsSkippedOthersApply) {
    ASSERT_TRUE(startWith({{"modes", 5}, {"logging", true}}, {"--window-width=800", "--port=9000", "--logging-enabled=false"}));
    const json config = settings::getConfig();
    EXPECT_EQ(config["modes"], 5);
    EXPECT_EQ(config["logging"], true);
    EXPECT_EQ(config["port"], 9000);
    EXPECT_EQ(settings::getOptionForCurrentMode("port"), 9000);
}

// Arguments that match no switch leave the configuration empty but stay in the stored list, where
// the application can read them. The count is the three fixed arguments from start plus these
// four, which puts the first extra one at index 3 and the last at index 6.
TEST(Overrides, UnknownArgumentsAndSwitchesAreNotOverrides) {
    ASSERT_TRUE(startWith(json::object(), {"--my-own-flag=1", "--window-hidden=", "positional", "--res-mode=nonsense"}));
    EXPECT_EQ(settings::getConfig(), json::object());
    const json args = settings::getGlobalArgs();
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[3], "--my-own-flag=1");
    EXPECT_EQ(args[6], "--res-mode=nonsense");
}

// Null in a mode object means not set, so the lookup moves on to the top-level value. False is a
// real value and must stop the search, so a check for truthiness would be wrong here. An option
// found in neither place reads as null.
TEST(Lookup, PerModeNullFallsBackFalseDoesNot) {
    ASSERT_TRUE(startWith({{"enableServer", true},
                           {"exportAuthInfo", true},
                           {"modes", {{"window", {{"enableServer", nullptr}, {"exportAuthInfo", false}}}}}}));
    EXPECT_EQ(settings::getOptionForCurrentMode("enableServer"), true);
    EXPECT_EQ(settings::getOptionForCurrentMode("exportAuthInfo"), false);
    EXPECT_TRUE(settings::getOptionForCurrentMode("absent").is_null());
}

// A configuration of the wrong shape must not make the lookup throw. Both a string in place of the
// window object and an array in place of modes lead to the top-level value.
TEST(Lookup, ModesThatAreNotObjectsReadAsAbsent) {
    ASSERT_TRUE(startWith({{"port", 1}, {"modes", {{"window", "x"}}}}));
    EXPECT_EQ(settings::getOptionForCurrentMode("port"), 1);
    ASSERT_TRUE(startWith({{"port", 2}, {"modes", json::array({1})}}));
    EXPECT_EQ(settings::getOptionForCurrentMode("port"), 2);
}

// Names that are absent, unknown, differently cased or not strings all end up as window. The
// second half shows that setMode changes more than the mode itself: per-mode lookups, defaultMode
// in the configuration and the script globals follow it as well.
TEST(Mode, DefaultModeNamesAndSetMode) {
    const std::vector<std::pair<json, settings::AppMode>> cases = {
        {nullptr, settings::AppMode::Window},     {"window", settings::AppMode::Window},
        {"browser", settings::AppMode::Browser},  {"cloud", settings::AppMode::Cloud},
        {"chrome", settings::AppMode::Chrome},    {"Cloud", settings::AppMode::Window},
        {"kiosk", settings::AppMode::Window},     {3, settings::AppMode::Window},
    };
    for (const auto &[name, mode] : cases) {
        ASSERT_TRUE(startWith({{"defaultMode", name}}));
        EXPECT_EQ(settings::getMode(), mode) << name;
    }
    // No defaultMode is given, so the mode starts as window. That mode has no title of its own,
    // which is why the first lookup returns the top-level one.
    ASSERT_TRUE(startWith({{"title", "top"}, {"modes", {{"chrome", {{"title", "chrome"}}}}}}));
    EXPECT_EQ(settings::getOptionForCurrentMode("title"), "top");
    settings::setMode("chrome");
    EXPECT_EQ(settings::getMode(), settings::AppMode::Chrome);
    EXPECT_EQ(settings::getOptionForCurrentMode("title"), "chrome");
    EXPECT_EQ(settings::getConfig()["defaultMode"], "chrome");
    EXPECT_NE(settings::getGlobalVars().find("var VX_MODE='chrome';"), std::string::npos);
}

// Readers look up the port and copy the configuration while the main thread keeps switching modes.
// Whichever mode a reader meets, the port is an integer: 1 through the fallback for window, 2 for
// browser and 3 for chrome. A null or another type would mean that it saw a half-made change.
TEST(Mode, SetModeIsSafeAgainstConcurrentReaders) {
    ASSERT_TRUE(startWith({{"modes", {{"browser", {{"port", 2}}}, {"chrome", {{"port", 3}}}}}, {"port", 1}}));
    // Both variables are shared between threads and so are atomic. Readers only count bad results,
    // and the main thread makes the assertion once they have finished.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const json port = settings::getOptionForCurrentMode("port");
                if (!port.is_number_integer()) ++bad;
                (void)settings::getConfig();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) settings::setMode(i % 2 ? "browser" : "chrome");
    // The flag has to be set before joining, because the readers loop until they see it and join
    // would otherwise never return.
    stop = true;
    for (auto &reader : readers) reader.join();
    EXPECT_EQ(bad, 0);
}

// Like the port switch, setPort writes the top level and all four modes, so a lookup gives the new
// port whatever the mode. It adds to the existing mode objects instead of replacing them, as the
// surviving title shows.
TEST(Port, SetPortWritesEveryMode) {
    ASSERT_TRUE(startWith({{"modes", {{"window", {{"title", "t"}}}}}}));
    settings::setPort(4321);
    const json config = settings::getConfig();
    EXPECT_EQ(config["port"], 4321);
    EXPECT_EQ(config["modes"]["window"]["title"], "t");
    for (const char *mode : {"window", "browser", "cloud", "chrome"}) EXPECT_EQ(config["modes"][mode]["port"], 4321) << mode;
}

// The identifier keeps ASCII letters, digits, dots and underscores, drops other bytes such as
// spaces, dashes and the two bytes of an accented letter, and shortens a run of dots to one. In
// "my app..id!" the space and the exclamation mark go and the two dots become one, giving
// myapp.id. Without a configured identifier the default is used.
TEST(AppId, SanitisedOrDefault) {
    const std::vector<std::pair<json, std::string>> cases = {
        {"my app..id!", "myapp.id"},
        {"js.vexbloom.sample", "js.vexbloom.sample"},
        {"a...b....c", "a.b.c"},
        {"under_score-dash", "under_scoredash"},
        {"\xC3\xA9t\xC3\xA9", "t"},
        {nullptr, "js.vexbloom.framework"},
    };
    for (const auto &[configured, expected] : cases) {
        // The null case stands for a configuration without the key, so it starts from an empty
        // object and not from an explicit null.
        ASSERT_TRUE(startWith(configured.is_null() ? json::object() : json{{"applicationId", configured}}));
        EXPECT_EQ(settings::getAppId(), expected) << configured;
    }
}

// A missing configuration file is not an error. Startup succeeds with an empty configuration,
// overrides still apply, and the address and mode take their defaults.
TEST(Loading, MissingFileStartsWithOverridesOnly) {
    AppDir app;
    ASSERT_TRUE(start(app, {"--port=1234"}));
    EXPECT_EQ(settings::getConfig()["port"], 1234);
    EXPECT_EQ(settings::getNavigationUrl(), "/");
    EXPECT_EQ(settings::getMode(), settings::AppMode::Window);
}

// Parsing is strict: trailing commas, comments and text after the document are refused. An empty
// file fails as well, unlike a missing one, so the loader must keep the two apart.
TEST(Loading, InvalidJsonFails) {
    for (const std::string text : {"{", "{\"a\": 1,}", "// comment\n{}", "", "{} trailing"}) {
        AppDir app;
        app.write("/vexbloom.config.json", text);
        EXPECT_FALSE(start(app)) << text;
    }
}

// Both files exist and hold different ports, so reading 2 shows that the switch decided which one
// was loaded.
TEST(Loading, ConfigFileSwitch) {
    AppDir app;
    app.write("/vexbloom.config.json", R"({"port": 1})");
    app.write("/other.json", R"({"port": 2})");
    ASSERT_TRUE(start(app, {"--config-file=/other.json"}));
    EXPECT_EQ(settings::getConfigFile(), "/other.json");
    EXPECT_EQ(settings::getOptionForCurrentMode("port"), 2);
}

// These paths depend on the stored arguments alone, so nothing is initialised here. The program's
// own directory is used unless --path is given, and a bare program name without a slash gives the
// working directory.
TEST(Paths, AppPathFromProgramOrSwitch) {
    AppDir app;
    settings::setGlobalArgs(json::array({"/opt/some app/vexbloom"}));
    EXPECT_EQ(settings::getAppPath(), "/opt/some app");
    settings::setGlobalArgs(json::array({"vexbloom"}));
    EXPECT_EQ(settings::getAppPath(), std::filesystem::current_path().string());
    settings::setGlobalArgs(json::array({"vexbloom", "--path=" + app.path()}));
    EXPECT_EQ(settings::getAppPath(), app.path());
    EXPECT_EQ(settings::joinAppPath("/x.json"), app.path() + "/x.json");
}

// Data goes to the application directory unless dataLocation is system for the current mode; then
// it goes to a directory named after the application identifier under the user's data directory.
// The variable is set before settings start, and a second temporary directory stands in for the
// user's, so no real user data is touched.
TEST(Paths, DataLocationPerMode) {
    AppDir app;
    AppDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    app.write("/vexbloom.config.json", R"({"applicationId": "js.test.data", "modes": {"window": {"dataLocation": "system"}}})");
    ASSERT_TRUE(start(app));
    const std::string system = home.path() + "/js.test.data";
    EXPECT_EQ(settings::joinSystemDataPath("/.storage"), system + "/.storage");
    EXPECT_EQ(settings::getAppDataPath(), system);
    EXPECT_EQ(settings::joinAppDataPath("/vexbloomjs.log"), system + "/vexbloomjs.log");
    // The file sets dataLocation for window alone, so switching to browser finds no value and the
    // path returns to the application directory.
    ASSERT_TRUE(start(app, {"--mode=browser"}));
    EXPECT_EQ(settings::getAppDataPath(), app.path());

    // A relative value is ignored and the location under the home directory is used instead. This
    // part needs HOME to be set, since a std::string cannot be built from a null pointer.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ASSERT_TRUE(start(app));
    EXPECT_EQ(settings::getAppDataPath(), std::string(getenv("HOME")) + "/.local/share/js.test.data");
    // The environment is shared by the whole process, so the variable is removed before later
    // tests ask for data paths.
    unsetenv("XDG_DATA_HOME");
}

namespace {

// The statement for one variable, or "" when the script has none.
std::string statement(const std::string &script, const std::string &name) {
    // The equals sign in the search text stops a name from matching a longer one that begins the
    // same way. The result runs up to and including the first semicolon, so use this for variables
    // whose values contain none.
    const size_t start = script.find("var " + name + "=");
    if (start == std::string::npos) return "";
    return script.substr(start, script.find(';', start) - start + 1);
}

} // namespace

// Pins down the layout of the script: the first and last statements, and the order between them.
// The optional application version is left out entirely when the configuration has none, rather
// than appearing as an empty string.
TEST(Globals, OrderAndShapes) {
    ASSERT_TRUE(startWith({{"applicationId", "js.g"}, {"port", 5000}}));
    authbasic::init();
    const std::string script = settings::getGlobalVars();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // script begins with this text.
    EXPECT_EQ(script.rfind("var VX_OS='Linux';var VX_ARCH='", 0), 0u) << script;
    EXPECT_NE(script.find("var VX_VERSION='6.11.0';var VX_COMMIT='';var VX_APPID='js.g';var VX_PORT=5000;var VX_MODE='window';var VX_TOKEN='"),
              std::string::npos) << script;
    EXPECT_EQ(script.find("VX_APPVERSION"), std::string::npos);
    const std::vector<std::string> order = {"VX_OS", "VX_ARCH", "VX_VERSION", "VX_COMMIT", "VX_APPID", "VX_PORT", "VX_MODE",
                                            "VX_TOKEN", "VX_CWD", "VX_ARGS", "VX_PATH", "VX_DATAPATH", "VX_PID", "VX_RESMODE",
                                            "VX_EXTENABLED", "VX_CMETHODS", "VX_WSAVSTLOADED", "VX_CONFIGFILE", "VX_LOCALE",
                                            "VX_COMPDATA"};
    // Each name has to be found no earlier than the one before it, so two swapped statements fail
    // here even though both are present.
    size_t last = 0;
    for (const auto &name : order) {
        const size_t at = script.find("var " + name + "=");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GE(at, last) << name;
        last = at;
    }
    EXPECT_EQ(statement(script, "VX_PID"), "var VX_PID=" + std::to_string(getpid()) + ";");
    EXPECT_EQ(statement(script, "VX_CONFIGFILE"), "var VX_CONFIGFILE='/vexbloom.config.json';");
    EXPECT_EQ(statement(script, "VX_COMPDATA"), "var VX_COMPDATA='';");
    EXPECT_EQ(script.substr(script.size() - std::string("var VX_COMPDATA='';").size()), "var VX_COMPDATA='';");
}

// The application's own globals follow the built-in ones, each as JSON text handed to JSON.parse.
// A key that cannot be part of a variable name, such as one with a space, is skipped. The port is
// written as 0 when none is configured.
TEST(Globals, VersionPortFallbackAndApplicationGlobals) {
    ASSERT_TRUE(startWith({{"version", "1.2.3"},
                           {"globalVariables", {{"A", true}, {"B", {{"k", "it's \\ \"q\"\n"}}}, {"bad key", 1}}}}));
    const std::string script = settings::getGlobalVars();
    EXPECT_NE(script.find("var VX_APPVERSION='1.2.3';var VX_PORT=0;"), std::string::npos) << script;
    // Escaping happens twice, first for JSON and then for the single-quoted script string. The
    // single backslash in the value becomes two in JSON and four in the script, which this literal
    // has to spell as eight. The apostrophe needs no JSON escape and gains one backslash in the
    // second step.
    const std::string tail = "var VX_A=JSON.parse('true');var VX_B=JSON.parse('{\"k\":\"it\\'s \\\\\\\\ \\\\\"q\\\\\"\\\\n\"}');";
    EXPECT_EQ(script.substr(script.size() - tail.size()), tail) << script;
    EXPECT_EQ(script.find("bad key"), std::string::npos);

    // An array has no names to use, so its indexes serve instead: VX_0 and VX_1. A null element
    // still gets its variable.
    ASSERT_TRUE(startWith({{"globalVariables", json::array({"x", nullptr})}}));
    const std::string fromArray = settings::getGlobalVars();
    EXPECT_NE(fromArray.find("var VX_0=JSON.parse('\"x\"');var VX_1=JSON.parse('null');"), std::string::npos) << fromArray;
}

// A quote, a backslash or a line break in a path would end or corrupt the script string around it.
// The directory name carries a quote, a backslash and the UTF-8 bytes of U+2028 and U+2029, which
// JavaScript can treat as line ends; the extra argument carries a carriage return.
TEST(Globals, QuotesBackslashesAndLineSeparatorsAreEscaped) {
    AppDir app("it's a \\dir\xE2\x80\xA8x\xE2\x80\xA9");
    app.write("/vexbloom.config.json", "{}");
    ASSERT_TRUE(start(app, {"--line=a\rb"}));
    const std::string script = settings::getGlobalVars();
    EXPECT_NE(script.find("it\\'s a \\\\dir\\u2028x\\u2029"), std::string::npos) << statement(script, "VX_PATH");
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find('\r'), std::string::npos);
    EXPECT_EQ(script.find('\n'), std::string::npos);
}

// Without a tokenSecurity setting, the first script generated after authbasic::init holds the
// token and the next holds an empty string. Reading it through getTokenInternal beforehand does
// not use it up. With none, both scripts carry the token. Because generating a script changes this
// state, an additional getGlobalVars call before the first check would make it fail.
TEST(Globals, TokenIsHandedOutOnce) {
    ASSERT_TRUE(startWith(json::object()));
    authbasic::init();
    const std::string token = authbasic::getTokenInternal();
    const std::string first = settings::getGlobalVars();
    const std::string second = settings::getGlobalVars();
    EXPECT_EQ(statement(first, "VX_TOKEN"), "var VX_TOKEN='" + token + "';");
    EXPECT_EQ(statement(second, "VX_TOKEN"), "var VX_TOKEN='';");

    ASSERT_TRUE(startWith({{"tokenSecurity", "none"}}));
    authbasic::init();
    EXPECT_EQ(statement(settings::getGlobalVars(), "VX_TOKEN"), "var VX_TOKEN='" + authbasic::getTokenInternal() + "';");
    EXPECT_EQ(statement(settings::getGlobalVars(), "VX_TOKEN"), "var VX_TOKEN='" + authbasic::getTokenInternal() + "';");
}

// Suggestions ignore case and tolerate small slips such as swapped letters, a missing letter or a
// few extra ones, while a name with no near match gets a plain warning. Known names depend on
// where they appear: width is accepted under window but reported under cloud.
TEST(KnownOptions, UnknownKeysAreNamedWithTheClosestKnownOne) {
    struct Case {
        json config;
        std::vector<std::string> warnings;
    };
    // In a braced JSON value, a list made up of pairs that begin with a string becomes an object
    // and other lists become arrays. Empty arrays are therefore written with json::array(), since
    // empty braces would not produce one.
    const std::vector<Case> cases = {
        {{{"nativeAllowlist", json::array()}}, {"nativeAllowlist is not an option; did you mean nativeAllowList?"}},
        {{{"tokenSecurty", "none"}}, {"tokenSecurty is not an option; did you mean tokenSecurity?"}},
        {{{"prot", 1}}, {"prot is not an option; did you mean port?"}},
        {{{"ENABLESERVER", true}}, {"ENABLESERVER is not an option; did you mean enableServer?"}},
        {{{"nativeAllowedList", json::array()}}, {"nativeAllowedList is not an option; did you mean nativeAllowList?"}},
        // Nothing close: no guess.
        {{{"colour", "red"}}, {"colour is not an option"}},
        {{{"z", 1}}, {"z is not an option"}},
        // Window options belong in the window-mode object; at the top level nothing reads them.
        {{{"title", "t"}}, {"title is not an option"}},
        {{{"modes", {{"windows", json::object()}}}}, {"modes.windows is not a mode; did you mean window?"}},
        {{{"modes", {{"window", {{"widht", 800}, {"title", "t"}, {"port", 1}}}}}},
         {"modes.window.widht is not an option; did you mean width?"}},
        {{{"modes", {{"cloud", {{"allowedHost", json::array()}, {"width", 1}}}}}},
         {"modes.cloud.allowedHost is not an option; did you mean allowedHosts?", "modes.cloud.width is not an option"}},
        {{{"modes", {{"chrome", {{"browserBinaryLinux", "b"}, {"arg", "x"}}}}}},
         {"modes.chrome.arg is not an option; did you mean args?"}},
        {{{"logging", {{"enable", true}}}}, {"logging.enable is not an option; did you mean enabled?"}},
        {{{"modes", {{"browser", {{"logging", {{"writeToLogfile", false}}}}}}}},
         {"modes.browser.logging.writeToLogfile is not an option; did you mean writeToLogFile?"}},
        // Objects whose members are the app's own are not checked.
        {{{"globalVariables", {{"anything", 1}}}, {"serverHeaders", {{"X-A", "b"}}}, {"cli", {{"binaryName", "x"}}}},
         {}},
        {{{"modes", "not an object"}, {"logging", false}}, {}},
        {{{"$schema", "./vexbloom.config.schema.json"}}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(settings::unknownOptionWarnings(c.config), c.warnings) << c.config.dump();
}

// Guards against false alarms: if a key listed here stops being known, its warning shows up in the
// failure. The same name can appear at several levels, as port, url and allowedHosts do, and has
// to be accepted at each.
TEST(KnownOptions, ShippedConfigurationsUseOnlyKnownKeys) {
    const json config = {
        {"applicationId", "a"}, {"version", "1"}, {"defaultMode", "window"}, {"tryFallbackModes", true},
        {"documentRoot", "/"}, {"url", "/"}, {"port", 0}, {"enableServer", true}, {"enableNativeAPI", true},
        {"tokenSecurity", "one-time"}, {"dataLocation", "app"}, {"storageLocation", "app"},
        {"nativeAllowList", json::array()}, {"nativeBlockList", json::array()}, {"commandAllowList", json::array()},
        {"filesystemScopes", json::object()}, {"exportAuthInfo", false}, {"enableExtensions", false},
        {"extensions", json::array()}, {"singlePageServe", false}, {"systemEnvs", json::object()},
        {"injectScript", "/s.js"}, {"allowedHosts", json::array()},
        {"logging", {{"enabled", true}, {"writeToLogFile", false}, {"format", "%msg"}}},
        {"cli", {{"clientLibrary", "/vexbloom.js"}, {"resourcesPath", "/"}}},
        {"modes",
         {{"window",
           {{"title", "t"}, {"width", 1}, {"height", 1}, {"minWidth", 1}, {"maxHeight", 1}, {"x", 0}, {"y", 0},
            {"center", true}, {"icon", "/i.png"}, {"enableInspector", false}, {"exitProcessOnClose", true},
            {"newWindowPolicy", "browser"}, {"webviewArgs", ""}, {"useLogicalPixels", true}, {"maximizable", true},
            {"injectGlobals", true}, {"injectClientLibrary", true}, {"useSavedState", false}}},
          {"chrome", {{"width", 1}, {"height", 1}, {"args", ""}, {"browserBinary", "b"}}},
          {"cloud", {{"port", 1}, {"allowedHosts", json::array({"example.com"})}}},
          {"browser", {{"url", "/"}}}}},
    };
    EXPECT_EQ(settings::unknownOptionWarnings(config), std::vector<std::string>{});
}

// The warning appears when the native API is switched on, at the top level or for the window mode,
// and neither list is present. An empty list counts as present, and so does one given for the
// mode. A misspelled list does not count, so that case gets both warnings, with the unknown key
// first.
TEST(KnownOptions, NativeApiOpenToEveryMethodIsWarnedAbout) {
    const std::string open = "The native API is enabled with neither nativeAllowList nor nativeBlockList, so pages may "
                             "call every native method; list the methods the app uses in nativeAllowList";
    struct Case {
        json config;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {{{"enableNativeAPI", true}}, {open}},
        {{{"enableNativeAPI", true}, {"nativeAllowlist", json::array()}},
         {"nativeAllowlist is not an option; did you mean nativeAllowList?", open}},
        {{{"enableNativeAPI", true}, {"nativeAllowList", json::array()}}, {}},
        {{{"enableNativeAPI", true}, {"nativeBlockList", json::array({"os.*"})}}, {}},
        {{{"enableNativeAPI", true}, {"modes", {{"window", {{"nativeAllowList", json::array()}}}}}}, {}},
        {{{"modes", {{"window", {{"enableNativeAPI", true}}}}}}, {open}},
        {{{"enableNativeAPI", false}}, {}},
        {json::object(), {}},
    };
    for (const auto &c : cases) {
        // optionWarnings takes no configuration and reports on the loaded one, so each case needs
        // a full start, unlike the tests that call unknownOptionWarnings.
        ASSERT_TRUE(startWith(c.config));
        EXPECT_EQ(settings::optionWarnings(), c.warnings) << c.config.dump();
    }
}

// Existing command lines rely on these switches, so a changed path or type here breaks their
// users. Rows are looked up by name, which leaves the table free to be reordered or to gain
// entries.
TEST(OptionTable, EarlierSwitchesKeepTheirPathAndType) {
    const std::vector<settings::OptionRow> expected = {
        {"--mode", "/defaultMode", "string"},
        {"--try-fallback-modes", "/tryFallbackModes", "bool"},
        {"--url", "/url", "string"},
        {"--document-root", "/documentRoot", "string"},
        {"--port", "/port", "int"},
        {"--logging-enabled", "/logging/enabled", "bool"},
        {"--logging-write-to-log-file", "/logging/writeToLogFile", "bool"},
        {"--enable-server", "/enableServer", "bool"},
        {"--enable-native-api", "/enableNativeAPI", "bool"},
        {"--single-page-serve", "/singlePageServe", "bool"},
        {"--enable-extensions", "/enableExtensions", "bool"},
        {"--export-auth-info", "/exportAuthInfo", "bool"},
        {"--data-location", "/dataLocation", "string"},
        {"--storage-location", "/storageLocation", "string"},
        {"--window-title", "/modes/window/title", "string"},
        {"--window-width", "/modes/window/width", "int"},
        {"--window-height", "/modes/window/height", "int"},
        {"--window-min-width", "/modes/window/minWidth", "int"},
        {"--window-min-height", "/modes/window/minHeight", "int"},
        {"--window-max-width", "/modes/window/maxWidth", "int"},
        {"--window-max-height", "/modes/window/maxHeight", "int"},
        {"--window-x", "/modes/window/x", "int"},
        {"--window-y", "/modes/window/y", "int"},
        {"--window-full-screen", "/modes/window/fullScreen", "bool"},
        {"--window-always-on-top", "/modes/window/alwaysOnTop", "bool"},
        {"--window-enable-inspector", "/modes/window/enableInspector", "bool"},
        {"--window-open-inspector-on-startup", "/modes/window/openInspectorOnStartup", "bool"},
        {"--window-borderless", "/modes/window/borderless", "bool"},
        {"--window-maximize", "/modes/window/maximize", "bool"},
        {"--window-hidden", "/modes/window/hidden", "bool"},
        {"--window-resizable", "/modes/window/resizable", "bool"},
        {"--window-maximizable", "/modes/window/maximizable", "bool"},
        {"--window-center", "/modes/window/center", "bool"},
        {"--window-transparent", "/modes/window/transparent", "bool"},
        {"--window-skip-taskbar", "/modes/window/skipTaskbar", "bool"},
        {"--window-exit-process-on-close", "/modes/window/exitProcessOnClose", "bool"},
        {"--window-use-saved-state", "/modes/window/useSavedState", "bool"},
        {"--window-icon", "/modes/window/icon", "string"},
        {"--window-extend-user-agent-with", "/modes/window/extendUserAgentWith", "string"},
        {"--window-inject-globals", "/modes/window/injectGlobals", "bool"},
        {"--window-inject-client-library", "/modes/window/injectClientLibrary", "bool"},
        {"--window-inject-script", "/modes/window/injectScript", "string"},
        {"--chrome-width", "/modes/chrome/width", "int"},
        {"--chrome-height", "/modes/chrome/height", "int"},
        {"--chrome-args", "/modes/chrome/args", "string"},
        {"--chrome-browser-binary", "/modes/chrome/browserBinary", "string"},
    };
    const auto &table = settings::optionTable();
    for (const auto &want : expected) {
        const auto row = std::find_if(table.begin(), table.end(), [&](const auto &r) { return r.option == want.option; });
        // This has to stop the test, because the lines below dereference the row and the end
        // iterator must not be dereferenced.
        ASSERT_NE(row, table.end()) << want.option;
        EXPECT_EQ(row->path, want.path) << want.option;
        EXPECT_EQ(row->type, want.type) << want.option;
    }
}

// A switch name comes from its path: a leading /modes is dropped, slashes become dashes, and a
// capital becomes a dash and its lower-case letter. So /modes/browser/logging/enabled gives
// --browser-logging-enabled. The exceptions checked are --app-version for /version and the absence
// of --default-mode, since /defaultMode is set by --mode.
TEST(OptionTable, EveryOptionHasOneSwitchNamedAfterItsPath) {
    const auto &table = settings::optionTable();
    std::set<std::string> switches;
    std::set<std::string> paths;
    for (const auto &row : table) {
        // insert reports false for a value that is already in the set, so a repeated switch or
        // path is named at the row that repeats it.
        EXPECT_TRUE(switches.insert(row.option).second) << row.option;
        EXPECT_TRUE(paths.insert(row.path).second) << row.path;
        EXPECT_NE(row.schema, nullptr) << row.option;
    }
    struct Case {
        std::string option, path, type;
        // True for a top-level option that can also be set inside a mode. It is false for
        // application-wide options such as the version, and for switches whose path already names
        // a mode.
        bool modeCapable;
    };
    const std::vector<Case> cases = {
        {"--app-version", "/version", "string", false},
        {"--application-id", "/applicationId", "string", false},
        {"--native-allow-list", "/nativeAllowList", "array", true},
        {"--global-variables", "/globalVariables", "object", true},
        {"--logging-format", "/logging/format", "string", true},
        {"--send-queue-limit", "/sendQueueLimit", "int", true},
        {"--cli-client-library", "/cli/clientLibrary", "string", false},
        {"--window-port", "/modes/window/port", "int", false},
        {"--cloud-allowed-hosts", "/modes/cloud/allowedHosts", "array", false},
        {"--browser-logging-enabled", "/modes/browser/logging/enabled", "bool", false},
        {"--window-new-window-policy", "/modes/window/newWindowPolicy", "string", false},
        {"--window-use-logical-pixels", "/modes/window/useLogicalPixels", "bool", false},
        {"--chrome-browser-binary-linux", "/modes/chrome/browserBinaryLinux", "string", false},
    };
    for (const auto &c : cases) {
        const auto row = std::find_if(table.begin(), table.end(), [&](const auto &r) { return r.option == c.option; });
        ASSERT_NE(row, table.end()) << c.option;
        EXPECT_EQ(row->path, c.path) << c.option;
        EXPECT_EQ(row->type, c.type) << c.option;
        EXPECT_EQ(row->modeCapable, c.modeCapable) << c.option;
    }
    // Neither the schema's own key nor the modes object is an option; --version stays the front door's.
    for (const char *absent : {"--schema", "--modes", "--version", "--default-mode"}) EXPECT_EQ(switches.count(absent), 0u) << absent;
}

// Switches for arrays and objects take JSON text, while string switches keep theirs unparsed, so
// %msg needs no quotes. An option that modes can also set is written to the modes as well. The
// os.* entry in the file shows that the chrome list is replaced and not merged.
TEST(Overrides, ArraysAndObjectsTakeJson) {
    struct Case {
        std::vector<std::string> args;
        std::string pointer;
        json expected;
    };
    const std::vector<Case> cases = {
        {{R"(--native-allow-list=["app.*","os.open"])"}, "/nativeAllowList", {"app.*", "os.open"}},
        {{R"(--native-allow-list=["app.*"])"}, "/modes/chrome/nativeAllowList", {"app.*"}},
        {{R"(--global-variables={"a":1,"b":{"c":[true]}})"}, "/globalVariables", {{"a", 1}, {"b", {{"c", {true}}}}}},
        {{R"(--cloud-allowed-hosts=[])"}, "/modes/cloud/allowedHosts", json::array()},
        {{R"(--filesystem-scopes={"/tmp": "read"})"}, "/modes/window/filesystemScopes", {{"/tmp", "read"}}},
        {{"--logging-format=%msg"}, "/modes/browser/logging/format", "%msg"},
        {{"--window-webview-args=--x"}, "/modes/window/webviewArgs", "--x"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(startWith({{"modes", {{"chrome", {{"nativeAllowList", {"os.*"}}}}}}}, c.args));
        EXPECT_EQ(settings::getConfig().at(json::json_pointer(c.pointer)), c.expected) << c.args.front();
    }
}

// The value must parse as JSON and have the option's own type, so plain text, broken JSON, null, a
// missing value, or an object where an array is wanted are all refused. A refused value must also
// leave no copy in the mode objects, where it would hide the one from the file.
TEST(Overrides, ValuesNotOfTheOptionTypeKeepTheFileValue) {
    const json file = {{"nativeAllowList", {"app.*"}}, {"serverHeaders", {{"X-A", "b"}}}};
    for (const std::string bad : {"--native-allow-list=app.*", R"(--native-allow-list={"a":1})", "--native-allow-list=[",
                                   "--native-allow-list", R"(--server-headers=["X-A"])", "--server-headers=null"}) {
        ASSERT_TRUE(startWith(file, {bad, "--window-height=480"}));
        // Indexing a const JSON object requires the key to exist. The height switch creates modes
        // and window, which is what makes the lookups below valid even though the file has
        // neither.
        const json config = settings::getConfig();
        EXPECT_EQ(config["nativeAllowList"], json({"app.*"})) << bad;
        EXPECT_EQ(config["serverHeaders"], json({{"X-A", "b"}})) << bad;
        EXPECT_FALSE(config["modes"]["window"].contains("nativeAllowList")) << bad;
        EXPECT_EQ(config["modes"]["window"]["height"], 480) << bad;
    }
}

// The window values from the file would win over top-level ones, so both switches must overwrite
// them inside the mode. The changed data path shows that code built on the lookup sees the
// override too.
TEST(Overrides, EveryPerModeOptionOnTheCommandLineBeatsTheModeValue) {
    ASSERT_TRUE(startWith({{"modes", {{"window", {{"dataLocation", "app"}, {"tokenSecurity", "none"}}}}}},
                          {"--data-location=system", "--token-security=one-time"}));
    EXPECT_EQ(settings::getOptionForCurrentMode("dataLocation"), "system");
    EXPECT_EQ(settings::getOptionForCurrentMode("tokenSecurity"), "one-time");
    EXPECT_NE(settings::getAppDataPath(), settings::getAppPath());
    // A per-mode switch writes its own mode only.
    ASSERT_TRUE(startWith({{"port", 1}}, {"--browser-port=2"}));
    EXPECT_EQ(settings::getOptionForCurrentMode("port"), 1);
    EXPECT_EQ(settings::getConfig()["modes"], json({{"browser", {{"port", 2}}}}));
}

// A warning names the place by JSON pointer, then what was expected and what was found. The type
// is checked before the permitted values: 3 as defaultMode is reported as not a string, while
// kiosk is reported with the list of names. In a pointer, a slash inside a key is written ~1 and a
// tilde ~0, so the key /a/b~ appears as ~1a~1b~0.
TEST(TypeWarnings, NamePathExpectedTypeAndValue) {
    struct Case {
        json config;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {{{"port", "80"}}, {"Option /port should be an integer, not a string"}},
        {{{"modes", {{"window", {{"width", "wide"}}}}}}, {"Option /modes/window/width should be an integer, not a string"}},
        {{{"modes", {{"window", {{"height", 600.5}}}}}}, {"Option /modes/window/height should be an integer, not a number"}},
        {{{"enableServer", 1}}, {"Option /enableServer should be a boolean, not an integer"}},
        {{{"nativeAllowList", "os.*"}}, {"Option /nativeAllowList should be an array, not a string"}},
        {{{"nativeAllowList", {"os.*", false}}}, {"Option /nativeAllowList/1 should be a string, not a boolean"}},
        {{{"globalVariables", "x"}}, {"Option /globalVariables should be an object, not a string"}},
        {{{"defaultMode", "kiosk"}}, {R"(Option /defaultMode should be one of "window", "browser", "cloud", "chrome", not "kiosk")"}},
        {{{"defaultMode", 3}}, {"Option /defaultMode should be a string, not an integer"}},
        {{{"port", -1}}, {"Option /port should be at least 0, not -1"}},
        {{{"port", 70000}}, {"Option /port should be at most 65535, not 70000"}},
        {{{"systemEnvs", {{"A", 1}}}}, {"Option /systemEnvs/A should be a string, not an integer"}},
        {{{"filesystemScopes", {{"/a/b~", "all"}}}},
         {R"(Option /filesystemScopes/~1a~1b~0 should be one of "read", "write", "read-write", not "all")"}},
        {{{"logging", {{"enabled", "yes"}}}}, {"Option /logging/enabled should be a boolean, not a string"}},
        {{{"extensions", json::array({{{"id", "a"}, {"command", 1}}})}}, {"Option /extensions/0/command should be a string, not an integer"}},
        {{{"modes", {{"chrome", {{"args", {"--a"}}}}}}}, {"Option /modes/chrome/args should be a string, not an array"}},
        {{{"modes", "all"}}, {"Option /modes should be an object, not a string"}},
        {json::array(), {"Option / should be an object, not an array"}},
        // Null counts as absent; unknown keys are the other check's; the app's own objects hold anything.
        {{{"port", nullptr}, {"modes", {{"window", {{"width", nullptr}}}}}}, {}},
        {{{"prot", "x"}, {"modes", {{"windows", {{"width", "x"}}}}}}, {}},
        {{{"globalVariables", {{"a", {1, "b"}}}}, {"cli", {{"binaryName", 5}}}}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(settings::typeWarnings(c.config), c.warnings) << c.config.dump();
}

// Warnings describe the document as it was loaded. setPort replaces the faulty string with an
// integer, yet the warning stays, because it is not worked out again from the current values. The
// next load replaces the list, so nothing carries over from the previous document.
TEST(TypeWarnings, AreTakenWhenTheDocumentIsLoaded) {
    ASSERT_TRUE(startWith({{"port", "80"}, {"enableNativeAPI", false}}));
    settings::setPort(1234);
    EXPECT_EQ(settings::optionWarnings(), std::vector<std::string>{"Option /port should be an integer, not a string"});
    ASSERT_TRUE(startWith(json::object()));
    EXPECT_EQ(settings::optionWarnings(), std::vector<std::string>{});
}

// The arguments are scanned in order and the first help or version switch decides the answer, so
// --version followed by -h prints the version. Other switches in front do not prevent a match. The
// result is empty when there is nothing to answer.
TEST(FrontDoor, HelpAndVersionAnswerBeforeAnythingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string startsWith;
    };
    const std::string version = settings::versionText();
    // regex_match has to cover the whole text, so this also fixes the final newline and rules out
    // anything after the three numbers.
    EXPECT_TRUE(std::regex_match(version, std::regex("vexbloom [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version;
    const std::vector<Case> cases = {
        {{"--help"}, "Usage: vexbloom "},
        {{"-h"}, "Usage: vexbloom "},
        {{"--version"}, version},
        {{"--path=/x", "--load-dir-res", "--help"}, "Usage: vexbloom "},
        {{"--version", "-h"}, version},
    };
    for (const auto &c : cases) {
        const auto text = settings::frontDoorText(c.args);
        ASSERT_TRUE(text) << c.args.front();
        EXPECT_EQ(text->rfind(c.startsWith, 0), 0u) << c.args.front();
    }
    // Only exact spellings count: a value after the switch, an added letter or missing dashes give
    // no answer. The first element spells out its type because the brace lists after it have none
    // of their own. The message checks for an empty list before calling front().
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--help=1"}, {"--versions"}, {"help"}, {"--app-version=1"}}) {
        EXPECT_FALSE(settings::frontDoorText(args)) << (args.empty() ? "" : args.front());
    }
}
