// vexbloom-pack: packs an application directory into a resource archive, either as the file
// resources.vex or inside a copy of the runtime executable.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "pack_archive.h"
#include "pack_elf.h"

namespace {

namespace stdfs = std::filesystem;

constexpr char usage[] =
    "usage: vexbloom-pack --app <dir> --runtime <exe> --output <exe>\n"
    "       vexbloom-pack --app <dir> --bundle <resources.vex>\n"
    "\n"
    "Packs every file below <dir> into a resource archive. With --runtime, writes a copy of the\n"
    "runtime that carries the archive (a runtime packed before has its archive replaced); with\n"
    "--bundle, writes the archive alone. The runtime's own data (.tmp, .storage, vexbloomjs.log),\n"
    "an old resources.vex at the top of <dir> and the output itself are left out.\n";

struct UsageError : pack::Error {
    using pack::Error::Error;
};

struct Options {
    stdfs::path app, runtime, output, bundle;
};

Options parseOptions(int argc, char **argv) {
    std::map<std::string, stdfs::path> values;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name != "--app" && name != "--runtime" && name != "--output" && name != "--bundle")
            throw UsageError("unknown option " + name);
        if (!value && i + 1 < argc) value = argv[++i];
        if (!value || value->empty()) throw UsageError(name + " needs a value");
        if (!values.emplace(name, *value).second) throw UsageError(name + " is given twice");
    }
    Options options{values["--app"], values["--runtime"], values["--output"], values["--bundle"]};
    if (options.app.empty()) throw UsageError("--app is required");
    const bool embed = !options.runtime.empty() || !options.output.empty();
    if (embed == !options.bundle.empty()) throw UsageError("give either --runtime and --output, or --bundle");
    if (embed && (options.runtime.empty() || options.output.empty())) throw UsageError("--runtime and --output go together");
    return options;
}

std::string readWhole(const stdfs::path &path) {
    std::error_code ec;
    const uintmax_t size = stdfs::is_regular_file(path, ec) ? stdfs::file_size(path, ec) : 0;
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) throw pack::Error("the runtime " + path.string() + " is not a readable file");
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<uintmax_t>(in.gcount()) != size) throw pack::Error("cannot read the runtime " + path.string());
    return bytes;
}

// The output appears complete or not at all: written beside its final name, then renamed.
class TemporaryOutput {
  public:
    TemporaryOutput(const stdfs::path &target, mode_t mode) : target(target) {
        std::string pattern = target.string() + ".XXXXXX";
        file.reset(::mkstemp(pattern.data()));
        if (!file) throw pack::Error("cannot create " + pattern + ": " + std::strerror(errno));
        path = pattern;
        if (::fchmod(file.get(), mode) != 0) throw pack::Error("cannot set the mode of " + path.string());
    }
    TemporaryOutput(const TemporaryOutput &) = delete;
    TemporaryOutput &operator=(const TemporaryOutput &) = delete;
    ~TemporaryOutput() {
        if (!committed) ::unlink(path.c_str());
    }
    int descriptor() const { return file.get(); }
    void commit() {
        const bool synced = ::fsync(file.get()) == 0;
        if (!file.close() || !synced) throw pack::Error("cannot write " + path.string());
        if (::rename(path.c_str(), target.c_str()) != 0) throw pack::Error("cannot write " + target.string() + ": " + std::strerror(errno));
        committed = true;
    }

  private:
    stdfs::path target, path;
    base::UniqueFd file;
    bool committed = false;
};

mode_t defaultFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

mode_t modeOf(const stdfs::path &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw pack::Error("cannot read " + file.string());
    return st.st_mode & 07777;
}

void run(const Options &options) {
    const stdfs::path output = options.bundle.empty() ? options.output : options.bundle;
    std::vector<stdfs::path> excluded = {output};
    if (!options.runtime.empty()) excluded.push_back(options.runtime);
    const std::string runtime = options.runtime.empty() ? std::string() : readWhole(options.runtime);
    const pack::ArchivePlan archive = pack::planArchive(options.app, excluded);
    TemporaryOutput out(output, options.runtime.empty() ? defaultFileMode() : modeOf(options.runtime));
    if (options.runtime.empty()) pack::writeArchive(out.descriptor(), archive);
    else pack::writeEmbedded(out.descriptor(), runtime, archive);
    out.commit();
    std::printf("vexbloom-pack: wrote %s (%zu files, %llu bytes of resources)\n", output.c_str(), archive.files.size(),
                static_cast<unsigned long long>(archive.size));
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    try {
        run(parseOptions(argc, argv));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "vexbloom-pack: %s\n\n%s", e.what(), usage);
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vexbloom-pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
