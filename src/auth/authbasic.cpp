#include "auth/authbasic.h"

#include <nlohmann/json.hpp>

namespace authbasic {

void init() {}
std::string getToken() { return ""; }
std::string getTokenInternal() { return ""; }
std::string getConnectTokenInternal() { return ""; }
bool verifyToken(const std::string &) { return false; }
bool verifyConnectToken(const std::string &) { return false; }
void exportAuthInfo() {}
nlohmann::json __makeAuthInfoPayload() { return nlohmann::json::object(); }

} // namespace authbasic
