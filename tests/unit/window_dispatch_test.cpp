// The hand-over of work to the GTK thread, and the size record of the window options.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/window/webview.h"
#include "api/window/window.h"
#include "base/errors.h"

// GLib is linked into this test; its headers are not on the tests' path.
extern "C" int g_main_context_iteration(void *context, int mayBlock);

namespace {

// Without a display the engine reports failure but still owns the GTK thread's queue.
webview::gtk_webkit_engine &engine() {
    // The tests share this one engine. It is built by the first call, which the tests make from
    // their own thread, so that thread becomes the GTK thread.
    static const webview::EnginePtr instance = [] {
        // The variables must be gone before the constructor runs, or a machine with a desktop
        // would open a real display.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        return webview::EnginePtr(new webview::gtk_webkit_engine(false, false, nullptr, false, "", false));
    }();
    return *instance;
}

// Runs the default main context on this (the GTK) thread until the future is ready.
template <typename T>
T runUntil(std::future<T> &result) {
    // Polls instead of blocking: the worker waits for work that only this thread can run, so a
    // plain get() here would leave both waiting for each other. The second argument 0 below
    // likewise makes the iteration return when nothing is pending.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return result.get();
}

TEST(WindowDispatch, WithoutDisplayTheEngineFails) {
    EXPECT_EQ(engine().failed, webview::gtk_webkit_engine::Failure::NoDisplay);
    EXPECT_EQ(engine().webview, nullptr);
}

TEST(WindowDispatch, WorkFromAnotherThreadRunsOnTheGtkThreadAndReturnsItsResult) {
    auto &e = engine();
    const auto gtkThread = std::this_thread::get_id();
    auto result = std::async(std::launch::async, [&e, gtkThread] {
        // The work compares thread ids where it runs, so 42 proves both the thread and the way
        // back of the result; the wrong thread would give -1.
        return e.dispatch_and_wait([gtkThread] { return std::this_thread::get_id() == gtkThread ? 42 : -1; });
    });
    EXPECT_EQ(runUntil(result), 42);
}

TEST(WindowDispatch, AnExceptionInTheWorkReachesTheCaller) {
    auto &e = engine();
    auto result = std::async(std::launch::async, [&e] {
        try {
            // Thrown on the GTK thread but caught in the worker, so the text arrives only if the
            // exception is carried across threads.
            e.dispatch_and_wait([]() -> int { throw std::runtime_error("from the GTK thread"); });
        } catch (const std::runtime_error &error) {
            return std::string(error.what());
        }
        return std::string("no exception");
    });
    EXPECT_EQ(runUntil(result), "from the GTK thread");
}

TEST(WindowDispatch, OnTheGtkThreadTheWorkRunsAtOnce) {
    bool ran = false;
    // Nobody runs the main loop in this test, so a call that queued the work and waited for it
    // would never return.
    engine().dispatch_and_wait([&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(WindowDispatch, DispatchQueuesAndReturnsAtOnceAndRefusesEmptyWork) {
    std::atomic<int> runs{0};
    engine().dispatch([&runs] { ++runs; });
    // Even on the GTK thread dispatch only queues, unlike dispatch_and_wait, so nothing has run
    // before the loop below drains the queue.
    EXPECT_EQ(runs, 0);
    while (g_main_context_iteration(nullptr, 0)) {
    }
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(engine().dispatch(nullptr), std::bad_function_call);
}

TEST(WindowDispatch, AnEngineDroppedOnAnotherThreadIsDeletedLaterOnTheGtkThread) {
    // Makes sure that the display variables are unset before the second engine is built, also when
    // this test runs alone.
    engine();
    webview::EnginePtr dropped(new webview::gtk_webkit_engine(false, false, nullptr, false, "", false));
    auto released = std::async(std::launch::async, [&dropped] { dropped.reset(); });
    // The other thread must not wait for a main loop that only this thread runs.
    ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(dropped);
    // The first iteration must find something to do, which shows that the other thread left the
    // deletion in the queue. The loop after it drains the rest.
    EXPECT_TRUE(g_main_context_iteration(nullptr, 0)) << "the deletion was queued for the GTK thread";
    while (g_main_context_iteration(nullptr, 0)) {
    }
}

TEST(WindowSizeOptions, ReadsTheSevenKeysAndRefusesWrongTypes) {
    using nlohmann::json;
    const window::SizeOptions defaults = window::jsonToSizeOptions(json::object(), true);
    EXPECT_EQ(defaults.width, 800);
    EXPECT_EQ(defaults.height, 600);
    EXPECT_EQ(defaults.minWidth, -1);
    EXPECT_TRUE(defaults.resizable);

    // An explicit null clears a size to -1, the same value that stands for an unset minimum above.
    const window::SizeOptions cleared = window::jsonToSizeOptions({{"width", 500}, {"height", nullptr}}, false);
    EXPECT_EQ(cleared.width, 500);
    EXPECT_EQ(cleared.height, -1);

    const json all = {{"width", 1}, {"height", 2}, {"minWidth", 3}, {"minHeight", 4},
                      {"maxWidth", 5}, {"maxHeight", 6}, {"resizable", false}};
    // Six different numbers make a swapped pair of fields visible in the round trip.
    EXPECT_EQ(window::sizeOptionsToJson(window::jsonToSizeOptions(all, true)), all);

    // Values are not converted: 1.5 is not rounded, 1 is no boolean, true is no number, and 2 to
    // the power of 40 does not fit a 32-bit integer.
    for (const json &bad : {json{{"width", "1"}}, json{{"minHeight", 1.5}}, json{{"resizable", 1}},
                            json{{"maxWidth", 1LL << 40}}, json{{"height", true}}}) {
        EXPECT_THROW(window::jsonToSizeOptions(bad, false), errors::BadMember) << bad.dump();
    }
}

} // namespace
