#pragma once
// Pure parsing of the resource archive (asar layout) from bytes in memory.
// The reader and its fuzzer share these; none of them touches files or the process image.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "resources/resources_note.h"

namespace resources {

// Words 0..3 of the archive: size pickle (4, H), header pickle payload size and text length.
inline constexpr size_t archivePrefixSize = 16;

// Where one file's bytes lie, counted from the start of the data area.
struct FileEntry {
    errors::StatusCode status = errors::VE_ST_OK;
    uint64_t size = 0;
    uint64_t offset = 0;
};

struct ReadWindow {
    uint64_t start = 0;
    uint64_t length = 0;
};

// A node's non-null `files` member, and a non-null member of such an object by name.
const nlohmann::json *filesOf(const nlohmann::json &node);
const nlohmann::json *childOf(const nlohmann::json &files, const std::string &name);

namespace detail {

// Parses the header text (a zero byte ends it). Null with a reason when it is not a usable tree.
nlohmann::json parseFileTree(std::string_view headerText, std::string &error);

// The whole tree of an archive held in memory; null with a reason when damaged.
nlohmann::json parseArchive(std::string_view archive, uint32_t &headerSize, std::string &error);

// Resolves a resource path: empty segments are ignored, segments below a file are skipped.
// A directory, a missing node or an entry without a usable size and offset is not readable.
FileEntry seekFilePos(const nlohmann::json &tree, const std::string &path);

ReadWindow applyFileReaderOptions(uint64_t entrySize, const fs::FileReaderOptions &options);

// Whether the entry's bytes lie wholly inside an archive of archiveSize bytes.
bool entryFits(const FileEntry &entry, uint32_t headerSize, uint64_t archiveSize);

} // namespace detail

} // namespace resources
