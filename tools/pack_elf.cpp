#include "pack_elf.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "resources/resources_note.h"

namespace pack {

namespace {

// Followed by '0' in a runtime as built; the runtime looks for its note only after we set '1'.
constexpr char fuseSentinel[] = "POSTJECT_SENTINEL_fce680ab2cc467b6e072b8b5df1996b2:";
constexpr char noteSectionName[] = ".note.vexbloom.resources";
constexpr uint64_t minPage = 0x1000;
constexpr uint64_t noteNameSize = sizeof(resources::resourceNoteName);
// Three 32-bit words, then the name padded to a multiple of 4: a name of 9 bytes would give 12 +
// 12 = 24.
constexpr uint64_t notePrefixSize = 12 + (noteNameSize + 3) / 4 * 4;

// A multiple of to stays as it is: roundUp(8, 4) is 8, roundUp(9, 4) is 12.
uint64_t roundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

// The size is compared with what remains after offset, because offset + size could wrap around for
// a damaged header. The result points into file, which must outlive it.
std::string_view contentOf(const std::string &file, uint64_t offset, uint64_t size) {
    if (offset > file.size() || size > file.size() - offset) throw Error("the runtime is not a complete ELF file");
    return std::string_view(file).substr(offset, size);
}

template <typename T> T readAt(const std::string &file, uint64_t offset) {
    T value;
    // Copied rather than cast, since the offset may not be aligned for T.
    std::memcpy(&value, contentOf(file, offset, sizeof(T)).data(), sizeof(T));
    return value;
}

template <typename T> std::vector<T> readTable(const std::string &file, uint64_t offset, uint64_t count) {
    std::vector<T> table;
    for (uint64_t i = 0; i < count; ++i) table.push_back(readAt<T>(file, offset + i * sizeof(T)));
    return table;
}

template <typename T> void appendRaw(std::string &out, const T &value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

// The end is exclusive: a segment at offset 100 with 50 bytes in the file holds 100 to 149.
// Comparing the distance avoids an overflow of p_offset + p_filesz.
bool inside(const Elf64_Phdr &segment, uint64_t offset) {
    return offset >= segment.p_offset && offset - segment.p_offset < segment.p_filesz;
}

// Refuses layouts that the later steps cannot handle, so these may index the tables without
// checking again. In particular e_shstrndx is a valid section index whenever there is a section
// table.
Elf64_Ehdr readHeader(const std::string &file) {
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        throw Error("the runtime is not an ELF executable");
    const auto header = readAt<Elf64_Ehdr>(file, 0);
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw Error("only 64-bit little-endian runtimes can be packed");
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) throw Error("the runtime is not an executable");
    // PN_XNUM means that the real count is stored elsewhere, in the first section header.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        throw Error("the runtime's program header table has an unsupported layout");
    // A runtime stripped of its section table is accepted; it must then have neither a count nor
    // an offset.
    const bool noSections = header.e_shnum == 0 && header.e_shoff == 0;
    if (!noSections && (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum))
        throw Error("the runtime's section header table has an unsupported layout");
    return header;
}

bool holdsResourceNote(const std::string &file, const Elf64_Phdr &segment) {
    if (segment.p_type != PT_NOTE || segment.p_offset > file.size() || segment.p_filesz > file.size() - segment.p_offset)
        return false;
    const std::string_view notes = std::string_view(file).substr(segment.p_offset, segment.p_filesz);
    return resources::findNoteInSegment(notes, 4) || (segment.p_align == 8 && resources::findNoteInSegment(notes, 8));
}

// What this packer appended before: the highest PT_LOAD, read-only, holding both the program
// header table and the resource note.
std::optional<Elf64_Phdr> findOwnTail(const std::string &file, const Elf64_Ehdr &header, const std::vector<Elf64_Phdr> &segments) {
    const Elf64_Phdr *highest = nullptr;
    for (const Elf64_Phdr &segment : segments)
        if (segment.p_type == PT_LOAD && (!highest || segment.p_vaddr > highest->p_vaddr)) highest = &segment;
    // The old tail is told by its shape: no other PT_LOAD lies higher, it is read-only, and the
    // program header table lies inside it. If one of these fails, readImage refuses a runtime that
    // still has a note.
    if (!highest || highest->p_flags != PF_R || !inside(*highest, header.e_phoff)) return std::nullopt;
    for (const Elf64_Phdr &segment : segments)
        if (holdsResourceNote(file, segment) && inside(*highest, segment.p_offset)) return *highest;
    return std::nullopt;
}

// The parsed tables are working copies. The tables inside bytes are out of date from the first
// change on, until writeEmbedded copies the header back and appends new ones. Without a section
// table, sections and sectionNames are empty.
struct Image {
    std::string bytes;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> segments;
    std::vector<Elf64_Shdr> sections;
    std::string sectionNames;
};

// The runtime as it was before any packing: a previous tail, its two segments and its section go.
void dropOwnTail(Image &image, uint64_t cut) {
    // Cuts the old section table as well, which lies behind the old note; readImage has already
    // parsed it.
    image.bytes.resize(cut);
    auto &segments = image.segments;
    segments.erase(std::remove_if(segments.begin(), segments.end(),
                                  [cut](const Elf64_Phdr &s) { return (s.p_type == PT_LOAD || s.p_type == PT_NOTE) && s.p_offset >= cut; }),
                   segments.end());
    if (image.sections.empty()) return;
    // The packer puts its note section last, so a different last section means that the table was
    // rewritten since.
    if (image.sections.back().sh_type != SHT_NOTE || image.sections.back().sh_offset < cut)
        throw Error("the runtime was changed after packing; use an unpacked runtime");
    image.sections.pop_back();
    for (size_t i = 0; i < image.sections.size(); ++i) {
        // The name table may lie past the cut, as sectionTail moved it there and its text is kept
        // in sectionNames. SHT_NOBITS sections take no space in the file, so their offset says
        // nothing.
        if (i != image.header.e_shstrndx && image.sections[i].sh_type != SHT_NOBITS && image.sections[i].sh_offset >= cut)
            throw Error("the runtime was changed after packing; use an unpacked runtime");
    }
}

Image readImage(const std::string &file) {
    Image image;
    image.header = readHeader(file);
    image.segments = readTable<Elf64_Phdr>(file, image.header.e_phoff, image.header.e_phnum);
    if (image.header.e_shnum != 0) {
        image.sections = readTable<Elf64_Shdr>(file, image.header.e_shoff, image.header.e_shnum);
        const Elf64_Shdr &names = image.sections[image.header.e_shstrndx];
        image.sectionNames = std::string(contentOf(file, names.sh_offset, names.sh_size));
    }
    image.bytes = file;
    if (const auto tail = findOwnTail(file, image.header, image.segments)) {
        dropOwnTail(image, tail->p_offset);
        // Returns before the check below, which looks at the old file and would still find its
        // note there.
        return image;
    }
    for (const Elf64_Phdr &segment : image.segments) {
        if (holdsResourceNote(file, segment))
            throw Error("the runtime carries a resource note in a layout this packer did not write");
    }
    return image;
}

// Exactly one sentinel, inside a loaded segment of the image, so that the runtime reads the byte we set.
void setFuse(std::string &image, const std::vector<Elf64_Phdr> &segments) {
    const std::string_view sentinel(fuseSentinel, sizeof(fuseSentinel) - 1);
    std::vector<size_t> flags;
    for (size_t at = image.find(sentinel); at != std::string::npos; at = image.find(sentinel, at + 1)) {
        // The flag is the single character right after the sentinel.
        const size_t flag = at + sentinel.size();
        // A '1' is accepted too, since a runtime packed before already has its fuse set. Other
        // text that merely contains the sentinel is passed over.
        if (flag >= image.size() || (image[flag] != '0' && image[flag] != '1')) continue;
        const bool loaded = std::any_of(segments.begin(), segments.end(), [&](const Elf64_Phdr &s) {
            return s.p_type == PT_LOAD && inside(s, at) && inside(s, flag);
        });
        if (loaded) flags.push_back(flag);
    }
    if (flags.empty()) throw Error("the runtime has no resource fuse; is it a vexbloom runtime?");
    if (flags.size() > 1) throw Error("the runtime holds more than one resource fuse");
    image[flags.front()] = '1';
}

uint32_t sectionNameIndex(std::string &names) {
    // The zero on both sides makes the search match a whole name, not the end of a longer one;
    // found + 1 then skips the leading zero. After an earlier packing the name is already there
    // and is used again.
    const std::string wanted = std::string(1, '\0') + noteSectionName + '\0';
    const size_t found = names.find(wanted);
    if (found != std::string::npos) return static_cast<uint32_t>(found + 1);
    // Index 0 of a name table stands for the empty name, so a new table begins with a zero byte.
    if (names.empty()) names += '\0';
    const auto index = static_cast<uint32_t>(names.size());
    names += std::string(noteSectionName) + '\0';
    return index;
}

// Sequential writes that know their file offset; gaps become holes.
class Output {
  public:
    // The position is counted from 0, so fd has to be an empty, seekable file.
    explicit Output(int fd) : fd(fd) {}
    void write(std::string_view data) {
        writeAll(fd, data.data(), data.size());
        position += data.size();
    }
    // The offset must not lie before the current position; the difference is unsigned.
    void padTo(uint64_t offset) { write(std::string(offset - position, '\0')); }
    void skipTo(uint64_t offset) {
        if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) throw Error("cannot seek in the output");
        position = offset;
    }
    // For bytes that others wrote to the same descriptor: the file has moved on already, only the
    // count has to follow.
    void advance(uint64_t count) { position += count; }

  private:
    int fd;
    uint64_t position = 0;
};

// Tail positions are file offsets; adding delta gives the matching address. loadEnd is the first
// offset behind the note.
struct Layout {
    uint64_t page = minPage;
    uint64_t delta = 0; // p_vaddr - p_offset of the lowest PT_LOAD
    uint64_t tailOffset = 0;
    uint64_t noteOffset = 0;
    uint64_t noteSize = 0;
    uint64_t loadEnd = 0;
    size_t lastLoad = 0;
};

// The tail goes where the kernel, ld.so and older loaders all find its program headers at
// base + delta + e_phoff: past both the file and the memory image, on a page boundary.
Layout planTail(const Image &image, uint64_t archiveSize) {
    Layout layout;
    uint64_t lowest = UINT64_MAX, highestEnd = 0;
    bool anyLoad = false;
    for (size_t i = 0; i < image.segments.size(); ++i) {
        const Elf64_Phdr &s = image.segments[i];
        if (s.p_type != PT_LOAD) continue;
        anyLoad = true;
        layout.page = std::max<uint64_t>(layout.page, s.p_align);
        if (s.p_vaddr < lowest) {
            lowest = s.p_vaddr;
            layout.delta = s.p_vaddr - s.p_offset;
        }
        // Uses the size in memory, which for a segment with zero-initialised data is larger than
        // its size in the file.
        highestEnd = std::max(highestEnd, s.p_vaddr + s.p_memsz);
        layout.lastLoad = i;
    }
    if (!anyLoad) throw Error("the runtime has no loadable segment");
    const uint64_t tableSize = (image.segments.size() + 2) * sizeof(Elf64_Phdr);
    // With 56 bytes per header, 73 fit into 4096 bytes, so the runtime may have up to 71 of its
    // own.
    if (tableSize > minPage) throw Error("the runtime has too many program headers to add two more");
    // With pages of 0x1000, a file of 0x5234 bytes, memory up to 0x9100 and a delta of 0x1000, the
    // choices are 0x6000 and 0xa000 - 0x1000 = 0x9000. The tail goes to offset 0x9000 and address
    // 0xa000, clear of both.
    layout.tailOffset = std::max(roundUp(image.bytes.size(), layout.page), roundUp(highestEnd, layout.page) - layout.delta);
    layout.noteOffset = layout.tailOffset + roundUp(tableSize, 16);
    layout.noteSize = notePrefixSize + roundUp(archiveSize, 4);
    layout.loadEnd = layout.noteOffset + layout.noteSize;
    return layout;
}

std::string programHeaders(const Image &image, const Layout &layout) {
    const uint64_t tableSize = (image.segments.size() + 2) * sizeof(Elf64_Phdr);
    const uint64_t tailAddress = layout.tailOffset + layout.delta;
    // Table and note are mapped by this one segment, so its file size and memory size are equal.
    const Elf64_Phdr load = {PT_LOAD, PF_R, layout.tailOffset, tailAddress, tailAddress,
                             layout.loadEnd - layout.tailOffset, layout.loadEnd - layout.tailOffset, layout.page};
    const uint64_t noteAddress = layout.noteOffset + layout.delta;
    const Elf64_Phdr note = {PT_NOTE, PF_R, layout.noteOffset, noteAddress, noteAddress, layout.noteSize, layout.noteSize, 4};
    std::string table;
    for (size_t i = 0; i < image.segments.size(); ++i) {
        Elf64_Phdr segment = image.segments[i];
        // The dynamic loader takes the load address from this entry, so it has to describe the
        // moved table.
        if (segment.p_type == PT_PHDR) {
            segment.p_offset = layout.tailOffset;
            segment.p_vaddr = segment.p_paddr = tailAddress;
            segment.p_filesz = segment.p_memsz = tableSize;
        }
        appendRaw(table, segment);
        if (i == layout.lastLoad) appendRaw(table, load); // PT_LOADs stay in ascending order
    }
    // With the PT_LOAD above this makes two entries more, the count that tableSize and e_phnum
    // assume.
    appendRaw(table, note);
    return table;
}

// readelf lists notes by section: the section table is copied to the end of the file with one
// note section more, at the end so no index changes.
std::string sectionTail(Image &image, const Layout &layout, uint64_t namesOffset) {
    std::string names = image.sectionNames;
    const uint32_t nameIndex = sectionNameIndex(names);
    const uint64_t tableOffset = roundUp(namesOffset + names.size(), 8);
    std::vector<Elf64_Shdr> sections = image.sections;
    // Only the name table's own header moves; the other sections keep their offsets, as their
    // bytes stay in place.
    sections[image.header.e_shstrndx].sh_offset = namesOffset;
    sections[image.header.e_shstrndx].sh_size = names.size();
    Elf64_Shdr note{};
    note.sh_name = nameIndex;
    note.sh_type = SHT_NOTE;
    note.sh_flags = SHF_ALLOC;
    note.sh_addr = layout.noteOffset + layout.delta;
    note.sh_offset = layout.noteOffset;
    note.sh_size = layout.noteSize;
    note.sh_addralign = 4;
    sections.push_back(note);
    // Counts from SHN_LORESERVE on cannot be stored in e_shnum.
    if (sections.size() >= SHN_LORESERVE) throw Error("the runtime has too many sections to add one more");
    image.header.e_shoff = tableOffset;
    image.header.e_shnum = static_cast<Elf64_Half>(sections.size());
    std::string tail = names + std::string(tableOffset - namesOffset - names.size(), '\0');
    for (const Elf64_Shdr &section : sections) appendRaw(tail, section);
    return tail;
}

// The words are the name size, the archive size without padding, and the type 0. The archive
// follows directly.
std::string noteHeader(uint64_t archiveSize) {
    std::string header;
    appendRaw(header, static_cast<uint32_t>(noteNameSize));
    appendRaw(header, static_cast<uint32_t>(archiveSize));
    appendRaw(header, static_cast<uint32_t>(0));
    header.append(resources::resourceNoteName, noteNameSize);
    header.resize(notePrefixSize, '\0');
    return header;
}

} // namespace

void writeEmbedded(int fd, const std::string &runtime, const ArchivePlan &archive) {
    Image image = readImage(runtime);
    // Works on the image without its old tail. Otherwise a packed file that contains the sentinel
    // text could count as a second fuse.
    setFuse(image.bytes, image.segments);
    if (archive.size > UINT32_MAX) throw Error("the archive is larger than a note can hold (4 GiB)");
    const Layout layout = planTail(image, archive.size);
    const std::string table = programHeaders(image, layout);
    const uint64_t namesOffset = roundUp(layout.loadEnd, 8);
    const std::string sections = image.sections.empty() ? std::string() : sectionTail(image, layout, namesOffset);
    image.header.e_phoff = layout.tailOffset;
    image.header.e_phnum = static_cast<Elf64_Half>(image.segments.size() + 2);
    // Comes after the changes to e_phoff, e_phnum and the section fields, so the image carries
    // them all.
    std::memcpy(image.bytes.data(), &image.header, sizeof(image.header));

    Output out(fd);
    out.write(image.bytes);
    // The gap up to the page boundary reads as zeros.
    out.skipTo(layout.tailOffset);
    out.write(table);
    out.padTo(layout.noteOffset);
    out.write(noteHeader(archive.size));
    writeArchive(fd, archive);
    // writeArchive writes exactly archive.size bytes or throws, so the count stays true.
    out.advance(archive.size);
    out.padTo(layout.loadEnd);
    // A runtime without a section table ends with the note.
    if (sections.empty()) return;
    out.padTo(namesOffset);
    out.write(sections);
}

} // namespace pack
