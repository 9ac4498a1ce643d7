/*
 * Answers questions about memory, processor, kernel and distribution by reading small system text
 * files or calling uname, then handing the text to parsers that touch no files themselves. The
 * key-value files share one line splitter, and both the distribution's and the kernel's release
 * pass through the same version formatter. A file that can't be read counts as empty text, which
 * the parsers turn into zeros, empty strings or a zero version instead of an error. Processor
 * facts are layered: cpuinfo supplies the base, and sysfs values replace parts of it where they
 * exist.
 */
#include "lib/sysinfo/sysinfo.h"

#include <sys/utsname.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "base/files.h"
#include "lib/sysinfo/sysinfo_text.h"

namespace sysinfo {

std::string readText(const std::string &path) { return fs::readSequentially(path).value_or(""); }

std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

namespace {

// "key<sep>value" lines; the key and the value trimmed.
std::vector<std::pair<std::string, std::string>> keyValueLines(const std::string &text, char separator) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(separator);
        if (at == std::string::npos) continue;
        lines.emplace_back(trim(line.substr(0, at)), trim(line.substr(at + 1)));
    }
    return lines;
}

uint64_t toUnsigned(const std::string &text) {
    // strtoull would accept a minus sign and wrap the number round, so the text has to start with
    // a digit. Parsing stops at the first other character: "16384 kB" gives 16384.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// A shell-style value of os-release: double or single quotes, backslash escapes inside double quotes.
std::string unquote(const std::string &value) {
    // Text without a matching pair of quotes is returned as it is. The size check keeps a lone
    // quote from counting as both ends.
    if (value.size() < 2 || (value[0] != '"' && value[0] != '\'') || value.back() != value[0]) return value;
    std::string inner = value.substr(1, value.size() - 2);
    if (value[0] == '\'') return inner;
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
        // Skips the backslash and keeps what follows, so \" becomes a quote. A backslash at the
        // very end stays.
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        out += inner[i];
    }
    return out;
}

// The two release formats differ just in their key names. If a key occurs twice, the later line
// wins, and a missing version key gives "0.0.0-0".
OperatingSystem osFromFields(const std::string &text, const char *nameKey, const char *fullNameKey,
                             const char *versionKey) {
    OperatingSystem os;
    std::string version;
    for (const auto &[key, value] : keyValueLines(text, '=')) {
        if (key == nameKey) os.name = unquote(value);
        else if (key == fullNameKey) os.fullName = unquote(value);
        else if (key == versionKey) version = unquote(value);
    }
    os.version = versionString(version);
    return os;
}

struct utsname unameOf() {
    // Zeroed first, so the fields read as empty strings should uname fail.
    struct utsname names {};
    uname(&names);
    return names;
}

// Counts the distinct cores and packages among (package, core) pairs.
void countTopology(const std::set<std::pair<std::string, std::string>> &cores, Cpu &cpu) {
    std::set<std::string> packages;
    for (const auto &core : cores) packages.insert(core.first);
    cpu.physicalCores = static_cast<uint32_t>(cores.size());
    cpu.packages = static_cast<uint32_t>(packages.size());
}

// The kernel's own topology, which every architecture exposes; left alone when it is not there.
void readSysfsTopology(Cpu &cpu) {
    std::set<std::pair<std::string, std::string>> cores;
    std::error_code error;
    // With the error code, a directory that can't be opened yields an empty loop instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", error)) {
        const std::string name = entry.path().filename().string();
        // Accepts cpu0 or cpu12, but not neighbours such as cpufreq and cpuidle, whose fourth
        // character is no digit.
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(name[3]))) {
            continue;
        }
        const std::string package = trim(readText(entry.path().string() + "/topology/physical_package_id"));
        const std::string core = trim(readText(entry.path().string() + "/topology/core_id"));
        // An entry without both ids is left out; an empty id would otherwise count as a package or
        // core of its own.
        if (package.empty() || core.empty()) continue;
        cores.emplace(package, core);
    }
    if (!cores.empty()) countTopology(cores, cpu);
}

} // namespace

Memory parseMeminfo(const std::string &text) {
    std::map<std::string, uint64_t> bytes;
    // The fields used below are given in kB, so "2048 kB" is stored as 2097152 bytes. Looking up a
    // missing key yields 0.
    for (const auto &[key, value] : keyValueLines(text, ':')) bytes[key] = toUnsigned(value) * 1024;
    Memory memory;
    memory.physicalTotal = bytes["MemTotal"];
    memory.physicalAvailable = bytes["MemAvailable"];
    memory.virtualTotal = bytes["VmallocTotal"];
    const uint64_t used = bytes["VmallocUsed"];
    // Guards the unsigned subtraction, which would wrap to a huge number if more were used than
    // the total.
    memory.virtualAvailable = memory.virtualTotal > used ? memory.virtualTotal - used : 0;
    return memory;
}

Cpu parseCpuinfo(const std::string &text) {
    Cpu cpu;
    std::set<std::pair<std::string, std::string>> cores;
    std::string package, core;
    double megahertz = 0;
    for (const auto &[key, value] : keyValueLines(text, ':')) {
        if (key == "processor") {
            // A "processor" line opens the block of the next thread. The ids are cleared so that a
            // block lacking one can't borrow it from the block before.
            ++cpu.logicalThreads;
            package.clear();
            core.clear();
        } else if (key == "vendor_id" && cpu.vendor.empty()) {
            cpu.vendor = value;
        } else if (key == "model name" && cpu.model.empty()) {
            cpu.model = value;
        } else if (key == "cpu MHz" && megahertz == 0) {
            megahertz = std::strtod(value.c_str(), nullptr);
        } else if (key == "physical id") {
            package = value;
        } else if (key == "core id") {
            core = value;
        }
        // Runs after each line, so the pair is recorded as soon as both ids are known; repeats
        // vanish in the set.
        if (!package.empty() && !core.empty()) cores.emplace(package, core);
    }
    // Converts MHz to Hz: 2400.5 becomes 2400500000. The check keeps infinities and NaN away from
    // the integer conversion.
    if (std::isfinite(megahertz) && megahertz > 0) cpu.frequency = static_cast<uint64_t>(std::llround(megahertz * 1e6));
    if (!cores.empty()) {
        countTopology(cores, cpu);
    } else {
        // Without topology lines, each thread counts as a core, in one package if there are
        // threads at all.
        cpu.physicalCores = cpu.logicalThreads;
        cpu.packages = cpu.logicalThreads > 0 ? 1 : 0;
    }
    return cpu;
}

Architecture architectureFromMachine(const std::string &machine) {
    if (machine == "x86_64") return Architecture::X64;
    // A prefix match, so names such as armv7l count too; the other names must match exactly.
    if (machine.compare(0, 3, "arm") == 0) return Architecture::Arm;
    if (machine == "ia64" || machine == "IA64") return Architecture::Itanium;
    if (machine == "i686") return Architecture::X86;
    return Architecture::Unknown;
}

std::string versionString(const std::string &release) {
    unsigned long parts[4] = {0, 0, 0, 0};
    const char *at = release.c_str();
    // Reads up to three dotted numbers and leaves missing ones at 0, so "12" gives "12.0.0-0".
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*at)); ++i) {
        char *end = nullptr;
        parts[i] = std::strtoul(at, &end, 10);
        at = end;
        if (*at != '.') break;
        ++at;
    }
    // The build number counts only if a digit follows the dash directly: "6.5-rc1" gives
    // "6.5.0-0".
    if (*at == '-' && std::isdigit(static_cast<unsigned char>(at[1]))) parts[3] = std::strtoul(at + 1, nullptr, 10);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "-" +
           std::to_string(parts[3]);
}

OperatingSystem parseOsRelease(const std::string &text) {
    return osFromFields(text, "NAME", "PRETTY_NAME", "VERSION_ID");
}

OperatingSystem parseLsbRelease(const std::string &text) {
    return osFromFields(text, "DISTRIB_ID", "DISTRIB_DESCRIPTION", "DISTRIB_RELEASE");
}

Memory memory() { return parseMeminfo(readText("/proc/meminfo")); }

Architecture architecture() { return architectureFromMachine(unameOf().machine); }

Kernel kernel() {
    const struct utsname names = unameOf();
    const std::string system = names.sysname;
    Kernel kernel;
    if (system == "Linux") kernel.kind = KernelKind::Linux;
    else if (system == "Darwin") kernel.kind = KernelKind::Darwin;
    else if (system.compare(0, 7, "Windows") == 0) kernel.kind = KernelKind::WindowsNt;
    kernel.version = versionString(names.release);
    return kernel;
}

OperatingSystem operatingSystem() {
    // The first file with content wins; lsb-release is consulted when neither has any.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const std::string text = readText(path);
        if (!text.empty()) return parseOsRelease(text);
    }
    return parseLsbRelease(readText("/etc/lsb-release"));
}

Cpu cpu() {
    Cpu cpu = parseCpuinfo(readText("/proc/cpuinfo"));
    // Must follow the parsing, since it overwrites the core and package counts that cpuinfo gave.
    readSysfsTopology(cpu);
    // The rated maximum, where cpufreq exposes one, rather than the momentary clock.
    const uint64_t kilohertz = toUnsigned(trim(readText("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")));
    // cpufreq reports kHz: 3600000 becomes 3600000000 Hz. A missing file reads as 0 and leaves the
    // cpuinfo clock in place.
    if (kilohertz > 0) cpu.frequency = kilohertz * 1000;
    return cpu;
}

} // namespace sysinfo
