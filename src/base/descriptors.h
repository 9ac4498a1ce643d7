#pragma once
// Descriptor flags the runtime sets on handles that libraries open for it, and whole writes.

#include <string_view>

namespace base {

// Marks fd close-on-exec, so no program started later (by the runtime or by a library it
// loaded) inherits it. False when fd is not open.
bool setCloseOnExec(int fd);

// Writes all of data, again after an interruption or a short write; false with errno set when the
// system takes less.
bool writeAll(int fd, std::string_view data);

} // namespace base
