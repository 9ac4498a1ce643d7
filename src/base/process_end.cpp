#include "base/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void endProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace base
