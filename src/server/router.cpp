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
#include "base/helpers.h"
#include "server/frames.h"
#include "settings/settings.h"

namespace router {

namespace {

// Every native method, by name, and whether it may hold the server thread. Nothing is added at
// run time.
const std::map<std::string, MethodEntry> methodMap = {
    {"app.broadcast", {app::controllers::broadcast, Blocking::Never}},
    {"app.exit", {app::controllers::exit, Blocking::Never}},
    {"app.getConfig", {app::controllers::getConfig, Blocking::Never}},
    {"app.getAutostart", {app::controllers::getAutostart, Blocking::Never}},
    {"app.getProcessId", {app::controllers::getProcessId, Blocking::Never}},
    {"app.killProcess", {app::controllers::killProcess, Blocking::Never}},
    {"app.readProcessInput", {app::controllers::readProcessInput, Blocking::May}},
    {"app.setAutostart", {app::controllers::setAutostart, Blocking::Never}},
    {"app.writeProcessError", {app::controllers::writeProcessError, Blocking::Never}},
    {"app.writeProcessOutput", {app::controllers::writeProcessOutput, Blocking::Never}},
    {"clipboard.clear", {clipboard::controllers::clear, Blocking::Never}},
    {"clipboard.getFormat", {clipboard::controllers::getFormat, Blocking::May}},
    {"clipboard.readHTML", {clipboard::controllers::readHTML, Blocking::May}},
    {"clipboard.readImage", {clipboard::controllers::readImage, Blocking::May}},
    {"clipboard.readText", {clipboard::controllers::readText, Blocking::May}},
    {"clipboard.writeHTML", {clipboard::controllers::writeHTML, Blocking::Never}},
    {"clipboard.writeImage", {clipboard::controllers::writeImage, Blocking::Never}},
    {"clipboard.writeText", {clipboard::controllers::writeText, Blocking::Never}},
    {"computer.getArch", {computer::controllers::getArch, Blocking::Never}},
    {"computer.getCPUInfo", {computer::controllers::getCPUInfo, Blocking::Never}},
    {"computer.getDisks", {computer::controllers::getDisks, Blocking::Never}},
    {"computer.getDisplays", {computer::controllers::getDisplays, Blocking::Never}},
    {"computer.getGPUs", {computer::controllers::getGPUs, Blocking::Never}},
    {"computer.getHostname", {computer::controllers::getHostname, Blocking::Never}},
    {"computer.getKernelInfo", {computer::controllers::getKernelInfo, Blocking::Never}},
    {"computer.getMachineId", {computer::controllers::getMachineId, Blocking::Never}},
    {"computer.getMemoryInfo", {computer::controllers::getMemoryInfo, Blocking::Never}},
    {"computer.getMousePosition", {computer::controllers::getMousePosition, Blocking::Never}},
    {"computer.getNetworkInterfaces", {computer::controllers::getNetworkInterfaces, Blocking::Never}},
    {"computer.getOSInfo", {computer::controllers::getOSInfo, Blocking::Never}},
    {"computer.sendKey", {computer::controllers::sendKey, Blocking::Never}},
    {"computer.setMouseGrabbing", {computer::controllers::setMouseGrabbing, Blocking::Never}},
    {"computer.setMousePosition", {computer::controllers::setMousePosition, Blocking::Never}},
    {"custom.getMethods", {custom::controllers::getMethods, Blocking::Never}},
    {"debug.log", {debug::controllers::log, Blocking::Never}},
    {"events.broadcast", {events::controllers::broadcast, Blocking::Never}},
    {"extensions.broadcast", {extensions::controllers::broadcast, Blocking::Never}},
    {"extensions.dispatch", {extensions::controllers::dispatch, Blocking::Never}},
    {"extensions.getStats", {extensions::controllers::getStats, Blocking::Never}},
    {"filesystem.access", {fs::controllers::access, Blocking::Never}},
    {"filesystem.appendBinaryFile", {fs::controllers::appendBinaryFile, Blocking::Never}},
    {"filesystem.appendFile", {fs::controllers::appendFile, Blocking::Never}},
    {"filesystem.chmod", {fs::controllers::chmod, Blocking::Never}},
    {"filesystem.chown", {fs::controllers::chown, Blocking::Never}},
    {"filesystem.copy", {fs::controllers::copy, Blocking::Never}},
    {"filesystem.createDirectory", {fs::controllers::createDirectory, Blocking::Never}},
    {"filesystem.createWatcher", {fs::controllers::createWatcher, Blocking::Never}},
    {"filesystem.getAbsolutePath", {fs::controllers::getAbsolutePath, Blocking::Never}},
    {"filesystem.getJoinedPath", {fs::controllers::getJoinedPath, Blocking::Never}},
    {"filesystem.getNormalizedPath", {fs::controllers::getNormalizedPath, Blocking::Never}},
    {"filesystem.getOpenedFileInfo", {fs::controllers::getOpenedFileInfo, Blocking::Never}},
    {"filesystem.getOpenedFiles", {fs::controllers::getOpenedFiles, Blocking::Never}},
    {"filesystem.getPathParts", {fs::controllers::getPathParts, Blocking::Never}},
    {"filesystem.getPermissions", {fs::controllers::getPermissions, Blocking::Never}},
    {"filesystem.getRelativePath", {fs::controllers::getRelativePath, Blocking::Never}},
    {"filesystem.getStats", {fs::controllers::getStats, Blocking::Never}},
    {"filesystem.getUnnormalizedPath", {fs::controllers::getUnnormalizedPath, Blocking::Never}},
    {"filesystem.getWatchers", {fs::controllers::getWatchers, Blocking::Never}},
    {"filesystem.move", {fs::controllers::move, Blocking::Never}},
    {"filesystem.openFile", {fs::controllers::openFile, Blocking::Never}},
    {"filesystem.readBinaryFile", {fs::controllers::readBinaryFile, Blocking::Never}},
    {"filesystem.readDirectory", {fs::controllers::readDirectory, Blocking::Never}},
    {"filesystem.readFile", {fs::controllers::readFile, Blocking::Never}},
    {"filesystem.remove", {fs::controllers::remove, Blocking::Never}},
    {"filesystem.removeWatcher", {fs::controllers::removeWatcher, Blocking::Never}},
    {"filesystem.setPermissions", {fs::controllers::setPermissions, Blocking::Never}},
    {"filesystem.updateOpenedFile", {fs::controllers::updateOpenedFile, Blocking::Never}},
    {"filesystem.writeBinaryFile", {fs::controllers::writeBinaryFile, Blocking::Never}},
    {"filesystem.writeFile", {fs::controllers::writeFile, Blocking::Never}},
    {"net.request", {net::controllers::request, Blocking::May}},
    {"os.execCommand", {os::controllers::execCommand, Blocking::May}},
    {"os.getEnv", {os::controllers::getEnv, Blocking::Never}},
    {"os.getEnvs", {os::controllers::getEnvs, Blocking::Never}},
    {"os.getLocaleInfo", {os::controllers::getLocaleInfo, Blocking::Never}},
    {"os.getPath", {os::controllers::getPath, Blocking::Never}},
    {"os.getSpawnedProcesses", {os::controllers::getSpawnedProcesses, Blocking::Never}},
    {"os.open", {os::controllers::open, Blocking::Never}},
    {"os.setEnv", {os::controllers::setEnv, Blocking::Never}},
    {"os.setTray", {os::controllers::setTray, Blocking::Never}},
    {"os.showFolderDialog", {os::controllers::showFolderDialog, Blocking::May}},
    {"os.showMessageBox", {os::controllers::showMessageBox, Blocking::May}},
    {"os.showNotification", {os::controllers::showNotification, Blocking::May}},
    {"os.showOpenDialog", {os::controllers::showOpenDialog, Blocking::May}},
    {"os.showSaveDialog", {os::controllers::showSaveDialog, Blocking::May}},
    {"os.spawnProcess", {os::controllers::spawnProcess, Blocking::Never}},
    {"os.trashItem", {os::controllers::trashItem, Blocking::Never}},
    {"os.updateSpawnedProcess", {os::controllers::updateSpawnedProcess, Blocking::Never}},
    {"resources.extractDirectory", {res::controllers::extractDirectory, Blocking::Never}},
    {"resources.extractFile", {res::controllers::extractFile, Blocking::Never}},
    {"resources.getFiles", {res::controllers::getFiles, Blocking::Never}},
    {"resources.getStats", {res::controllers::getStats, Blocking::Never}},
    {"resources.readBinaryFile", {res::controllers::readBinaryFile, Blocking::Never}},
    {"resources.readFile", {res::controllers::readFile, Blocking::Never}},
    {"server.getMounts", {server::controllers::getMounts, Blocking::Never}},
    {"server.mount", {server::controllers::mount, Blocking::Never}},
    {"server.unmount", {server::controllers::unmount, Blocking::Never}},
    {"storage.clear", {storage::controllers::clear, Blocking::Never}},
    {"storage.getData", {storage::controllers::getData, Blocking::Never}},
    {"storage.getKeys", {storage::controllers::getKeys, Blocking::Never}},
    {"storage.removeData", {storage::controllers::removeData, Blocking::Never}},
    {"storage.setData", {storage::controllers::setData, Blocking::Never}},
    {"window.beginDrag", {window::controllers::beginDrag, Blocking::Never}},
    {"window.center", {window::controllers::center, Blocking::Never}},
    {"window.exitFullScreen", {window::controllers::exitFullScreen, Blocking::Never}},
    {"window.focus", {window::controllers::focus, Blocking::Never}},
    {"window.getPosition", {window::controllers::getPosition, Blocking::Never}},
    {"window.getSize", {window::controllers::getSize, Blocking::Never}},
    {"window.getTitle", {window::controllers::getTitle, Blocking::Never}},
    {"window.hide", {window::controllers::hide, Blocking::Never}},
    {"window.isFullScreen", {window::controllers::isFullScreen, Blocking::Never}},
    {"window.isMaximized", {window::controllers::isMaximized, Blocking::Never}},
    {"window.isMinimized", {window::controllers::isMinimized, Blocking::Never}},
    {"window.isVisible", {window::controllers::isVisible, Blocking::Never}},
    {"window.maximize", {window::controllers::maximize, Blocking::Never}},
    {"window.minimize", {window::controllers::minimize, Blocking::Never}},
    {"window.move", {window::controllers::move, Blocking::Never}},
    {"window.print", {window::controllers::print, Blocking::May}},
    {"window.setAlwaysOnTop", {window::controllers::setAlwaysOnTop, Blocking::Never}},
    {"window.setBadge", {window::controllers::setBadge, Blocking::Never}},
    {"window.setBorderless", {window::controllers::setBorderless, Blocking::Never}},
    {"window.setFullScreen", {window::controllers::setFullScreen, Blocking::Never}},
    {"window.setIcon", {window::controllers::setIcon, Blocking::Never}},
    {"window.setMainMenu", {window::controllers::setMainMenu, Blocking::Never}},
    {"window.setProgress", {window::controllers::setProgress, Blocking::Never}},
    {"window.setSize", {window::controllers::setSize, Blocking::Never}},
    {"window.setTitle", {window::controllers::setTitle, Blocking::Never}},
    {"window.show", {window::controllers::show, Blocking::Never}},
    {"window.snapshot", {window::controllers::snapshot, Blocking::Never}},
    {"window.unmaximize", {window::controllers::unmaximize, Blocking::Never}},
    {"window.unminimize", {window::controllers::unminimize, Blocking::Never}},
};

} // namespace

std::map<std::string, MethodEntry> getMethodMap() { return methodMap; }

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

} // namespace

std::optional<NativeMessage> parseNativeMessage(const std::string &payload) {
    std::optional<nlohmann::json> parsed = helpers::parseJson(payload, maxNestingDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    nlohmann::json &message = *parsed;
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
    auto binary = message.find("binary");
    request.binary = binary != message.end() && *binary == true;
    return request;
}

namespace {

// The dock's badge and progress go over the session bus, not to a window: every mode has them.
bool isWindowMethod(const std::string &method) {
    if (method == "window.setBadge" || method == "window.setProgress") return false;
    return method.compare(0, 6, "window") == 0;
}

// The error for a call that may not run, or nothing.
std::optional<nlohmann::json> refusal(const NativeMessage &request) {
    if (!authbasic::verifyToken(request.accessToken)) return errors::makeErrorOutput(errors::VE_RT_INVTOKN);
    if (!permission::hasAPIAccess()) return errors::makeErrorOutput(errors::VE_RT_APIPRME);
    if (!permission::hasMethodAccess(request.method)) return errors::makeErrorOutput(errors::VE_RT_NATPRME, request.method);
    if (methodMap.find(request.method) == methodMap.end()) {
        return errors::makeErrorOutput(errors::VE_RT_NATNTIM, request.method);
    }
    if (isWindowMethod(request.method) && settings::getMode() != settings::AppMode::Window) {
        return nlohmann::json{{"success", true},
                              {"message", "Discarded. " + request.method + " works within the window mode only"}};
    }
    return std::nullopt;
}

nlohmann::json call(const MethodEntry &entry, const nlohmann::json &data) {
    try {
        return entry.call(data);
    } catch (const nlohmann::json::exception &e) {
        return errors::makeRuntimeErrorOutput(detail::withoutJsonTag(e.what()));
    } catch (const std::exception &e) {
        return errors::makeRuntimeErrorOutput(e.what());
    }
}

} // namespace

namespace detail {

// nlohmann's messages start with a tag such as "[json.exception.type_error.302] " that means
// nothing to an app author.
std::string withoutJsonTag(const std::string &text) {
    if (text.rfind("[json.exception.", 0) != 0) return text;
    const size_t end = text.find("] ");
    return end == std::string::npos ? text : text.substr(end + 2);
}

} // namespace detail

std::optional<NativeMessage> refuseNativeMethod(const NativeMessage &request) {
    auto refused = refusal(request);
    if (!refused) return std::nullopt;
    return NativeMessage{request.id, request.method, "", std::move(*refused)};
}

PreparedCall prepareNativeMethod(NativeMessage request) {
    if (auto refused = refuseNativeMethod(request)) {
        return {Blocking::Never, [reply = std::move(*refused)] { return reply; }};
    }
    // The table is never changed, so the entry outlives any call.
    const MethodEntry &entry = methodMap.at(request.method);
    request.accessToken.clear();
    return {entry.blocking, [&entry, request = std::move(request)] {
                NativeMessage reply{request.id, request.method, "", call(entry, request.data), request.binary};
                if (!reply.binary) frames::encodeReplyBytes(reply.data);
                return reply;
            }};
}

} // namespace router
