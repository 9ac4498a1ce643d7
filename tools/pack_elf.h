#pragma once
// Appends the resource archive to a runtime executable as an ELF note the runtime finds in memory.

#include <string>

#include "pack_archive.h"

namespace pack {

// Writes the runtime's image with the fuse set, followed by a tail that holds the note, to the
// empty file fd. A runtime packed before has its old tail replaced; any other layout is refused.
void writeEmbedded(int fd, const std::string &runtime, const ArchivePlan &archive);

} // namespace pack
