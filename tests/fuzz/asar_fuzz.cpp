// Archive header parse, path resolution and read-window arithmetic on arbitrary bytes.
// Input: pos and size (8 bytes each), a path up to the first line break, then the archive.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "resources/resources_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    (void)resources::findNoteInSegment(bytes, 4);
    (void)resources::findNoteInSegment(bytes, 8);
    if (size < 16) return 0;
    fs::FileReaderOptions options;
    std::memcpy(&options.pos, data, 8);
    std::memcpy(&options.size, data + 8, 8);
    std::string_view rest = bytes.substr(16);
    const size_t lineBreak = rest.find('\n');
    const std::string path(lineBreak == std::string_view::npos ? std::string_view() : rest.substr(0, lineBreak));
    if (lineBreak != std::string_view::npos) rest.remove_prefix(lineBreak + 1);

    // A copy of exactly the archive's size, so reading one byte past it is caught.
    std::vector<char> archive(rest.begin(), rest.end());
    const std::string_view view(archive.data(), archive.size());
    uint32_t headerSize = 0;
    std::string error;
    const nlohmann::json tree = resources::detail::parseArchive(view, headerSize, error);
    if (tree.is_null() != !error.empty()) std::abort();
    const resources::FileEntry entry = resources::detail::seekFilePos(tree, path);
    if (entry.status != errors::VE_ST_OK || !resources::detail::entryFits(entry, headerSize, view.size())) return 0;
    const resources::ReadWindow window = resources::detail::applyFileReaderOptions(entry.size, options);
    if (window.start > entry.size || window.length > entry.size - window.start) std::abort();
    std::string out(window.length, '\0');
    std::memcpy(out.data(), archive.data() + headerSize + entry.offset + window.start, window.length);
    return 0;
}
