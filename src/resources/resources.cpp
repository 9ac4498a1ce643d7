#include "resources/resources.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "resources/resources_archive.h"
#include "settings/settings.h"

namespace resources {

using nlohmann::json;

namespace {

ResourceMode mode = ResourceMode::Embedded;
json fileTree = nullptr;
uint32_t asarHeaderSize = 0;

// The header region of an archive: H + 8 and the JSON text region [16, H + 8).
struct ArchiveHeader {
    uint32_t headerSize = 0;
    size_t textSize = 0;
};

// From the first 8 bytes; none when H is too small to hold the text words.
std::optional<ArchiveHeader> readArchivePrefix(std::string_view firstEightBytes) {
    if (firstEightBytes.size() < 8) return std::nullopt;
    const uint32_t pickleSize = detail::readWord(firstEightBytes, 4);
    if (pickleSize < 8 || pickleSize > UINT32_MAX - 8) return std::nullopt;
    return ArchiveHeader{pickleSize + 8, pickleSize - 8};
}

// The packer finds this text in the executable and flips the last character to '1' once it has
// added the resource note. Read through a volatile pointer so the flag comes from the file's
// bytes at run time, not from a constant folded at build time.
const char resourceFuse[] = "POSTJECT_SENTINEL_fce680ab2cc467b6e072b8b5df1996b2:0";
static_assert(sizeof(resourceFuse) == 53, "the packer relies on the flag at index 51");

bool isFuseSet() { return static_cast<const volatile char *>(resourceFuse)[51] == '1'; }

// JSON nesting levels: two per directory level. Far beyond real applications, and shallow enough
// that copying the tree cannot exhaust a thread's stack even in instrumented builds.
constexpr int maxTreeDepth = 512;

// Offsets are decimal text; anything else, or 2^31 and more, cannot be read.
std::optional<uint64_t> parseOffset(const json &node) {
    const auto it = node.find("offset");
    if (it == node.end() || !it->is_string()) return std::nullopt;
    const std::string &text = it->get_ref<const std::string &>();
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    return value;
}

void logDamaged(const std::string &source, const std::string &reason) {
    debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_RS_UNBLDRE, source + " (" + reason + ")"));
}

std::string bundlePath() { return settings::joinAppPath("/resources.vex"); }

// Close-on-exec: the web view may start a process while a read is under way. A bundle missing at
// start-up only means the directory is served, so that is said as a warning; one that goes away
// while the app runs from it is an error.
base::UniqueFd openResourceFile(debug::LogType ifMissing = debug::LogType::Error) {
    base::UniqueFd file(::open(bundlePath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) debug::log(ifMissing, errors::makeErrorMsg(errors::VE_RS_TREEGER, bundlePath()));
    return file;
}

uint64_t fileSize(const base::UniqueFd &file) {
    struct stat st {};
    return ::fstat(file.get(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Fills data from offset at; false when the file ends first or cannot be read.
bool readAt(const base::UniqueFd &file, uint64_t at, std::string &data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t got = ::pread(file.get(), data.data() + done, data.size() - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The main program's PT_NOTE segments, searched for the resource note.
struct NoteSearch {
    std::optional<std::string_view> descriptor;
    // Where the descriptor lies in the program's file.
    uint64_t fileOffset = 0;
};

bool isMapped(const dl_phdr_info *info, const ElfW(Phdr) & note) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &load = info->dlpi_phdr[i];
        if (load.p_type == PT_LOAD && note.p_vaddr >= load.p_vaddr && note.p_memsz <= load.p_filesz &&
            note.p_vaddr - load.p_vaddr <= load.p_filesz - note.p_memsz)
            return true;
    }
    return false;
}

// The loader hands out load addresses as integers; there is no pointer to derive them from.
const char *mappedAddress(const dl_phdr_info *info, const ElfW(Phdr) & header) {
    return reinterpret_cast<const char *>(info->dlpi_addr + header.p_vaddr); // NOLINT(performance-no-int-to-ptr)
}

int searchProgramHeaders(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<NoteSearch *>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !search->descriptor; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE || !isMapped(info, header)) continue;
        const std::string_view segment(mappedAddress(info, header), header.p_memsz);
        search->descriptor = findNoteInSegment(segment, 4);
        if (!search->descriptor && header.p_align == 8) search->descriptor = findNoteInSegment(segment, 8);
        if (search->descriptor) {
            search->fileOffset = header.p_offset + static_cast<uint64_t>(search->descriptor->data() - segment.data());
        }
    }
    return 1; // the first object is the main program; the libraries are not ours to search
}

NoteSearch searchNote() {
    NoteSearch search;
    dl_iterate_phdr(searchProgramHeaders, &search);
    if (search.descriptor && search.descriptor->empty()) search.descriptor.reset();
    return search;
}

std::optional<std::string_view> postject_find_resource() { return searchNote().descriptor; }

// The program's own file, for sending embedded files from the file: pages of the mapped image
// that a send touches stay resident, so a large file sent from there would grow the process by
// its whole size.
base::UniqueFd imageFile;
uint64_t imageArchiveOffset = 0;

void openImageFile(std::string_view archive, uint64_t fileOffset) {
    base::UniqueFd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!file) return;
    // Started through the dynamic loader, the link names the loader: only a file that holds the
    // archive's header where the image has it will do.
    std::string header(std::min<size_t>(asarHeaderSize, archive.size()), '\0');
    if (!readAt(file, fileOffset, header) || std::string_view(header) != archive.substr(0, header.size())) return;
    imageFile = std::move(file);
    imageArchiveOffset = fileOffset;
}

json makeEmbeddedFileTree() {
    const NoteSearch note = searchNote();
    if (!note.descriptor) return nullptr;
    std::string error;
    json tree = detail::parseArchive(*note.descriptor, asarHeaderSize, error);
    if (tree.is_null()) logDamaged(resourceNoteName, error);
    else openImageFile(*note.descriptor, note.fileOffset);
    return tree;
}

json incompleteHeader() {
    logDamaged(bundlePath(), "the header is incomplete");
    return nullptr;
}

json makeBundleFileTree() {
    const base::UniqueFd file = openResourceFile(debug::LogType::Warning);
    if (!file) return nullptr;
    std::string prefix(8, '\0');
    const auto header = readAt(file, 0, prefix) ? readArchivePrefix(prefix) : std::nullopt;
    // The size is checked before the text is allocated: a damaged header may claim gigabytes.
    if (!header || header->headerSize > fileSize(file)) return incompleteHeader();
    std::string text(header->textSize, '\0');
    if (!readAt(file, archivePrefixSize, text)) return incompleteHeader();
    std::string error;
    json tree = detail::parseFileTree(text, error);
    if (tree.is_null()) logDamaged(bundlePath(), error);
    else asarHeaderSize = header->headerSize;
    return tree;
}

fs::FileSpanResult getSpanFromBundle(const FileEntry &entry, const fs::FileReaderOptions &options) {
    base::UniqueFd file = openResourceFile();
    if (!file) return {errors::VE_RS_TREEGER, {}, -1};
    if (!detail::entryFits(entry, asarHeaderSize, fileSize(file))) return {errors::VE_RS_UNBLDRE, {}, -1};
    const ReadWindow window = detail::applyFileReaderOptions(entry.size, options);
    fs::FileSpanResult result{errors::VE_ST_OK, {}, static_cast<int64_t>(entry.size)};
    result.span.fd = std::move(file);
    result.span.offset = static_cast<int64_t>(asarHeaderSize + entry.offset + window.start);
    result.span.length = static_cast<int64_t>(window.length);
    return result;
}

fs::FileSpanResult getSpanFromEmbedded(const FileEntry &entry, const fs::FileReaderOptions &options) {
    const auto archive = postject_find_resource();
    if (!archive) return {errors::VE_RS_TREEGER, {}, -1};
    if (!detail::entryFits(entry, asarHeaderSize, archive->size())) return {errors::VE_RS_UNBLDRE, {}, -1};
    const ReadWindow window = detail::applyFileReaderOptions(entry.size, options);
    fs::FileSpanResult result{errors::VE_ST_OK, {}, static_cast<int64_t>(entry.size)};
    const uint64_t at = asarHeaderSize + entry.offset + window.start;
    result.span.length = static_cast<int64_t>(window.length);
    if (imageFile) result.span.fd.reset(::fcntl(imageFile.get(), F_DUPFD_CLOEXEC, 0));
    if (result.span.fd) result.span.offset = static_cast<int64_t>(imageArchiveOffset + at);
    else result.span.bytes = archive->data() + at;
    return result;
}

} // namespace

const json *filesOf(const json &node) {
    if (!node.is_object()) return nullptr;
    const auto it = node.find("files");
    return it == node.end() || it->is_null() ? nullptr : &*it;
}

const json *childOf(const json &files, const std::string &name) {
    if (!files.is_object()) return nullptr;
    const auto it = files.find(name);
    return it == files.end() || it->is_null() ? nullptr : &*it;
}

namespace detail {

json parseFileTree(std::string_view headerText, std::string &error) {
    const std::string_view text = headerText.substr(0, headerText.find('\0'));
    // Copies and walks of the tree recurse; a hostile header must not nest deep enough to exhaust a stack.
    bool tooDeep = false;
    const json::parser_callback_t limitDepth = [&tooDeep](int depth, json::parse_event_t, json &) {
        tooDeep = tooDeep || depth > maxTreeDepth;
        return !tooDeep;
    };
    json tree;
    try {
        tree = json::parse(text.begin(), text.end(), limitDepth);
    } catch (const json::exception &e) { // a syntax error, or a number too large to hold
        error = e.what();
        return nullptr;
    }
    const json *files = filesOf(tree);
    if (tooDeep) {
        error = "the file tree is nested too deeply";
        return nullptr;
    }
    if (!files || !files->is_object()) {
        error = "the header holds no file tree";
        return nullptr;
    }
    return tree;
}

json parseArchive(std::string_view archive, uint32_t &headerSize, std::string &error) {
    const auto header = readArchivePrefix(archive.substr(0, 8));
    if (!header || header->headerSize > archive.size()) {
        error = "the header ends past the archive";
        return nullptr;
    }
    json tree = parseFileTree(archive.substr(archivePrefixSize, header->textSize), error);
    if (!tree.is_null()) headerSize = header->headerSize;
    return tree;
}

FileEntry seekFilePos(const json &tree, const std::string &path) {
    const json *node = &tree;
    for (const std::string &segment : helpers::split(path, '/')) {
        if (segment.empty()) continue;
        const json *files = filesOf(*node);
        if (!files) continue; // a segment below a file names nothing more
        node = childOf(*files, segment);
        if (!node) return {errors::VE_RS_NOPATHE};
    }
    if (node->is_null() || filesOf(*node)) return {errors::VE_RS_NOPATHE};
    const auto size = node->is_object() ? node->find("size") : node->end();
    const auto offset = node->is_object() ? parseOffset(*node) : std::nullopt;
    if (size == node->end() || !size->is_number_unsigned() || !offset) return {errors::VE_RS_UNBLDRE};
    return {errors::VE_ST_OK, size->get<uint64_t>(), *offset};
}

ReadWindow applyFileReaderOptions(uint64_t entrySize, const fs::FileReaderOptions &options) {
    const uint64_t start = options.pos < 0 ? 0 : std::min(static_cast<uint64_t>(options.pos), entrySize);
    const uint64_t remaining = entrySize - start;
    const uint64_t length = options.size < 0 ? remaining : std::min(static_cast<uint64_t>(options.size), remaining);
    return {start, length};
}

bool entryFits(const FileEntry &entry, uint32_t headerSize, uint64_t archiveSize) {
    if (entry.size > archiveSize) return false;
    return static_cast<uint64_t>(headerSize) + entry.offset <= archiveSize - entry.size;
}

} // namespace detail

std::optional<ResourceMode> modeOfSwitch(const settings::CliArg &arg) {
    // The dev loop serves the files it watches.
    if (arg.key == "--load-dir-res" || arg.key == "--dev") return ResourceMode::Directory;
    if (arg.key != "--res-mode") return std::nullopt;
    if (arg.value == "directory") return ResourceMode::Directory;
    if (arg.value == "bundle") return ResourceMode::Bundle;
    if (arg.value == "embedded") return ResourceMode::Embedded;
    return std::nullopt;
}

bool init() {
    for (const auto &arg : settings::getGlobalArgs()) {
        if (const auto chosen = modeOfSwitch(settings::_parseArg(arg.get<std::string>()))) mode = *chosen;
    }
    fileTree = nullptr;
    imageFile.reset();
    if (mode == ResourceMode::Directory) return false;
    if (mode == ResourceMode::Embedded) {
        if (isFuseSet()) fileTree = makeEmbeddedFileTree();
        if (!fileTree.is_null()) return true;
        mode = ResourceMode::Bundle;
    }
    fileTree = makeBundleFileTree();
    if (fileTree.is_null()) mode = ResourceMode::Directory;
    return !fileTree.is_null();
}

void setMode(ResourceMode newMode) { mode = newMode; }
ResourceMode getMode() { return mode; }
bool isDirMode() { return mode == ResourceMode::Directory; }
bool isBundleMode() { return mode == ResourceMode::Bundle; }
bool isEmbeddedMode() { return mode == ResourceMode::Embedded; }

std::string getModeString() {
    switch (mode) {
    case ResourceMode::Directory: return "directory";
    case ResourceMode::Bundle: return "bundle";
    case ResourceMode::Embedded: return "embedded";
    }
    return "directory";
}

json getFileTree() { return fileTree; }

std::optional<std::string> joinResourcePath(const std::string &path) {
    const auto segments = helpers::split(path, '/');
    if (std::find(segments.begin(), segments.end(), "..") != segments.end()) return std::nullopt;
    // Appending a path without its leading "/" would name a sibling of the application directory.
    return settings::joinAppPath(path.empty() || path.front() == '/' ? path : "/" + path);
}

fs::FileSpanResult getFileSpan(const std::string &path, const fs::FileReaderOptions &options) {
    if (isDirMode()) {
        const auto file = joinResourcePath(path);
        if (!file) return {errors::VE_RS_NOPATHE, {}, -1};
        return fs::openFileSpan(*file, options);
    }
    const FileEntry entry = detail::seekFilePos(fileTree, path);
    if (entry.status != errors::VE_ST_OK) return {entry.status, {}, -1};
    return isBundleMode() ? getSpanFromBundle(entry, options) : getSpanFromEmbedded(entry, options);
}

fs::FileReaderResult getFile(const std::string &path, const fs::FileReaderOptions &options) {
    if (isDirMode()) {
        const auto file = joinResourcePath(path);
        if (!file) return {errors::VE_RS_NOPATHE, {}, -1};
        return fs::readFile(*file, options);
    }
    const fs::FileSpanResult opened = getFileSpan(path, options);
    if (opened.status != errors::VE_ST_OK) return {opened.status, {}, -1};
    fs::FileReaderResult result{errors::VE_ST_OK, {}, opened.size};
    // An archive that shrank under the runtime is damaged, not a shorter file.
    if (!fs::readSpan(opened.span, result.data) || static_cast<int64_t>(result.data.size()) != opened.span.length)
        return {errors::VE_RS_UNBLDRE, {}, -1};
    return result;
}

bool extractFile(const std::string &path, const std::string &destination) {
    const fs::FileReaderResult file = getFile(path);
    if (file.status != errors::VE_ST_OK) return false;
    const std::filesystem::path parent = std::filesystem::path(destination).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return fs::writeFile({destination, file.data, false}).written;
}

} // namespace resources
