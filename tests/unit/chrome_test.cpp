/*
 * Checks which browser binary findChrome picks from the options, using files in a temporary
 * directory, and which one it falls back to. The expected fallback depends on the machine, so
 * systemBrowser works it out first.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "entry/chrome.h"

namespace {

namespace stdfs = std::filesystem;

// The first standard candidate present here, which every fallback must find.
std::string systemBrowser() {
    // The order counts: the first path present is the expected answer. With none present the
    // result is empty, and the fallback cases then expect an empty string.
    for (const char *path : {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/usr/bin/chromium",
                             "/usr/bin/chromium-browser", "/snap/bin/chromium"}) {
        if (stdfs::is_regular_file(path)) return path;
    }
    return "";
}

TEST(Chrome, FindsThePreferredBinaryOrFallsBack) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/vexbloom-chromebin-XXXXXX";
    const stdfs::path dir = mkdtemp(pattern);
    const std::string linux = (dir / "linux chrome").string();
    const std::string generic = (dir / "generic").string();
    // Files made this way have no execute permission; being a regular file is enough to be chosen.
    std::ofstream(linux) << "#!/bin/sh\n";
    std::ofstream(generic) << "#!/bin/sh\n";
    const std::string fallback = systemBrowser();
    using nlohmann::json;
    const std::pair<json, std::string> cases[] = {
        {{{"browserBinary", generic}}, generic},
        {{{"browserBinaryLinux", linux}, {"browserBinary", generic}}, linux},
        {{{"browserBinaryLinux", nullptr}, {"browserBinary", generic}}, generic},
        // Only the first present member is tried; when it fails the standard list follows.
        {{{"browserBinaryLinux", (dir / "missing").string()}, {"browserBinary", generic}}, fallback},
        {{{"browserBinary", dir.string()}}, fallback},
        {{{"browserBinary", 42}}, fallback},
        {json::object(), fallback},
        {json(), fallback},
    };
    for (const auto &[options, expected] : cases)
        EXPECT_EQ(chrome::detail::findChrome(options), expected) << options.dump();
    stdfs::remove_all(dir);
}

} // namespace
