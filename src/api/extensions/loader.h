#pragma once
// Which extensions may connect, and the processes started for them.

#include <string>
#include <vector>

namespace extensions {

void init();
void loadOne(const std::string &id);
bool isLoaded(const std::string &id);
std::vector<std::string> getLoaded();
bool isInitialized();
void exitProcesses();

} // namespace extensions
