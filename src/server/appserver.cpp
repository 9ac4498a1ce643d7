#include "server/appserver.h"

#include <nlohmann/json.hpp>

namespace appserver {

std::string init() { return ""; }
void startAsync() {}
void stop() {}
bool isInitialized() { return false; }
std::string getDocumentRoot() { return ""; }
std::vector<std::string> getConnectedExtensions() { return {}; }
void broadcast(const nlohmann::json &) {}
void broadcastToAllApps(const nlohmann::json &) {}
void broadcastToAllExtensions(const nlohmann::json &) {}
bool sendToExtension(const std::string &, const nlohmann::json &) { return false; }

} // namespace appserver
