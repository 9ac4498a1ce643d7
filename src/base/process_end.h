#pragma once
// The one way the runtime ends its process.

namespace base {

// Ends the process at once, from any thread, once the standard streams are flushed. Destructors of
// statics do not run: the other threads may still be using them.
[[noreturn]] void endProcess(int code);

} // namespace base
