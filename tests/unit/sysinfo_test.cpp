/*
 * Feeds literal texts in the format of the Linux system files to the parsers and compares the
 * structures they return. The GPU and disk cases build a small device tree in a temporary
 * directory and pass its path to the function under test. The disk case also borrows the device
 * number of the machine's real root file system, so that a fixture partition can be matched with a
 * mount at /.
 */
#include "lib/sysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>

namespace stdfs = std::filesystem;

namespace {

// The parent directories come first because an ofstream does not create them and would fail
// without a word. The stream is a temporary, so the file is flushed and closed before the function
// returns.
void writeFile(const stdfs::path &path, const std::string &text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Owns one fresh directory per test. The destructor also runs when a failed ASSERT returns early
// from the test body, so the fixture tree does not stay behind.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/sysinfo-test-XXXXXX";
        // mkdtemp replaces the six X in place and returns the same buffer, so the pattern must be
        // a writable array. The path keeps its own copy of the name.
        path = mkdtemp(pattern);
    }
    ~TempDir() { stdfs::remove_all(path); }
    stdfs::path path;
};

} // namespace

TEST(Meminfo, ReadsTheFourFieldsInBytes) {
    const sysinfo::Memory memory = sysinfo::parseMeminfo("MemTotal:       16384 kB\n"
                                                         "MemFree:         1000 kB\n"
                                                         "MemAvailable:    8192 kB\n"
                                                         "VmallocTotal:   34359738367 kB\n"
                                                         "VmallocUsed:       17524 kB\n");
    EXPECT_EQ(memory.physicalTotal, 16384ull * 1024);
    EXPECT_EQ(memory.physicalAvailable, 8192ull * 1024);
    EXPECT_EQ(memory.virtualTotal, 34359738367ull * 1024);
    // Available virtual memory is total minus used: 34359738367 - 17524 = 34359720843 kB, then
    // times 1024. The ull suffix keeps the arithmetic in 64 bits.
    EXPECT_EQ(memory.virtualAvailable, (34359738367ull - 17524) * 1024);
}

TEST(Meminfo, MissingOrOddFieldsGiveZeroNotGarbage) {
    // MemTotal has no digits, MemAvailable is absent, and 20 kB used exceeds 10 kB in total.
    // Unsigned 10 - 20 would wrap to a huge number, so the result has to be held at 0.
    const sysinfo::Memory memory = sysinfo::parseMeminfo("MemTotal: lots\nVmallocTotal: 10 kB\nVmallocUsed: 20 kB\n");
    EXPECT_EQ(memory.physicalTotal, 0u);
    EXPECT_EQ(memory.physicalAvailable, 0u);
    EXPECT_EQ(memory.virtualTotal, 10u * 1024);
    EXPECT_EQ(memory.virtualAvailable, 0u) << "used above total must not wrap around";
    EXPECT_EQ(sysinfo::parseMeminfo("").physicalTotal, 0u);
}

TEST(Cpuinfo, CountsThreadsCoresAndPackagesOfTwoSocketsWithSmt) {
    std::string text;
    // Two packages, two cores each, two threads per core.
    for (int processor = 0; processor < 8; ++processor) {
        text += "processor\t: " + std::to_string(processor) + "\n";
        text += "vendor_id\t: GenuineIntel\n";
        text += "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n";
        // The later processors show a lower clock, so a parser that let the last entry win would
        // give 1200500000 and not the expected 2400000000 Hz.
        text += "cpu MHz\t\t: " + std::string(processor == 0 ? "2400.000" : "1200.500") + "\n";
        // Processors 0 to 3 belong to package 0 and 4 to 7 to package 1, while the core ids run 0,
        // 0, 1, 1 in both. Processor 6, for example, is package 1, core 1. Core ids repeat between
        // packages, so the four cores come out only when package and core are counted as a pair.
        text += "physical id\t: " + std::to_string(processor / 4) + "\n";
        text += "core id\t\t: " + std::to_string((processor / 2) % 2) + "\n\n";
    }
    const sysinfo::Cpu cpu = sysinfo::parseCpuinfo(text);
    EXPECT_EQ(cpu.vendor, "GenuineIntel");
    EXPECT_EQ(cpu.model, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    EXPECT_EQ(cpu.frequency, 2400000000u);
    EXPECT_EQ(cpu.logicalThreads, 8u);
    EXPECT_EQ(cpu.physicalCores, 4u);
    EXPECT_EQ(cpu.packages, 2u);
}

TEST(Cpuinfo, ArmListingWithoutTopologyCountsEachProcessorAsACore) {
    // There is no physical id or core id here, so each processor has to stand for one core, all in
    // a single package. A text without processors, as in the last check, gives 0 packages, not 1.
    const sysinfo::Cpu cpu = sysinfo::parseCpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n"
                                                   "processor\t: 1\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n");
    EXPECT_EQ(cpu.vendor, "");
    EXPECT_EQ(cpu.model, "");
    EXPECT_EQ(cpu.frequency, 0u);
    EXPECT_EQ(cpu.logicalThreads, 2u);
    EXPECT_EQ(cpu.physicalCores, 2u);
    EXPECT_EQ(cpu.packages, 1u);
    EXPECT_EQ(sysinfo::parseCpuinfo("").packages, 0u);
}

TEST(Architecture, NamesFromTheKernelMachine) {
    // Similar names do not imply the same result: i686 is X86 but i386 is Unknown, and aarch64
    // does not count as Arm. Both spellings of ia64 are accepted.
    const std::pair<const char *, sysinfo::Architecture> cases[] = {
        {"x86_64", sysinfo::Architecture::X64},    {"armv7l", sysinfo::Architecture::Arm},
        {"arm", sysinfo::Architecture::Arm},       {"ia64", sysinfo::Architecture::Itanium},
        {"IA64", sysinfo::Architecture::Itanium},  {"i686", sysinfo::Architecture::X86},
        {"aarch64", sysinfo::Architecture::Unknown}, {"i386", sysinfo::Architecture::Unknown},
        {"riscv64", sysinfo::Architecture::Unknown}, {"", sysinfo::Architecture::Unknown},
    };
    for (const auto &[machine, expected] : cases) EXPECT_EQ(sysinfo::architectureFromMachine(machine), expected) << machine;
}

TEST(Version, FourNumbersFromReleaseTexts) {
    // The result has the form a.b.c-d, with 0 for each number that is missing. In 6.18.44-fc-v3296
    // the text after the dash does not start with a digit, so the last number is 0 and 3296 is not
    // picked up. Leading zeros vanish, which turns 22.04 into 22.4.
    const std::pair<const char *, const char *> cases[] = {
        {"5.15.0-91-generic", "5.15.0-91"},
        {"6.18.44-fc-v3296", "6.18.44-0"},
        {"6.1.0-18-amd64", "6.1.0-18"},
        {"6.8-rc1", "6.8.0-0"},
        {"12", "12.0.0-0"},
        {"22.04", "22.4.0-0"},
        {"3.19.1", "3.19.1-0"},
        {"rolling", "0.0.0-0"},
        {"", "0.0.0-0"},
    };
    for (const auto &[release, expected] : cases) EXPECT_EQ(sysinfo::versionString(release), expected) << release;
}

TEST(OsRelease, ReadsNamesAndVersionWithShellQuoting) {
    // PRETTY_NAME stands before NAME, so a plain search for "NAME=" would hit the wrong line. The
    // commented VERSION_ID follows the real one and would give 99.0.0-0 if comments were not
    // skipped.
    const sysinfo::OperatingSystem os = sysinfo::parseOsRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                                                "NAME='Debian GNU/Linux'\n"
                                                                "VERSION_ID=\"12\"\n"
                                                                "# VERSION_ID=99\n"
                                                                "ID=debian\n");
    EXPECT_EQ(os.name, "Debian GNU/Linux");
    EXPECT_EQ(os.fullName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os.version, "12.0.0-0");

    // An unquoted value is taken as it stands, and a backslash before a double quote inside quotes
    // yields the bare quote. Without VERSION_ID the version still has its full form of zeros
    // instead of being empty.
    const sysinfo::OperatingSystem escaped = sysinfo::parseOsRelease("NAME=Alpine\nPRETTY_NAME=\"A \\\"quoted\\\" name\"\n");
    EXPECT_EQ(escaped.name, "Alpine");
    EXPECT_EQ(escaped.fullName, "A \"quoted\" name");
    EXPECT_EQ(escaped.version, "0.0.0-0");
}

TEST(OsRelease, LsbReleaseFields) {
    // The other key names fill the same structure, and the release goes through the same
    // four-number form as above: 22.04 becomes 22.4.0-0.
    const sysinfo::OperatingSystem os = sysinfo::parseLsbRelease("DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n"
                                                                 "DISTRIB_CODENAME=jammy\n"
                                                                 "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\n");
    EXPECT_EQ(os.name, "Ubuntu");
    EXPECT_EQ(os.fullName, "Ubuntu 22.04.3 LTS");
    EXPECT_EQ(os.version, "22.4.0-0");
}

TEST(Mounts, DecodesOctalEscapesAndSkipsShortLines) {
    // Fields are separated by blanks, so a space inside a path is written as \040 and a backslash
    // as \134; the C++ literal doubles each backslash. The blank line and the one-word line have
    // no target, which leaves three of the five lines.
    const std::vector<sysinfo::Mount> mounts = sysinfo::parseMounts("/dev/sda1 / ext4 rw 0 0\n"
                                                                    "\n"
                                                                    "lonely\n"
                                                                    "/dev/sdb1 /media/My\\040Disk\\134x vfat rw 0 0\n"
                                                                    "/dev/sdc1 /odd\\04 ext4 rw 0 0\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_EQ(mounts[0].target, "/");
    EXPECT_EQ(mounts[1].target, "/media/My Disk\\x");
    EXPECT_EQ(mounts[2].target, "/odd\\04") << "an incomplete escape stays as written";
}

TEST(Gpus, DisplayControllersOfAFixturePciTree) {
    TempDir root;
    // The entry with class 0x06 must be left out, while both entries whose class begins with 0x03
    // are expected, although their next two digits differ.
    writeFile(root.path / "0000:00:00.0/class", "0x060000\n");
    writeFile(root.path / "0000:00:00.0/vendor", "0x8086\n");
    writeFile(root.path / "0000:03:00.0/class", "0x030000\n");
    writeFile(root.path / "0000:03:00.0/vendor", "0x1002\n");
    writeFile(root.path / "0000:03:00.0/device", "0x73BF\n");
    writeFile(root.path / "0000:03:00.0/mem_info_vram_total", "17163091968\n");
    writeFile(root.path / "0000:03:00.0/mem_info_gtt_total", "8589934592\n");
    writeFile(root.path / "0000:00:02.0/class", "0x030200\n");
    writeFile(root.path / "0000:00:02.0/vendor", "0x10de\n");
    writeFile(root.path / "0000:00:02.0/device", "0x2204\n");

    const std::vector<sysinfo::Gpu> gpus = sysinfo::gpus(root.path.string());
    ASSERT_EQ(gpus.size(), 2u);
    // The order follows the device address, not the order of creation: 0000:00:02.0 was written
    // last but comes before 0000:03:00.0. Ids lose their 0x prefix and turn to lower case, as
    // 0x73BF becomes 73bf.
    EXPECT_EQ(gpus[0].vendorId, "10de");
    EXPECT_EQ(gpus[0].deviceId, "2204");
    EXPECT_NE(gpus[0].vendor.find("NVIDIA"), std::string::npos);
    // This device has no mem_info files, and a missing size reads as 0.
    EXPECT_EQ(gpus[0].dedicatedMemory, 0u);
    EXPECT_EQ(gpus[1].vendorId, "1002");
    EXPECT_EQ(gpus[1].deviceId, "73bf");
    EXPECT_NE(gpus[1].vendor.find("AMD"), std::string::npos);
    EXPECT_EQ(gpus[1].dedicatedMemory, 17163091968u);
    EXPECT_EQ(gpus[1].sharedMemory, 8589934592u);

    EXPECT_TRUE(sysinfo::gpus((root.path / "missing").string()).empty());
}

TEST(Disks, FixtureBlockTreeWithAPartitionMountedAtRoot) {
    TempDir root;
    // A test cannot mount anything, so it takes the device number of the real / and writes it into
    // the fixture as "major:minor". The mount at / then resolves to the fixture partition.
    struct stat rootStatus {};
    ASSERT_EQ(stat("/", &rootStatus), 0);
    const std::string rootDevice =
        std::to_string(major(rootStatus.st_dev)) + ":" + std::to_string(minor(rootStatus.st_dev)) + "\n";
    const stdfs::path block = root.path / "block";
    writeFile(block / "loop0/size", "2048\n");
    // loop0 carries the root device number too, so it would match the mount; it must be dropped
    // all the same because it has no device entry.
    writeFile(block / "loop0/dev", rootDevice);
    writeFile(block / "sda/size", "1953525168\n");
    writeFile(block / "sda/dev", "250:0\n");
    // The trailing blanks are deliberate: vendor and model have to come back trimmed.
    writeFile(block / "sda/device/vendor", "ATA     \n");
    writeFile(block / "sda/device/model", "Samsung SSD 870 \n");
    writeFile(block / "sda/device/serial", "S5Y1NX0R\n");
    writeFile(block / "sda/sda1/partition", "1\n");
    // The root number sits on the partition while sda itself has 250:0, so the mount point is
    // found only by looking at the partitions below the disk.
    writeFile(block / "sda/sda1/dev", rootDevice);
    writeFile(block / "vdb/size", "8\n");
    writeFile(block / "vdb/dev", "250:16\n");
    // This serial lies directly below the disk, unlike that of sda, which lies below device. Both
    // places have to be read.
    writeFile(block / "vdb/serial", "virtio-serial\n");
    writeFile(block / "vdb/device/vendor", "0x1af4\n");
    // A source with no device node: the mount point tells the device.
    writeFile(root.path / "mounts", "proc /proc proc rw 0 0\n"
                                    "server:/share / nfs rw 0 0\n"
                                    "/dev/no-such-node / ext4 rw 0 0\n");

    const std::vector<sysinfo::Disk> disks = sysinfo::disks(block.string(), (root.path / "mounts").string());
    ASSERT_EQ(disks.size(), 2u) << "loop0 has no device link";
    EXPECT_EQ(disks[0].vendor, "ATA");
    EXPECT_EQ(disks[0].model, "Samsung SSD 870");
    EXPECT_EQ(disks[0].serial, "S5Y1NX0R");
    // The size file counts units of 512 bytes: 1953525168 * 512 = 1000204886016 bytes.
    EXPECT_EQ(disks[0].total, 1953525168ull * 512);
    // Two mount lines name / as their target, yet the mount point must be listed once.
    ASSERT_EQ(disks[0].mountPoints, std::vector<std::string>{"/"});
    struct statvfs space {};
    ASSERT_EQ(statvfs("/", &space), 0);
    // The free space comes from the real root file system and changes between runs, so it is only
    // held between 0 and the capacity, block count times fragment size.
    EXPECT_GT(disks[0].free, 0u);
    EXPECT_LE(disks[0].free, static_cast<uint64_t>(space.f_blocks) * space.f_frsize);

    EXPECT_EQ(disks[1].vendor, "Red Hat, Inc.");
    EXPECT_EQ(disks[1].serial, "virtio-serial");
    EXPECT_TRUE(disks[1].mountPoints.empty());
    EXPECT_EQ(disks[1].free, 0u);
}
