#include "settings/paths.h"

#include <array>
#include <cctype>

#include "base/helpers.h"
#include "lib/platform_folders/platform_folders.h"
#include "settings/settings.h"

namespace fs {

namespace {

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

std::string applyPathConstants(const std::string &text) {
    static const std::array<const char *, 12> folders = {"data", "cache", "documents", "pictures", "music", "video",
                                                         "downloads", "saveGames1", "saveGames2", "temp", "home", "desktop"};
    std::string out = text;
    replaceAll(out, "${VX_PATH}", settings::getAppPath());
    for (const char *name : folders) {
        std::string upper = name;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string constant = "${VX_OS" + upper + "PATH}";
        if (out.find(constant) != std::string::npos) {
            replaceAll(out, constant, helpers::normalizePath(sago::getFolderByName(name)));
        }
    }
    return out;
}

} // namespace fs
