#include "extensions_loader.h"

#include <nlohmann/json.hpp>

namespace extensions {

void init() {}
void loadOne(const std::string &) {}
bool isLoaded(const std::string &) { return false; }
std::vector<std::string> getLoaded() { return {}; }
bool isInitialized() { return false; }
void exitProcesses() {}
nlohmann::json __buildExtensionProcessInput(const std::string &) { return nlohmann::json::object(); }

} // namespace extensions
