#include "base/process_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Blocks while another thread ends the process.
void claimEnd() {
    if (ending.exchange(true)) {
        for (;;) ::pause();
    }
}

std::vector<char *> pointersTo(const std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto &text : texts) pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

void atProcessEnd(EndStep step, std::function<void()> work) {
    std::lock_guard<std::mutex> guard(parts.lock);
    parts.list.emplace_back(step, std::move(work));
}

void endProcess(int code) {
    claimEnd();
    runSteps();
    std::fflush(nullptr);
    std::_Exit(code);
}

void restartProcess(const std::vector<std::string> &args, const std::vector<std::string> &environment) {
    claimEnd();
    runSteps();
    std::fflush(nullptr);
    // The listening socket and the pipes of ended children must not outlive this image: the new
    // one binds the same port and opens its own.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<char *> argv = pointersTo(args);
    std::vector<char *> envp = pointersTo(environment);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    const std::string reason = std::string("Unable to start the runtime again: ") + std::strerror(errno) + "\n";
    std::fputs(reason.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace base
