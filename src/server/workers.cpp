#include "server/workers.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace workers {

namespace {

// Never destroyed: workers may still be running a call while another thread ends the process.
struct Pool {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    size_t threads = 0;
    size_t idle = 0;
};
Pool &pool = *new Pool;

void runOne(const std::function<void()> &task) {
    try {
        task();
    } catch (const std::exception &e) {
        debug::log(debug::LogType::Error, std::string("A blocking call failed: ") + e.what());
    } catch (...) {
        debug::log(debug::LogType::Error, "A blocking call failed");
    }
}

[[noreturn]] void work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(pool.lock);
            ++pool.idle;
            pool.ready.wait(guard, [] { return !pool.tasks.empty(); });
            --pool.idle;
            task = std::move(pool.tasks.front());
            pool.tasks.pop_front();
        }
        runOne(task);
    }
}

} // namespace

void run(std::function<void()> task) {
    bool startThread = false;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.tasks.push_back(std::move(task));
        // Idle workers that were woken but have not yet taken a task are counted as idle, so
        // compare with the queue: every waiting task needs a worker of its own.
        if (pool.tasks.size() > pool.idle && pool.threads < maxWorkers) {
            ++pool.threads;
            startThread = true;
        }
    }
    pool.ready.notify_one();
    if (!startThread) return;
    try {
        std::thread(work).detach();
    } catch (const std::system_error &e) {
        // The call waits for a worker that is already running.
        std::lock_guard<std::mutex> guard(pool.lock);
        --pool.threads;
        debug::log(debug::LogType::Error, std::string("Unable to start a worker thread: ") + e.what());
    }
}

} // namespace workers
