// Base64 of 1 MiB against a plain copy of the same bytes, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of many rounds, in microseconds: the least disturbed run is the one to compare.
template <typename F> double bestMicros(F work, int rounds = 200) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main() {
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const std::string text = base64::to_base64(data);
    if (base64::from_base64(text) != data) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }
    std::string copy(data.size(), '\0');
    size_t sink = 0;
    const double baseline = bestMicros([&] {
        std::memcpy(copy.data(), data.data(), data.size());
        sink += static_cast<unsigned char>(copy[sink % copy.size()]);
    });
    const double encode = bestMicros([&] { sink += base64::to_base64(data).size(); });
    const double decode = bestMicros([&] { sink += base64::from_base64(text).size(); });
    std::printf("1 MiB copy (baseline)   %8.1f us\n", baseline);
    std::printf("to_base64 of 1 MiB      %8.1f us  %6.1fx baseline\n", encode, encode / baseline);
    std::printf("from_base64 of 1.33 MiB %8.1f us  %6.1fx baseline\n", decode, decode / baseline);
    return sink == 0 ? 2 : 0;
}
