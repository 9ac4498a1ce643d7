#include "server/appserver.h"

#include <nlohmann/json.hpp>

#include "api/hub/hub.h"
#include "server/globals.h"
#include "server/router.h"

namespace appserver {

namespace {

// The server as the API areas see it: connections, mounts, the method table, the globals.
class Link final : public hub::Server {
public:
    bool isRunning() const override { return isInitialized(); }
    void stop() override { appserver::stop(); }
    void broadcast(const nlohmann::json &message) override { appserver::broadcast(message); }
    void broadcastToApps(const nlohmann::json &message) override { broadcastToAllApps(message); }
    void broadcastToExtensions(const nlohmann::json &message) override { broadcastToAllExtensions(message); }
    bool sendToExtension(const std::string &extensionId, const nlohmann::json &message) override {
        return appserver::sendToExtension(extensionId, message);
    }
    std::vector<std::string> connectedExtensions() const override { return getConnectedExtensions(); }
    void afterReply(std::function<void()> work) override { appserver::afterReply(std::move(work)); }
    int mount(std::string &path, std::string &target) override { return router::mountPath(path, target); }
    bool unmount(std::string &path) override { return router::unmountPath(path); }
    std::map<std::string, std::string> mounts() const override { return router::getMounts(); }
    std::vector<std::string> methodNames() const override { return router::getMethodNames(); }
    std::string pageGlobals() const override { return settings::getGlobalVars(); }
};

} // namespace

void attachToApi() {
    static Link link;
    hub::attach(link);
}

} // namespace appserver
