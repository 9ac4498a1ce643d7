/*
 * Three tables fix how a Host header is reduced to a bare name and how that name is matched
 * against a JSON value of allowed hosts. Matching ignores letter case, the port and IPv6 brackets,
 * and the loopback names pass whatever the value holds.
 */
#include "server/hosts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

TEST(Hosts, NameOfTheHostHeader) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"example.com", "example.com"},
        {"Example.COM:8080", "example.com"},
        {"127.0.0.1:5000", "127.0.0.1"},
        {"[::1]:5000", "[::1]"},
        {"[2001:DB8::1]", "[2001:db8::1]"},
        {"[::1", "[::1"},
        {"", ""},
        {":80", ""},
    };
    // A port is cut only after a name or a closing bracket: "[::1]:5000" gives "[::1]", while
    // "[::1" lacks the bracket and comes back whole.
    for (const auto &[header, name] : cases) EXPECT_EQ(appserver::detail::hostName(header), name) << header;
}

TEST(Hosts, AllowedHostsAcceptTheirNamesAndLoopbackOnly) {
    // The number 7 and the empty string match nothing, so the hosts "7" and "" stay refused.
    const json listed = json::array({"App.Example.com", "192.168.1.20", "2001:db8::1", "[fe80::2]", 7, ""});
    struct Case {
        std::string host;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"app.example.com", true},
        {"APP.EXAMPLE.COM:8080", true},
        {"192.168.1.20:80", true},
        {"[2001:db8::1]:80", true},
        {"[FE80::2]", true},
        {"127.0.0.1:4000", true},
        {"localhost", true},
        {"LocalHost:4000", true},
        {"[::1]:4000", true},
        {"rebind.attacker.example:4000", false},
        {"app.example.com.evil.example", false},
        {"example.com", false},
        {"192.168.1.2", false},
        {"127.0.0.2", false},
        {"7", false},
        {"", false},
        {":4000", false},
    };
    for (const auto &c : cases) EXPECT_EQ(appserver::detail::isAllowedHost(c.host, listed), c.allowed) << c.host;
}

TEST(Hosts, AbsentListAcceptsEveryHostAnyOtherValueOnlyLoopback) {
    for (const char *host : {"anything.example", "", "127.0.0.1"}) {
        EXPECT_TRUE(appserver::detail::isAllowedHost(host, nullptr)) << host;
    }
    // Neither a bare string nor an object key counts as a list, so even the host it names is
    // refused.
    for (const json &value : {json::array(), json("example.com"), json::object({{"example.com", true}}), json(true)}) {
        EXPECT_FALSE(appserver::detail::isAllowedHost("example.com", value)) << value.dump();
        EXPECT_TRUE(appserver::detail::isAllowedHost("localhost:80", value)) << value.dump();
    }
}
