#include "server/router.h"

#include "api/app/app.h"
#include "api/clipboard/clipboard.h"
#include "api/computer/computer.h"
#include "api/custom/custom.h"
#include "api/debug/debug.h"
#include "api/events/events.h"
#include "api/extensions/extensions.h"
#include "api/fs/fs.h"
#include "api/net/net.h"
#include "api/os/os.h"
#include "api/res/res.h"
#include "api/server/server.h"
#include "api/storage/storage.h"
#include "api/window/window.h"
#include "auth/authbasic.h"
#include "auth/permission.h"
#include "base/errors.h"
#include "settings/settings.h"

namespace router {

namespace {

// Every native method, by name. Nothing is added at run time.
const std::map<std::string, NativeMethod> methodMap = {
    {"app.broadcast", app::controllers::broadcast},
    {"app.exit", app::controllers::exit},
    {"app.getConfig", app::controllers::getConfig},
    {"app.getProcessId", app::controllers::getProcessId},
    {"app.killProcess", app::controllers::killProcess},
    {"app.readProcessInput", app::controllers::readProcessInput},
    {"app.writeProcessError", app::controllers::writeProcessError},
    {"app.writeProcessOutput", app::controllers::writeProcessOutput},
    {"clipboard.clear", clipboard::controllers::clear},
    {"clipboard.getFormat", clipboard::controllers::getFormat},
    {"clipboard.readHTML", clipboard::controllers::readHTML},
    {"clipboard.readImage", clipboard::controllers::readImage},
    {"clipboard.readText", clipboard::controllers::readText},
    {"clipboard.writeHTML", clipboard::controllers::writeHTML},
    {"clipboard.writeImage", clipboard::controllers::writeImage},
    {"clipboard.writeText", clipboard::controllers::writeText},
    {"computer.getArch", computer::controllers::getArch},
    {"computer.getCPUInfo", computer::controllers::getCPUInfo},
    {"computer.getDisks", computer::controllers::getDisks},
    {"computer.getDisplays", computer::controllers::getDisplays},
    {"computer.getGPUs", computer::controllers::getGPUs},
    {"computer.getHostname", computer::controllers::getHostname},
    {"computer.getKernelInfo", computer::controllers::getKernelInfo},
    {"computer.getMachineId", computer::controllers::getMachineId},
    {"computer.getMemoryInfo", computer::controllers::getMemoryInfo},
    {"computer.getMousePosition", computer::controllers::getMousePosition},
    {"computer.getNetworkInterfaces", computer::controllers::getNetworkInterfaces},
    {"computer.getOSInfo", computer::controllers::getOSInfo},
    {"computer.sendKey", computer::controllers::sendKey},
    {"computer.setMouseGrabbing", computer::controllers::setMouseGrabbing},
    {"computer.setMousePosition", computer::controllers::setMousePosition},
    {"custom.getMethods", custom::controllers::getMethods},
    {"debug.log", debug::controllers::log},
    {"events.broadcast", events::controllers::broadcast},
    {"extensions.broadcast", extensions::controllers::broadcast},
    {"extensions.dispatch", extensions::controllers::dispatch},
    {"extensions.getStats", extensions::controllers::getStats},
    {"filesystem.access", fs::controllers::access},
    {"filesystem.appendBinaryFile", fs::controllers::appendBinaryFile},
    {"filesystem.appendFile", fs::controllers::appendFile},
    {"filesystem.chmod", fs::controllers::chmod},
    {"filesystem.chown", fs::controllers::chown},
    {"filesystem.copy", fs::controllers::copy},
    {"filesystem.createDirectory", fs::controllers::createDirectory},
    {"filesystem.createWatcher", fs::controllers::createWatcher},
    {"filesystem.getAbsolutePath", fs::controllers::getAbsolutePath},
    {"filesystem.getJoinedPath", fs::controllers::getJoinedPath},
    {"filesystem.getNormalizedPath", fs::controllers::getNormalizedPath},
    {"filesystem.getOpenedFileInfo", fs::controllers::getOpenedFileInfo},
    {"filesystem.getOpenedFiles", fs::controllers::getOpenedFiles},
    {"filesystem.getPathParts", fs::controllers::getPathParts},
    {"filesystem.getPermissions", fs::controllers::getPermissions},
    {"filesystem.getRelativePath", fs::controllers::getRelativePath},
    {"filesystem.getStats", fs::controllers::getStats},
    {"filesystem.getUnnormalizedPath", fs::controllers::getUnnormalizedPath},
    {"filesystem.getWatchers", fs::controllers::getWatchers},
    {"filesystem.move", fs::controllers::move},
    {"filesystem.openFile", fs::controllers::openFile},
    {"filesystem.readBinaryFile", fs::controllers::readBinaryFile},
    {"filesystem.readDirectory", fs::controllers::readDirectory},
    {"filesystem.readFile", fs::controllers::readFile},
    {"filesystem.remove", fs::controllers::remove},
    {"filesystem.removeWatcher", fs::controllers::removeWatcher},
    {"filesystem.setPermissions", fs::controllers::setPermissions},
    {"filesystem.updateOpenedFile", fs::controllers::updateOpenedFile},
    {"filesystem.writeBinaryFile", fs::controllers::writeBinaryFile},
    {"filesystem.writeFile", fs::controllers::writeFile},
    {"net.request", net::controllers::request},
    {"os.execCommand", os::controllers::execCommand},
    {"os.getEnv", os::controllers::getEnv},
    {"os.getEnvs", os::controllers::getEnvs},
    {"os.getLocaleInfo", os::controllers::getLocaleInfo},
    {"os.getPath", os::controllers::getPath},
    {"os.getSpawnedProcesses", os::controllers::getSpawnedProcesses},
    {"os.open", os::controllers::open},
    {"os.setEnv", os::controllers::setEnv},
    {"os.setTray", os::controllers::setTray},
    {"os.showFolderDialog", os::controllers::showFolderDialog},
    {"os.showMessageBox", os::controllers::showMessageBox},
    {"os.showNotification", os::controllers::showNotification},
    {"os.showOpenDialog", os::controllers::showOpenDialog},
    {"os.showSaveDialog", os::controllers::showSaveDialog},
    {"os.spawnProcess", os::controllers::spawnProcess},
    {"os.trashItem", os::controllers::trashItem},
    {"os.updateSpawnedProcess", os::controllers::updateSpawnedProcess},
    {"resources.extractDirectory", res::controllers::extractDirectory},
    {"resources.extractFile", res::controllers::extractFile},
    {"resources.getFiles", res::controllers::getFiles},
    {"resources.getStats", res::controllers::getStats},
    {"resources.readBinaryFile", res::controllers::readBinaryFile},
    {"resources.readFile", res::controllers::readFile},
    {"server.getMounts", server::controllers::getMounts},
    {"server.mount", server::controllers::mount},
    {"server.unmount", server::controllers::unmount},
    {"storage.clear", storage::controllers::clear},
    {"storage.getData", storage::controllers::getData},
    {"storage.getKeys", storage::controllers::getKeys},
    {"storage.removeData", storage::controllers::removeData},
    {"storage.setData", storage::controllers::setData},
    {"window.beginDrag", window::controllers::beginDrag},
    {"window.center", window::controllers::center},
    {"window.exitFullScreen", window::controllers::exitFullScreen},
    {"window.focus", window::controllers::focus},
    {"window.getPosition", window::controllers::getPosition},
    {"window.getSize", window::controllers::getSize},
    {"window.getTitle", window::controllers::getTitle},
    {"window.hide", window::controllers::hide},
    {"window.isFullScreen", window::controllers::isFullScreen},
    {"window.isMaximized", window::controllers::isMaximized},
    {"window.isMinimized", window::controllers::isMinimized},
    {"window.isVisible", window::controllers::isVisible},
    {"window.maximize", window::controllers::maximize},
    {"window.minimize", window::controllers::minimize},
    {"window.move", window::controllers::move},
    {"window.print", window::controllers::print},
    {"window.setAlwaysOnTop", window::controllers::setAlwaysOnTop},
    {"window.setBadge", window::controllers::setBadge},
    {"window.setBorderless", window::controllers::setBorderless},
    {"window.setFullScreen", window::controllers::setFullScreen},
    {"window.setIcon", window::controllers::setIcon},
    {"window.setMainMenu", window::controllers::setMainMenu},
    {"window.setSize", window::controllers::setSize},
    {"window.setTitle", window::controllers::setTitle},
    {"window.show", window::controllers::show},
    {"window.snapshot", window::controllers::snapshot},
    {"window.unmaximize", window::controllers::unmaximize},
    {"window.unminimize", window::controllers::unminimize},
};

} // namespace

std::map<std::string, NativeMethod> getMethodMap() { return methodMap; }

std::vector<std::string> getMethodNames() {
    std::vector<std::string> names;
    names.reserve(methodMap.size());
    for (const auto &entry : methodMap) names.push_back(entry.first);
    return names;
}

namespace {

// Copying and serialising JSON recurse once per level; a 32 MB message of brackets would
// overflow the server thread's stack long before any app needs such depth.
constexpr int maxNestingDepth = 1000;

bool __nestsDeeperThan(const std::string &text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<NativeMessage> parseNativeMessage(const std::string &payload) {
    if (__nestsDeeperThan(payload, maxNestingDepth)) return std::nullopt;
    nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    NativeMessage request;
    const auto readString = [&message](const char *name, std::string &out) {
        auto it = message.find(name);
        if (it == message.end() || !it->is_string()) return false;
        out = std::move(it->get_ref<std::string &>());
        return true;
    };
    if (!readString("id", request.id) || !readString("method", request.method) ||
        !readString("accessToken", request.accessToken)) {
        return std::nullopt;
    }
    auto data = message.find("data");
    if (data != message.end()) request.data = std::move(*data);
    return request;
}

namespace {

bool __isWindowMethod(const std::string &method) { return method.compare(0, 6, "window") == 0; }

nlohmann::json __run(const NativeMessage &request) {
    if (!authbasic::verifyToken(request.accessToken)) return errors::makeErrorOutput(errors::VE_RT_INVTOKN);
    if (!permission::hasAPIAccess()) return errors::makeErrorOutput(errors::VE_RT_APIPRME);
    if (!permission::hasMethodAccess(request.method)) return errors::makeErrorOutput(errors::VE_RT_NATPRME, request.method);
    auto it = methodMap.find(request.method);
    if (it == methodMap.end()) return errors::makeErrorOutput(errors::VE_RT_NATNTIM, request.method);
    try {
        if (__isWindowMethod(request.method) && settings::getMode() != settings::AppMode::Window) {
            return {{"success", true}, {"message", "Discarded. " + request.method + " works within the window mode only"}};
        }
        return it->second(request.data);
    } catch (const errors::BadMember &e) {
        return errors::makeRuntimeErrorOutput(e.what());
    } catch (const std::exception &) {
        return errors::makeErrorOutput(errors::VE_RT_NATRTER);
    }
}

} // namespace

NativeMessage executeNativeMethod(const NativeMessage &request) {
    return {request.id, request.method, "", __run(request)};
}

} // namespace router
