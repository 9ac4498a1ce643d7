#pragma once
// The one HTTP + WebSocket endpoint. Senders are safe to call from any thread: each send is handed
// to the server loop, and a connection whose peer leaves too much unread is closed.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace appserver {

// Makes this server the one the API areas reach (api/hub); call once at start-up.
void attachToApi();
// Binds the port; returns the navigation URL. Throws std::exception when binding fails.
std::string init();
void startAsync();
void stop();
bool isInitialized();
std::string getDocumentRoot();
std::vector<std::string> getConnectedExtensions();

void broadcast(const nlohmann::json &message);
void broadcastToAllApps(const nlohmann::json &message);
void broadcastToAllExtensions(const nlohmann::json &message);
bool sendToExtension(const std::string &extensionId, const nlohmann::json &message);
// Queues work on the server loop to run after the reply of the call being handled. A call on the
// loop sends its reply before its handler returns; a blocking call on a worker has the work
// queued right after its reply.
void afterReply(std::function<void()> work);

} // namespace appserver
