#pragma once
// Which names a cloud-mode server answers to: the allowedHosts option, checked against the Host header.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace appserver {

// True when a request with this Host header may be served. An absent allowedHosts option accepts
// every host; otherwise only its names and the runtime's own loopback names (127.0.0.1,
// localhost, [::1]) are accepted.
bool isAllowedHost(const std::string &hostHeader);
// Start-up warnings about the host names a cloud-mode server answers to.
std::vector<std::string> hostWarnings();

namespace detail {
// The name of a Host header: lower case, without the port, an IPv6 address kept in brackets.
std::string hostName(const std::string &hostHeader);
bool isAllowedHost(const std::string &hostHeader, const nlohmann::json &allowedHosts);
} // namespace detail

} // namespace appserver
