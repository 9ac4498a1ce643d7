// File streams: opened once, read in blocks that travel as "openedFile" events.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "api/fs/fs.h"
#include "api/fs/fs_fields.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/unique_fd.h"

namespace fs {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr int64_t defaultBlockSize = 256;

// Streams stay open for as long as the caller likes; they must not take the last descriptors,
// which the server needs to accept clients and answer them.
constexpr rlim_t reservedDescriptors = 16;

// A read-only stream over a descriptor opened close-on-exec, which std::ifstream cannot do: no
// program started while the stream is open inherits it.
struct Stream {
    explicit Stream(int fd) : buffer(fd, std::ios::in | std::ios::binary), in(&buffer) {}
    __gnu_cxx::stdio_filebuf<char> buffer; // closes the descriptor with the stream
    std::istream in;
};

std::map<int, std::unique_ptr<Stream>> openedFiles;
std::mutex openedFilesLock;

void dispatchOpenedFileEvent(int id, const std::string &action, const nlohmann::json &data) {
    events::dispatch("openedFile", {{"id", id}, {"action", action}, {"data", data}});
}

bool isBinaryEvent(const std::string &event) { return event.size() >= 6 && event.compare(event.size() - 6, 6, "Binary") == 0; }

constexpr int64_t uncappedBlockSize = 1 << 20;

// Bytes left after the read position; the stream's state and position are left as they were.
int64_t remainingBytes(const Lock &, std::istream &stream) {
    const std::streamoff here = stream.tellg();
    const std::streamoff end = stream.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
    stream.rdbuf()->pubseekpos(here, std::ios::in);
    return here < 0 || end < 0 ? 0 : std::max<int64_t>(end - here, 0);
}

void readStreamBlock(const Lock &lock, const OpenedFileEvent &request, std::istream &stream, std::string &buffer) {
    const int64_t blockSize = request.size < 0 ? defaultBlockSize : request.size;
    // A block longer than what is left reads short and raises the end-of-file flag. Only large blocks
    // are capped by what the file holds (so a huge size never over-allocates): measuring takes two
    // seeks, which would throw away the stream's buffer on every small block.
    const int64_t wanted = blockSize <= uncappedBlockSize ? blockSize : std::min(blockSize, remainingBytes(lock, stream) + 1);
    buffer.resize(static_cast<size_t>(wanted));
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.resize(static_cast<size_t>(stream.gcount()));
    if (isBinaryEvent(request.event)) dispatchOpenedFileEvent(request.id, "dataBinary", base64::to_base64(buffer));
    else dispatchOpenedFileEvent(request.id, "data", buffer);
}

void readStream(const Lock &lock, const OpenedFileEvent &request, std::istream &stream) {
    if (!stream.eof()) {
        const bool wholeFile = request.event == "readAll" || request.event == "readAllBinary";
        std::string buffer;
        while (stream.peek() != std::istream::traits_type::eof()) {
            readStreamBlock(lock, request, stream, buffer);
            if (!wholeFile) break;
        }
    }
    if (stream.eof()) dispatchOpenedFileEvent(request.id, "end", nullptr);
}

int smallestFreeId(const Lock &) {
    int id = 0;
    for (const auto &entry : openedFiles) {
        if (entry.first != id) break;
        ++id;
    }
    return id;
}

bool isReadEvent(const std::string &event) {
    return event == "read" || event == "readAll" || event == "readBinary" || event == "readAllBinary";
}

// Descriptors are handed out lowest first, so one numbered this high means fewer than the
// reserve are left below the limit.
bool leavesReserve(int fd) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<rlim_t>(fd) + reservedDescriptors < limit.rlim_cur;
}

} // namespace

OpenFileResult openFile(const std::string &path) {
    // Only regular files: a FIFO would block the open and a device could feed "readAll" for ever.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {-1, std::strerror(errno)};
    if (!leavesReserve(fd.get())) return {-1, std::strerror(EMFILE)};
    auto stream = std::make_unique<Stream>(fd.release());
    Lock lock(openedFilesLock);
    const int id = smallestFreeId(lock);
    openedFiles.emplace(id, std::move(stream));
    return {id, ""};
}

bool updateOpenedFile(const OpenedFileEvent &request) {
    Lock lock(openedFilesLock);
    const auto found = openedFiles.find(request.id);
    if (found == openedFiles.end()) return false;
    std::istream &stream = found->second->in;
    if (request.event == "close") {
        openedFiles.erase(found);
        return true;
    }
    // A block of zero bytes never reaches the end of the file, so "readAll" could not finish.
    if (isReadEvent(request.event)) {
        if (request.size == 0) return false;
        readStream(lock, request, stream);
        return true;
    }
    if (request.event == "seek") {
        stream.clear();
        stream.seekg(std::max<int64_t>(request.pos, 0), std::ios::beg);
        // Past what the filesystem can address: stand at the end, so the next read reports it.
        if (stream.fail()) {
            stream.clear();
            stream.seekg(0, std::ios::end);
        }
        return true;
    }
    return false;
}

} // namespace fs

namespace fs::controllers {

namespace {

// Stream ids are 32-bit; anything outside cannot name a stream.
bool toStreamId(int64_t value, int &id) {
    if (value < 0 || value > std::numeric_limits<int>::max()) return false;
    id = static_cast<int>(value);
    return true;
}

} // namespace

nlohmann::json openFile(const nlohmann::json &input) {
    const std::string path = helpers::stringMember(input, "path");
    if (auto refused = scopeRefusal(path, Read)) return *refused;
    const OpenFileResult opened = fs::openFile(path);
    if (opened.id < 0)
        return errors::makeErrorOutput(errors::VE_FS_FILOPER,
                                       opened.reason.empty() ? path : path + " (" + opened.reason + ")");
    return successOutput(opened.id);
}

nlohmann::json updateOpenedFile(const nlohmann::json &input) {
    helpers::requireMembers(input, {"id", "event"});
    const int64_t requestedId = helpers::integerMember(input, "id");
    OpenedFileEvent request;
    request.event = helpers::stringMember(input, "event");
    if (isReadEvent(request.event)) request.size = helpers::integerMember(input, "data", -1);
    if (request.event == "seek") request.pos = helpers::integerMember(input, "data", -1);
    if (!toStreamId(requestedId, request.id) || !fs::updateOpenedFile(request))
        return errors::makeErrorOutput(errors::VE_FS_UNLTOUP, std::to_string(requestedId));
    return successOutput();
}

nlohmann::json getOpenedFiles(const nlohmann::json &) {
    nlohmann::json ids = nlohmann::json::array();
    Lock lock(openedFilesLock);
    for (const auto &entry : openedFiles) ids.push_back(entry.first);
    return successOutput(ids);
}

nlohmann::json getOpenedFileInfo(const nlohmann::json &input) {
    const int64_t requestedId = helpers::integerMember(input, "id");
    int id = -1;
    Lock lock(openedFilesLock);
    const auto found = toStreamId(requestedId, id) ? openedFiles.find(id) : openedFiles.end();
    if (found == openedFiles.end()) return errors::makeErrorOutput(errors::VE_FS_UNLTFOP, std::to_string(requestedId));
    std::istream &stream = found->second->in;
    return successOutput({{"id", id},
                          {"eof", stream.eof()},
                          {"pos", static_cast<int64_t>(stream.tellg())},
                          {"lastRead", static_cast<int64_t>(stream.gcount())}});
}

} // namespace fs::controllers
