// Graphics adapters and disks from sysfs.
#include "lib/sysinfo/sysinfo.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/helpers.h"
#include "lib/sysinfo/sysinfo_text.h"

namespace sysinfo {

namespace {

namespace stdfs = std::filesystem;

// Names of the vendors whose adapters and virtual devices are common, for machines without pci.ids.
const std::pair<const char *, const char *> knownVendors[] = {
    {"1002", "Advanced Micro Devices, Inc. [AMD/ATI]"},
    {"1013", "Cirrus Logic"},
    {"102b", "Matrox Electronics Systems Ltd."},
    {"10de", "NVIDIA Corporation"},
    {"1234", "QEMU"},
    {"13b5", "ARM"},
    {"15ad", "VMware"},
    {"1a03", "ASPEED Technology, Inc."},
    {"1af4", "Red Hat, Inc."},
    {"1b36", "Red Hat, Inc."},
    {"5143", "Qualcomm Technologies, Inc"},
    {"80ee", "InnoTek Systemberatung GmbH"},
    {"8086", "Intel Corporation"},
};

// Directory iteration has no defined order, so sorting by path is what gives callers a stable one.
// A root that can't be opened yields an empty list.
std::vector<stdfs::path> sortedEntries(const std::string &root) {
    std::vector<stdfs::path> entries;
    std::error_code error;
    for (const auto &entry : stdfs::directory_iterator(root, error)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string readTrimmed(const stdfs::path &path) { return trim(readText(path.string())); }

uint64_t readUnsigned(const stdfs::path &path) {
    const std::string text = readTrimmed(path);
    // The digit check rejects signs, which strtoull would accept; a missing file reads as empty
    // text and gives 0.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// "0x10DE" → "10de".
std::string pciId(const std::string &text) {
    // compare clamps to the text's length, so empty or short text is no error and simply passes
    // through.
    return helpers::toLowerAscii(text.compare(0, 2, "0x") == 0 ? text.substr(2) : text);
}

std::string vendorFromPciIds(const std::string &id) {
    for (const char *path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        std::istringstream lines(readText(path));
        for (std::string line; std::getline(lines, line);) {
            // Vendor lines start in the first column with the id, as in "8086  Intel Corporation",
            // whereas device lines are indented by a tab and so can't match. The result is the
            // text after the id, trimmed. An empty id matches nothing, because four characters are
            // compared with none.
            if (line.size() > 6 && line.compare(0, 4, id) == 0 && line[4] == ' ') return trim(line.substr(4));
        }
    }
    return "";
}

// The installed database takes precedence, and the built-in table fills in where it is absent or
// lacks the id. An id unknown to both gives an empty string.
std::string vendorName(const std::string &id) {
    if (std::string name = vendorFromPciIds(id); !name.empty()) return name;
    for (const auto &[known, name] : knownVendors) {
        if (id == known) return name;
    }
    return "";
}

// "254:0" → the device number.
dev_t deviceNumber(const std::string &text) {
    const size_t colon = text.find(':');
    // 0 stands for "no device" throughout this code, and malformed or missing text maps to it.
    if (colon == std::string::npos) return 0;
    return makedev(std::strtoul(text.c_str(), nullptr, 10), std::strtoul(text.c_str() + colon + 1, nullptr, 10));
}

// The disk's own device number and those of its partitions.
std::set<dev_t> deviceNumbers(const stdfs::path &disk) {
    std::set<dev_t> numbers{deviceNumber(readTrimmed(disk / "dev"))};
    for (const stdfs::path &entry : sortedEntries(disk.string())) {
        // Partitions are the subdirectories holding a file named "partition"; others, such as
        // queue, are passed over.
        if (stdfs::exists(entry / "partition")) numbers.insert(deviceNumber(readTrimmed(entry / "dev")));
    }
    // Mounts without a local device also carry 0. Left in the set, it would make a disk with an
    // unreadable number claim those mounts.
    numbers.erase(0);
    return numbers;
}

// The device a local mount lives on; 0 for mounts not from /dev (network, virtual), which are never
// touched so that a dead network share cannot hang the query.
dev_t mountedDevice(const Mount &mount) {
    if (mount.source.compare(0, 5, "/dev/") != 0) return 0;
    struct stat status {};
    // For a device node, st_rdev is the number of the device it stands for, while st_dev would be
    // that of the file system holding the node.
    if (stat(mount.source.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) return status.st_rdev;
    // Sources like /dev/root name no node: the mounted file system tells its device instead.
    if (stat(mount.target.c_str(), &status) == 0) return status.st_dev;
    return 0;
}

std::string diskVendor(const stdfs::path &disk) {
    std::string vendor = readTrimmed(disk / "device/vendor");
    // Some disks give a numeric PCI id here instead of a name: "0x1af4" is looked up as "1af4". If
    // the lookup finds nothing, the raw id is returned, so the field isn't lost.
    if (vendor.compare(0, 2, "0x") != 0) return vendor;
    const std::string name = vendorName(pciId(vendor));
    return name.empty() ? vendor : name;
}

std::string diskSerial(const stdfs::path &disk) {
    const std::string serial = readTrimmed(disk / "serial");
    // The serial sits in one of two places depending on the driver; the disk's own attribute is
    // preferred.
    return serial.empty() ? readTrimmed(disk / "device/serial") : serial;
}

uint64_t freeBytes(const std::string &mountPoint) {
    struct statvfs space {};
    if (statvfs(mountPoint.c_str(), &space) != 0) return 0;
    // f_bavail leaves out the blocks reserved for root, and it counts in units of f_frsize: 1000
    // blocks of 4096 bytes are 4096000. Widening first keeps the product in 64 bits.
    return static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

bool octalEscapeAt(const std::string &field, size_t at) {
    // Three more characters must follow the backslash. In "a\040", of size 5, the backslash at
    // index 1 just fits, since 1 + 3 is below 5.
    if (field[at] != '\\' || at + 3 >= field.size()) return false;
    const std::string digits = field.substr(at + 1, 3);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; });
}

// The kernel writes space, tab, newline and backslash in mount fields as \ooo.
std::string decodeMountField(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (!octalEscapeAt(field, i)) {
            out += field[i];
            continue;
        }
        // "My\040Disk" becomes "My Disk": the digits 040 in base 8 are 32, a space. Skipping three
        // here, plus the loop's own step, passes the whole escape.
        out += static_cast<char>(std::strtoul(field.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
    }
    return out;
}

} // namespace

std::vector<Mount> parseMounts(const std::string &text) {
    std::vector<Mount> mounts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string source, target;
        // Splitting at blanks works because blanks inside a field are still escaped here, so
        // decoding has to come afterwards. Lines with fewer than two fields are skipped.
        if (!(fields >> source >> target)) continue;
        mounts.push_back({decodeMountField(source), decodeMountField(target)});
    }
    return mounts;
}

std::vector<Gpu> gpus(const std::string &pciRoot) {
    std::vector<Gpu> found;
    for (const stdfs::path &device : sortedEntries(pciRoot)) {
        // PCI base class 0x03: display controllers (VGA, XGA, 3D).
        if (readTrimmed(device / "class").compare(0, 4, "0x03") != 0) continue;
        Gpu gpu;
        gpu.vendorId = pciId(readTrimmed(device / "vendor"));
        gpu.deviceId = pciId(readTrimmed(device / "device"));
        gpu.vendor = vendorName(gpu.vendorId);
        // Drivers that don't provide these two files leave the sizes at 0.
        gpu.dedicatedMemory = readUnsigned(device / "mem_info_vram_total");
        gpu.sharedMemory = readUnsigned(device / "mem_info_gtt_total");
        found.push_back(std::move(gpu));
    }
    return found;
}

std::vector<Disk> disks(const std::string &blockRoot, const std::string &mountsFile) {
    std::vector<std::pair<std::string, dev_t>> mounted;
    // Each mount's device is looked up once here rather than again for every disk.
    for (const Mount &mount : parseMounts(readText(mountsFile))) mounted.emplace_back(mount.target, mountedDevice(mount));
    std::vector<Disk> found;
    for (const stdfs::path &entry : sortedEntries(blockRoot)) {
        // Only hardware-backed disks have a device link; loop, RAM and zram devices do not.
        if (!stdfs::exists(entry / "device")) continue;
        Disk disk;
        disk.vendor = diskVendor(entry);
        disk.model = readTrimmed(entry / "device/model");
        disk.serial = diskSerial(entry);
        // The kernel gives this size in 512-byte sectors whatever the disk's own block size: 2048
        // sectors are 1048576 bytes.
        disk.total = readUnsigned(entry / "size") * 512;
        const std::set<dev_t> numbers = deviceNumbers(entry);
        for (const auto &[target, device] : mounted) {
            // Comparing device numbers instead of names finds mounts of the whole disk and of its
            // partitions alike. Mount points keep the order of the mount table.
            if (numbers.count(device)) disk.mountPoints.push_back(target);
        }
        // The free space is that of the file system at the first mount point; an unmounted disk
        // keeps 0.
        if (!disk.mountPoints.empty()) disk.free = freeBytes(disk.mountPoints.front());
        found.push_back(std::move(disk));
    }
    return found;
}

} // namespace sysinfo
