#pragma once
// Facts about the machine from /proc, sysfs, uname, the os-release files and the X server.
// Every query answers empty strings, zeros or empty lists for what the machine does not expose.

#include <cstdint>
#include <string>
#include <vector>

namespace sysinfo {

struct Memory {
    uint64_t physicalTotal = 0;
    uint64_t physicalAvailable = 0;
    uint64_t virtualTotal = 0;
    uint64_t virtualAvailable = 0;
};

enum class Architecture { X64, Arm, Itanium, X86, Unknown };

enum class KernelKind { WindowsNt, Linux, Darwin, Unknown };

struct Kernel {
    KernelKind kind = KernelKind::Unknown;
    std::string version;
};

struct OperatingSystem {
    std::string name;
    std::string fullName;
    std::string version;
};

struct Cpu {
    std::string vendor;
    std::string model;
    uint64_t frequency = 0; // Hz
    uint32_t logicalThreads = 0;
    uint32_t physicalCores = 0;
    uint32_t packages = 0;
};

struct Gpu {
    std::string vendorId; // four lower-case hex digits, as PCI ids are written
    std::string deviceId;
    std::string vendor;
    uint64_t dedicatedMemory = 0;
    uint64_t sharedMemory = 0;
};

struct Display {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 0;
    uint32_t bpp = 0;
    double refreshRate = 0;
};

struct Disk {
    std::string vendor;
    std::string model;
    std::string serial;
    std::vector<std::string> mountPoints;
    uint64_t total = 0;
    uint64_t free = 0;
};

struct Mount {
    std::string source;
    std::string target;
};

Memory memory();
Architecture architecture();
Kernel kernel();
OperatingSystem operatingSystem();
Cpu cpu();
// Display controllers on the PCI bus, in bus address order.
std::vector<Gpu> gpus(const std::string &pciRoot = "/sys/bus/pci/devices");
// One per screen of the X server named by DISPLAY; empty when none can be reached.
std::vector<Display> displays();
// Whole block devices backed by hardware (no loop, RAM or zram devices), in name order.
std::vector<Disk> disks(const std::string &blockRoot = "/sys/block", const std::string &mountsFile = "/proc/mounts");

// Parsers of the texts behind the queries.
Memory parseMeminfo(const std::string &text);
Cpu parseCpuinfo(const std::string &text);
Architecture architectureFromMachine(const std::string &machine);
// "major.minor.patch-build" from a release text such as "5.15.0-91-generic" (5.15.0-91).
std::string versionString(const std::string &release);
OperatingSystem parseOsRelease(const std::string &text);
OperatingSystem parseLsbRelease(const std::string &text);
// Mount table lines with the octal escapes of /proc/mounts decoded.
std::vector<Mount> parseMounts(const std::string &text);

} // namespace sysinfo
