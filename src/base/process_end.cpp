#include "base/process_end.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace base {

namespace {

using Part = std::pair<EndStep, std::function<void()>>;

// Never destroyed: a thread may add a part while another ends the process.
struct Parts {
    std::mutex lock;
    std::vector<Part> list;
};
Parts &parts = *new Parts;

std::atomic<bool> ending{false};

std::vector<Part> partsInOrder() {
    std::vector<Part> ordered;
    {
        std::lock_guard<std::mutex> guard(parts.lock);
        ordered = parts.list;
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Part &a, const Part &b) { return a.first < b.first; });
    return ordered;
}

// One part that fails must not keep the others, or the end itself, from happening.
void runSteps() {
    for (const auto &part : partsInOrder()) {
        try {
            part.second();
        } catch (...) {
            std::fputs("A step of the runtime's end failed\n", stderr);
        }
    }
}

} // namespace

void atProcessEnd(EndStep step, std::function<void()> work) {
    std::lock_guard<std::mutex> guard(parts.lock);
    parts.list.emplace_back(step, std::move(work));
}

void endProcess(int code) {
    if (ending.exchange(true)) {
        for (;;) ::pause();
    }
    runSteps();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace base
