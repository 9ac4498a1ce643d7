#pragma once
// Lays out an application directory as a resource archive (asar layout) and writes it out.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

// Every failure of the packer: a message for the user, no partial output left behind.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ArchiveFile {
    std::filesystem::path source;
    uint64_t size = 0;
};

struct ArchivePlan {
    std::string header; // the four words, the JSON tree and its zero padding
    std::vector<ArchiveFile> files; // in data-area order
    uint64_t size = 0; // header plus data
};

// Walks appDir (entries in name order) and hashes every file. The runtime's own data
// directories, an old resources.vex and the excluded paths are left out.
ArchivePlan planArchive(const std::filesystem::path &appDir, const std::vector<std::filesystem::path> &excluded);

// Writes the planned archive at fd's current position; fails when a file changed since planning.
void writeArchive(int fd, const ArchivePlan &plan);

// Writes all of data or fails; what names the file in the message.
void writeAll(int fd, const char *data, size_t size, const std::string &what = "the output");

} // namespace pack
