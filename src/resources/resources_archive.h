#pragma once
// Pure parsing of the resource archive (asar layout) from bytes in memory.
// The reader and its fuzzer share these; none of them touches files or the process image.

#include <cstdint>
#include <optional>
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

// The header region of an archive: H + 8 and the JSON text region [16, H + 8).
struct ArchiveHeader {
    uint32_t headerSize = 0;
    size_t textSize = 0;
};

// A node's non-null `files` member, and a non-null member of such an object by name.
const nlohmann::json *__filesOf(const nlohmann::json &node);
const nlohmann::json *__childOf(const nlohmann::json &files, const std::string &name);

// From the first 8 bytes; nullopt when H is too small to hold the text words.
std::optional<ArchiveHeader> __readArchivePrefix(std::string_view firstEightBytes);

// Parses the header text (a zero byte ends it). Null with a reason when it is not a usable tree.
nlohmann::json __parseFileTree(std::string_view headerText, std::string &error);

// The whole tree of an archive held in memory; null with a reason when damaged.
nlohmann::json __parseArchive(std::string_view archive, uint32_t &headerSize, std::string &error);

// Resolves a resource path: empty segments are ignored, segments below a file are skipped.
// A directory, a missing node or an entry without a usable size and offset is not readable.
FileEntry __seekFilePos(const nlohmann::json &tree, const std::string &path);

ReadWindow __applyFileReaderOptions(uint64_t entrySize, const fs::FileReaderOptions &options);

// Whether the entry's bytes lie wholly inside an archive of archiveSize bytes.
bool __entryFits(const FileEntry &entry, uint32_t headerSize, uint64_t archiveSize);


} // namespace resources
