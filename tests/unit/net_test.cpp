// net.request against a loopback peer that takes the connection and then stalls: the read and
// write limits end the request with the error for the direction that stalled.
#include "api/net/net.h"

#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Caps each wait of the peer, so that its thread ends by itself even if no client ever connects.
constexpr auto bound = 20s;

// Accepts one connection; reads the request's head when asked to, then neither reads nor answers
// until the test is over.
class StallingPeer {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back
    // for url(). The thread starts last because serve() uses the listener and the pipe.
    explicit StallingPeer(bool readsHead) : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), size), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &size), 0);
        port = ntohs(address.sin_port);
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        stopRead.reset(fds[0]);
        stopWrite.reset(fds[1]);
        serving = std::thread([this, readsHead] { serve(readsHead); });
    }

    // Closing the write end hangs up the pipe, which wakes whichever poll the thread is in without
    // a byte being written. The join has to come after it, or it would wait for that poll to run
    // out. The other descriptors are members and close only once the thread has ended.
    ~StallingPeer() {
        ::close(stopWrite.release());
        serving.join();
    }

    StallingPeer(const StallingPeer &) = delete;
    StallingPeer &operator=(const StallingPeer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

private:
    // True when the fd is readable within the bound and the test has not ended meanwhile.
    bool readable(int fd) const {
        // A hangup is reported in revents though only POLLIN was asked for. The stop pipe wins
        // even when fd has data as well.
        pollfd watched[2] = {{fd, POLLIN, 0}, {stopRead.get(), POLLIN, 0}};
        return ::poll(watched, 2, static_cast<int>(std::chrono::milliseconds(bound).count())) > 0 &&
               !watched[1].revents;
    }

    void serve(bool readsHead) {
        if (!readable(listener.get())) return;
        const base::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string head;
        char chunk[4096];
        // Without readsHead nothing is ever read and the socket buffers fill up. Searching all the
        // text gathered so far finds a blank line that was split between two reads.
        while (readsHead && head.find("\r\n\r\n") == std::string::npos && readable(connection.get())) {
            const ssize_t count = ::read(connection.get(), chunk, sizeof chunk);
            if (count <= 0) break;
            head.append(chunk, static_cast<size_t>(count));
        }
        // Keeps the connection open in silence; returning now would close it, and the client would
        // see the stream end instead of a stall.
        pollfd stop{stopRead.get(), POLLIN, 0};
        ::poll(&stop, 1, static_cast<int>(std::chrono::milliseconds(bound).count()));
    }

    base::UniqueFd listener;
    base::UniqueFd stopRead;
    base::UniqueFd stopWrite;
    int port = 0;
    std::thread serving;
};

class NetStall : public ::testing::Test {
protected:
    // The limits outlast a single test, so TearDown has to set the long ones again.
    void SetUp() override { net::detail::setStallLimits(300ms, 300ms); }
    void TearDown() override { net::detail::setStallLimits(300s, 5s); }
};

} // namespace

TEST_F(NetStall, AnAnswerThatNeverComesIsAReadFailure) {
    StallingPeer peer(true);
    const auto start = std::chrono::steady_clock::now();
    const json out = net::controllers::request({{"url", peer.url()}});
    EXPECT_EQ(out["error"], json({{"code", "VE_NW_HTTPERR"}, {"message", "HTTP error: Failed to read connection"}}))
        << out;
    // The stall should end after about 300 ms; 60 s leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

// The body is 32 << 20 = 33,554,432 bytes. One small enough to fit the buffers would be sent
// completely, and the request would then fail on reading instead.
TEST_F(NetStall, ABodyThePeerNeverTakesIsAWriteFailure) {
    StallingPeer peer(false);
    // Far more than the socket buffers of both ends hold.
    const json input = {
        {"url", peer.url()}, {"method", "POST"}, {"body", std::string(32 << 20, 'b')}, {"contentType", "text/plain"}};
    const auto start = std::chrono::steady_clock::now();
    const json out = net::controllers::request(input);
    EXPECT_EQ(out["error"], json({{"code", "VE_NW_HTTPERR"}, {"message", "HTTP error: Failed to write connection"}}))
        << out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(NetStall, TheCallersTimeoutStillNamesTheTimeout) {
    StallingPeer peer(true);
    // Replaces the short limits from SetUp, which could otherwise expire first and hide the
    // timeout given in the request.
    net::detail::setStallLimits(300s, 5s);
    const json out = net::controllers::request({{"url", peer.url()}, {"timeout", 300}});
    EXPECT_EQ(out["error"], json({{"code", "VE_NW_HTTPERR"}, {"message", "HTTP error: Connection timed out"}})) << out;
}
