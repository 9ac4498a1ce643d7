#pragma once
// The one way the runtime ends its process, and the steps it takes on the way out.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace base {

// What happens before the process ends, in this order. An area that owns child processes adds
// its part to the steps; the parts of one step run in the order they were added.
enum class EndStep {
    TerminateChildren, // ask every child (its whole process group) to end
    AwaitChildren,     // give them at most childGrace to go
    KillChildren,      // kill whatever is left
    RemoveFiles,       // files that mark the running process, such as its instance socket
};

// The time children get between the request to end and the kill.
constexpr std::chrono::milliseconds childGrace{2000};

// Safe from any thread; a part added while the process is ending may not run.
void atProcessEnd(EndStep step, std::function<void()> work);

// Runs the end steps, then ends the process at once, from any thread, once the standard streams
// are flushed. Destructors of statics do not run: the other threads may still be using them.
// A second caller waits for the first to end the process.
[[noreturn]] void endProcess(int code);

// Runs the end steps as endProcess does, then runs the program again in this same process (its
// id, standard streams and working directory stay) with these arguments and environment entries
// ("NAME=value"). No other descriptor passes on. Ends with status 1 when the program cannot run.
[[noreturn]] void restartProcess(const std::vector<std::string> &args, const std::vector<std::string> &environment);

} // namespace base
