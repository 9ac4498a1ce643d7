#pragma once
// Descriptor flags the runtime sets on handles that libraries open for it.

namespace base {

// Marks fd close-on-exec, so no program started later (by the runtime or by a library it
// loaded) inherits it. False when fd is not open.
bool setCloseOnExec(int fd);

} // namespace base
