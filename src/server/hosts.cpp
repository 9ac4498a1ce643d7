/*
 * Decides whether a request's Host header names this server, and words the start-up warnings about
 * that setting. The header and the configured entries are both brought to one form, lower case
 * with IPv6 addresses in brackets, and then compared for equality. The public check reads
 * allowedHosts on each call and passes it to the detail version, which works on its arguments
 * alone.
 */
#include "server/hosts.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth/authbasic.h"
#include "base/helpers.h"
#include "server/appserver.h"
#include "settings/settings.h"

namespace appserver {

namespace {

// Names of this machine's loopback interface: no page of another site can be reached through them,
// and the runtime's own address, its log line and its extensions use them.
constexpr const char *loopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

// A listed IPv6 address may be written with or without its brackets.
std::string listedName(const std::string &entry) {
    const std::string name = helpers::toLowerAscii(entry);
    // A colon without a leading bracket is taken as IPv6: ::1 becomes [::1], the form hostName
    // returns.
    const bool bareIpv6 = !name.empty() && name.front() != '[' && name.find(':') != std::string::npos;
    return bareIpv6 ? "[" + name + "]" : name;
}

bool isLoopbackName(const std::string &name) {
    return std::find(std::begin(loopbackNames), std::end(loopbackNames), name) != std::end(loopbackNames);
}

// Empty strings are refused, so an empty Host header, whose name is also empty, cannot match an
// entry.
bool isHostEntry(const nlohmann::json &entry) {
    return entry.is_string() && !entry.get_ref<const std::string &>().empty();
}

bool isListed(const std::string &name, const nlohmann::json &allowedHosts) {
    if (!allowedHosts.is_array()) return false;
    return std::any_of(allowedHosts.begin(), allowedHosts.end(), [&name](const nlohmann::json &entry) {
        // The type test must come first: get throws when the entry is not a string.
        return isHostEntry(entry) && listedName(entry.get<std::string>()) == name;
    });
}

} // namespace

namespace detail {

std::string hostName(const std::string &hostHeader) {
    const std::string host = helpers::toLowerAscii(hostHeader);
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        // Cuts after the bracket, not at the first colon, which belongs to the address: [::1]:8080
        // gives [::1]. Without a closing bracket the whole text is kept.
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    // With no colon, find returns npos and substr keeps the whole name; LocalHost:8080 gives
    // localhost.
    return host.substr(0, host.find(':'));
}

bool isAllowedHost(const std::string &hostHeader, const nlohmann::json &allowedHosts) {
    // Only an absent option opens the server to every name. An empty array, or a value that is not
    // an array, leaves just the loopback names.
    if (allowedHosts.is_null()) return true;
    const std::string name = hostName(hostHeader);
    return isLoopbackName(name) || isListed(name, allowedHosts);
}

} // namespace detail

bool isAllowedHost(const std::string &hostHeader) {
    return detail::isAllowedHost(hostHeader, settings::getOptionForCurrentMode("allowedHosts"));
}

std::vector<std::string> hostWarnings() {
    // At most one warning is returned, from the first case that applies.
    if (settings::getMode() != settings::AppMode::Cloud || !isInitialized()) return {};
    const nlohmann::json allowedHosts = settings::getOptionForCurrentMode("allowedHosts");
    if (!allowedHosts.is_null() && !allowedHosts.is_array()) {
        return {"allowedHosts must be an array of host names or addresses; until it is, only 127.0.0.1, localhost "
                "and [::1] are served"};
    }
    if (allowedHosts.is_array() && !std::all_of(allowedHosts.begin(), allowedHosts.end(), isHostEntry)) {
        return {"allowedHosts holds entries that are not host names or addresses; they match no host"};
    }
    // Any array, even an empty one, ends this case, because names are then checked.
    if (allowedHosts.is_null() && authbasic::handsOutTokenEveryTime()) {
        return {"Cloud mode with tokenSecurity \"none\" serves the access token to every page that asks and "
                "answers any Host, so a web site that resolves its name to this machine can call the native "
                "API; list the names this server is reached by in modes.cloud.allowedHosts"};
    }
    return {};
}

} // namespace appserver
