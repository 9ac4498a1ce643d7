#pragma once
// The API areas' one door to the server: sending to connections, the connection and mount
// tables, the method names and the page globals. The server attaches itself at start-up; until
// then, and in programs without a server such as the unit tests, a quiet stand-in answers.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hub {

class Server {
public:
    virtual ~Server() = default;

    // True once the server listens.
    virtual bool isRunning() const = 0;
    virtual void stop() = 0;

    // Senders may be called from any thread.
    virtual void broadcast(const nlohmann::json &message) = 0;
    virtual void broadcastToApps(const nlohmann::json &message) = 0;
    virtual void broadcastToExtensions(const nlohmann::json &message) = 0;
    // False when no extension of that id is connected.
    virtual bool sendToExtension(const std::string &extensionId, const nlohmann::json &message) = 0;
    virtual std::vector<std::string> connectedExtensions() const = 0;
    // From a controller: runs work on the server thread once the reply to the call being
    // handled is queued for sending, so nothing the work sends can overtake that reply.
    virtual void afterReply(std::function<void()> work) = 0;

    // Serve a directory below the document root; a status code (VE_ST_OK on success). The path
    // and target are normalised in place, as they are stored.
    virtual int mount(std::string &path, std::string &target) = 0;
    virtual bool unmount(std::string &path) = 0;
    virtual std::map<std::string, std::string> mounts() const = 0;

    // Every native method's name, sorted.
    virtual std::vector<std::string> methodNames() const = 0;
    virtual std::string pageGlobals() const = 0;
};

// Called once, before the server thread starts; the server outlives every caller.
void attach(Server &server);
Server &server();

} // namespace hub
