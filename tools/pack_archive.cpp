/*
 * Builds an archive in two passes. planArchive walks the application directory, hashes the files
 * it takes, gives each its offset and returns the finished header with the file list. writeArchive
 * then writes that header and streams the files in list order. The header is fixed before any data
 * is copied, so the second pass stops with an Error when a file no longer has its planned length.
 */
#include "pack_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace pack {

namespace stdfs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint64_t blockSize = 4194304;
// The runtime reads offsets as signed 32-bit numbers.
constexpr uint64_t maxOffset = 0x7fffffff;
// Written by the runtime below the application directory; never part of the application.
const std::array<const char *, 4> runtimeOutputs = {".tmp", ".storage", "resources.vex", "vexbloomjs.log"};

// Writes the high half of each byte first, so 0xa3 becomes "a3".
std::string hex(const unsigned char *bytes, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest newDigest() {
    Digest digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) throw Error("SHA-256 is not available");
    return digest;
}

// Ends the digest, so it can be called once per context and no data may follow. SHA-256 yields 32
// bytes, hence 64 digits.
std::string finish(const Digest &digest) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest.get(), value, &size);
    return hex(value, size);
}

// The file's hash and one hash per 4 MiB block, read in one pass.
json integrityOf(const stdfs::path &file, uint64_t &size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error("cannot read " + file.string());
    const Digest whole = newDigest();
    json blocks = json::array();
    std::string block(blockSize, '\0');
    size = 0;
    do {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto count = static_cast<size_t>(in.gcount());
        // Only bad() means a read error here; a short last block sets the end and fail bits in
        // normal use.
        if (in.bad()) throw Error("cannot read " + file.string());
        // A file of exactly 4 MiB fills the first read without reaching the end, and the second
        // read gets 0 bytes and stops here. An empty file passes this line because blocks is still
        // empty, so it gets one block, the hash of no bytes.
        if (count == 0 && !blocks.empty()) break;
        const Digest part = newDigest();
        EVP_DigestUpdate(whole.get(), block.data(), count);
        EVP_DigestUpdate(part.get(), block.data(), count);
        blocks.push_back(finish(part));
        // The size is the number of bytes hashed, not one asked from the file system, so size and
        // hash describe the same data.
        size += count;
    } while (in);
    return {{"algorithm", "SHA256"}, {"hash", finish(whole)}, {"blockSize", blockSize}, {"blocks", blocks}};
}

bool isExcluded(const stdfs::path &path, const std::vector<stdfs::path> &excluded) {
    for (const stdfs::path &other : excluded) {
        std::error_code ec;
        // Compares the identity of the files, not the spelling of the paths, so a relative path or
        // a link matches too. With the error code, a failed comparison counts as not excluded and
        // does not throw.
        if (stdfs::equivalent(path, other, ec)) return true;
    }
    return false;
}

std::vector<stdfs::directory_entry> sortedEntries(const stdfs::path &dir) {
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) throw Error("cannot list " + dir.string() + ": " + ec.message());
    std::vector<stdfs::directory_entry> entries(it, stdfs::directory_iterator());
    // The order in which a directory lists its entries is unspecified; sorting by name gives the
    // same tree the same offsets on each run.
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.path().filename().string() < b.path().filename().string(); });
    return entries;
}

class Planner {
  public:
    // Keeps references to both arguments, so they must outlive the planner.
    Planner(ArchivePlan &plan, const std::vector<stdfs::path> &excluded) : plan(plan), excluded(excluded) {}

    json directory(const stdfs::path &dir, bool isRoot) {
        json files = json::object();
        for (const stdfs::directory_entry &entry : sortedEntries(dir)) {
            const std::string name = entry.path().filename().string();
            // These names are skipped at the top level only; a .tmp directory further down is
            // packed.
            if (isRoot && std::find(runtimeOutputs.begin(), runtimeOutputs.end(), name) != runtimeOutputs.end()) continue;
            if (isExcluded(entry.path(), excluded)) continue;
            std::error_code ec;
            // is_directory and is_regular_file follow links. A link to a directory is therefore
            // held back here, which also prevents endless recursion through a link to a parent,
            // while a link to a file is packed with the contents of its target.
            const bool isLink = entry.is_symlink(ec);
            if (entry.is_directory(ec) && !isLink) files[name] = directory(entry.path(), false);
            else if (entry.is_regular_file(ec)) files[name] = file(entry.path());
            else warn(entry.path(), isLink ? "a link to a directory" : "not a regular file");
        }
        return {{"files", std::move(files)}};
    }

    uint64_t dataAreaSize() const { return dataSize; }

  private:
    json file(const stdfs::path &path) {
        // The limit concerns where a file starts, so the check comes before its own size is added.
        if (dataSize > maxOffset) throw Error("the application is too large: files past 2 GiB cannot be read back");
        uint64_t size = 0;
        json integrity = integrityOf(path, size);
        // The offset counts from the start of the data area, without the header, and is stored as
        // decimal text. Files of 10 and 5 bytes get "0" and "10", and the next one "15".
        json node = {{"size", size}, {"offset", std::to_string(dataSize)}, {"integrity", std::move(integrity)}};
        // Must stay in step with dataSize: the list order is the order of the offsets.
        plan.files.push_back({path, size});
        dataSize += size;
        return node;
    }

    static void warn(const stdfs::path &path, const char *why) {
        std::fprintf(stderr, "vexbloom-pack: skipping %s (%s)\n", path.c_str(), why);
    }

    ArchivePlan &plan;
    const std::vector<stdfs::path> &excluded;
    uint64_t dataSize = 0;
};

// Least significant byte first, whatever the machine: 260 becomes the bytes 04 01 00 00.
std::string word(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

} // namespace

void writeAll(int fd, const char *data, size_t size, const std::string &what) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        // An interrupted call has written nothing and is repeated. A call may also take only part
        // of the data, so the loop continues with the rest; a result of 0 counts as failure, since
        // it would make no progress.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw Error("cannot write " + what + ": " + std::strerror(errno));
        data += written;
        size -= static_cast<size_t>(written);
    }
}

ArchivePlan planArchive(const stdfs::path &appDir, const std::vector<stdfs::path> &excluded) {
    std::error_code ec;
    if (!stdfs::is_directory(appDir, ec)) throw Error("the application directory " + appDir.string() + " does not exist");
    ArchivePlan plan;
    Planner planner(plan, excluded);
    const json tree = planner.directory(appDir, true);
    std::string text;
    try {
        // dump() throws on strings that are not valid UTF-8, and file names can hold arbitrary
        // bytes.
        text = tree.dump();
    } catch (const json::type_error &) {
        throw Error("a file name in " + appDir.string() + " is not valid UTF-8");
    }
    // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16. The check below keeps all sums
    // within 32 bits.
    const uint64_t padded = (text.size() + 3) / 4 * 4;
    if (padded + 16 > UINT32_MAX) throw Error("the application has too many files for one archive");
    const auto pickle = static_cast<uint32_t>(padded + 8);
    // For a text of 13 bytes the words are 4, 24, 20 and 13, followed by the text and 3 zero
    // bytes, 32 bytes in all. The second and third word each count the bytes that follow them,
    // padding included; the fourth is the bare text length.
    plan.header = word(4) + word(pickle) + word(pickle - 4) + word(static_cast<uint32_t>(text.size())) + text +
                  std::string(padded - text.size(), '\0');
    plan.size = plan.header.size() + planner.dataAreaSize();
    return plan;
}

void writeArchive(int fd, const ArchivePlan &plan) {
    writeAll(fd, plan.header.data(), plan.header.size());
    std::string buffer(1 << 20, '\0');
    for (const ArchiveFile &file : plan.files) {
        std::ifstream in(file.source, std::ios::binary);
        uint64_t copied = 0;
        // The loop goes on when copied equals the size, so that one more read can meet the end of
        // the file or find that it has grown. Surplus data is not written.
        while (in && copied <= file.size) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto count = static_cast<size_t>(in.gcount());
            copied += count;
            if (copied <= file.size) writeAll(fd, buffer.data(), count);
        }
        // Covers a file that cannot be opened, a read error, and a file that became shorter or
        // longer than planned.
        if (!in.eof() || copied != file.size) throw Error(file.source.string() + " changed while packing");
    }
}

} // namespace pack
