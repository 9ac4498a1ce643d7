#include "auth/authbasic.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/descriptors.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "settings/settings.h"

namespace authbasic {

namespace {

enum class TokenSecurity { OneTime, None };

std::string token;
std::string connectToken;
TokenSecurity tokenSecurity = TokenSecurity::OneTime;
std::atomic<bool> tokenSent{false};

// Compares without stopping at the first differing character, so timing says nothing about the token.
bool equalsSecret(const std::string &presented, const std::string &secret) {
    // An empty secret matches nothing, so an empty value cannot pass before init(); equal lengths
    // also keep the loop's index inside presented.
    if (secret.empty() || presented.size() != secret.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i) difference |= presented[i] ^ secret[i];
    return difference == 0;
}

// The file holds the access token in clear text: owner-only from the moment it exists.
bool writeOwnerOnly(const std::string &path, const std::string &content) {
    base::UniqueFd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!file) return false;
    const bool ok = ::fchmod(file.get(), 0600) == 0 && base::writeAll(file.get(), content);
    return file.close() && ok;
}

nlohmann::json makeAuthInfoPayload() {
    nlohmann::json payload = {{"vxConnectToken", connectToken}, {"vxToken", token}};
    const nlohmann::json port = settings::getOptionForCurrentMode("port");
    if (port.is_number_integer()) payload["vxPort"] = port;
    return payload;
}

} // namespace

void init() {
    token = helpers::generateToken();
    const auto parts = helpers::splitTwo(token, '.');
    // The generated token has its dot after 47 characters, which leaves the 49 behind it as the
    // connect token.
    connectToken = parts.size() == 2 ? parts[1] : "";
    tokenSent = false;
    const nlohmann::json security = settings::getOptionForCurrentMode("tokenSecurity");
    // Any name but "one-time" turns one-time hand-out off; a value that is not a string keeps the safe default.
    tokenSecurity = security.is_string() && security != "one-time" ? TokenSecurity::None : TokenSecurity::OneTime;
}

std::string getToken() {
    // The atomic exchange lets just one of several simultaneous callers see false and count as the
    // first.
    const bool alreadySent = tokenSent.exchange(true);
    if (alreadySent && tokenSecurity == TokenSecurity::OneTime) return "";
    return token;
}

std::string getTokenInternal() { return token; }
std::string getConnectTokenInternal() { return connectToken; }
bool verifyToken(const std::string &presented) { return equalsSecret(presented, token); }
bool verifyConnectToken(const std::string &presented) { return equalsSecret(presented, connectToken); }
bool handsOutTokenEveryTime() { return tokenSecurity == TokenSecurity::None; }

void exportAuthInfo() {
    const std::string directory = settings::joinAppDataPath("/.tmp");
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        debug::log(debug::LogType::Error, "Failed to create " + directory);
        return;
    }
    const std::string path = settings::joinAppDataPath("/.tmp/auth_info.json");
    if (!writeOwnerOnly(path, helpers::jsonToString(makeAuthInfoPayload()))) {
        debug::log(debug::LogType::Error, "Failed to write " + path);
        return;
    }
    debug::log(debug::LogType::Info, "Auth info was exported to " + path);
}

} // namespace authbasic
