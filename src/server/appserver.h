#pragma once
// The one HTTP + WebSocket endpoint. Senders are safe to call from any thread.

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

} // namespace appserver
