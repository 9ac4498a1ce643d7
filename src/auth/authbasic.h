#pragma once
// Access token, connect token and the auth-info export.

#include <string>

namespace authbasic {

void init();
std::string getToken();
std::string getTokenInternal();
std::string getConnectTokenInternal();
bool verifyToken(const std::string &token);
bool verifyConnectToken(const std::string &token);
// True when every page that asks receives the token (tokenSecurity other than "one-time").
bool handsOutTokenEveryTime();
void exportAuthInfo();

} // namespace authbasic
