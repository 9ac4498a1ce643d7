#pragma once
// The threads that run calls which may wait on something outside, off the server loop.

#include <cstddef>
#include <functional>

namespace workers {

// At most this many blocking calls run at once; a page that starts more has them queued in order.
constexpr size_t maxWorkers = 8;

// Runs task on a worker thread. Threads start as calls need them, up to maxWorkers, and then
// stay. A task that throws is logged and the worker goes on.
void run(std::function<void()> task);

} // namespace workers
