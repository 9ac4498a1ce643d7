/*
 * Holds the one pointer through which callers reach the server; it starts at a do-nothing
 * implementation, so server() has an object to return even before attach swaps in the real one.
 */
#include "api/hub/hub.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace hub {

namespace {

// No server: nothing is connected, nothing is sent, nothing is mounted.
class Detached final : public Server {
public:
    bool isRunning() const override { return false; }
    void stop() override {}
    void broadcast(const nlohmann::json &) override {}
    void broadcastToApps(const nlohmann::json &) override {}
    void broadcastToExtensions(const nlohmann::json &) override {}
    bool sendToExtension(const std::string &, const nlohmann::json &) override { return false; }
    std::vector<std::string> connectedExtensions() const override { return {}; }
    // With no reply to wait for, the work runs at once on the calling thread.
    void afterReply(std::function<void()> work) override { work(); }
    int mount(std::string &, std::string &) override { return errors::VE_RT_NATRTER; }
    bool unmount(std::string &) override { return false; }
    std::map<std::string, std::string> mounts() const override { return {}; }
    std::vector<std::string> methodNames() const override { return {}; }
    std::string pageGlobals() const override { return ""; }
};

Detached detached;
std::atomic<Server *> attached{&detached};

} // namespace

// The release store pairs with the acquire load in server(): a thread that sees the new pointer
// also sees the finished object.
void attach(Server &server) { attached.store(&server, std::memory_order_release); }

Server &server() { return *attached.load(std::memory_order_acquire); }

} // namespace hub
