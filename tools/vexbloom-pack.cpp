// vexbloom-pack: packs an application directory into a resource archive, either as the file
// resources.vex or inside a copy of the runtime executable; "init" writes a new application and
// "package" makes an installable package of one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "pack_init.h"
#include "pack_package.h"

namespace {

namespace stdfs = std::filesystem;

// Goes to stdout with exit status 0 when help is asked for, and to stderr after the message of a
// UsageError. It repeats facts held in the code, such as the template names, the default template
// and the three formats, so a change to any of them has to be made here too.
constexpr char usage[] =
    "usage: vexbloom-pack --app <dir> --runtime <exe> --output <exe>\n"
    "       vexbloom-pack --app <dir> --bundle <resources.vex>\n"
    "       vexbloom-pack init <dir> [--template vanilla|typescript]\n"
    "       vexbloom-pack package --app <dir> --runtime <exe> --format deb|rpm|tar.gz [--output <file>]\n"
    "\n"
    "Packs every file below <dir> into a resource archive. With --runtime, writes a copy of the\n"
    "runtime that carries the archive (a runtime packed before has its archive replaced); with\n"
    "--bundle, writes the archive alone. The runtime's own data (.tmp, .storage, vexbloomjs.log),\n"
    "an old resources.vex at the top of <dir> and the output itself are left out.\n"
    "\n"
    "init writes a new application into <dir>, which is created if missing and must be empty\n"
    "otherwise, from the template vanilla (the default, plain JavaScript) or typescript. The app's\n"
    "id and title come from the name of <dir>. Run it with: vexbloom --path=<dir> --load-dir-res\n"
    "\n"
    "package packs <dir> into a copy of the runtime as above and makes a .deb, an .rpm or a .tar.gz\n"
    "of it with a desktop entry, icons and AppStream metainfo, from the \"package\" section of\n"
    "vexbloom.config.json. Without --output it is written to the working directory under the\n"
    "usual name for the format.\n";

// Marks a mistake in the command line as opposed to a failure while working: main answers it with
// the usage text and status 2, where other exceptions give the message alone and status 1.
struct UsageError : pack::Error {
    using pack::Error::Error;
};

// An empty path means the option was not given. After parseOptions, app is set together with
// either bundle alone or both runtime and output.
struct Options {
    stdfs::path app, runtime, output, bundle;
};

// Accepts both "--app=dir" and "--app dir". With no arguments the loop does not run and the
// missing --app is reported.
Options parseOptions(int argc, char **argv) {
    std::map<std::string, stdfs::path> values;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        // Splits at the first '=', so "--app=a=b" gives the value "a=b". The value is copied out
        // before name is cut down to the option itself.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name != "--app" && name != "--runtime" && name != "--output" && name != "--bundle")
            throw UsageError("unknown option " + name);
        // The following argument is taken as the value whatever it looks like, even if it starts
        // with "--".
        if (!value && i + 1 < argc) value = argv[++i];
        if (!value || value->empty()) throw UsageError(name + " needs a value");
        if (!values.emplace(name, *value).second) throw UsageError(name + " is given twice");
    }
    // operator[] yields an empty path for an option that was not given. The loop has refused empty
    // values, so emptiness can only mean absence from here on.
    Options options{values["--app"], values["--runtime"], values["--output"], values["--bundle"]};
    if (options.app.empty()) throw UsageError("--app is required");
    const bool embed = !options.runtime.empty() || !options.output.empty();
    // Equal sides mean that both forms were asked for or neither was: --runtime with --bundle
    // compares true with true, --app alone compares false with false, and both are refused.
    if (embed == !options.bundle.empty()) throw UsageError("give either --runtime and --output, or --bundle");
    if (embed && (options.runtime.empty() || options.output.empty()))
        throw UsageError("--runtime and --output go together");
    return options;
}

// Returns the file's bytes unchanged. The size is taken first and the read must deliver exactly
// that many bytes, so a file that shrinks in between raises an error instead of giving a truncated
// runtime.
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
    // The temporary name extends the target's own, which keeps both in one directory and so lets
    // rename replace the target in a single step. mkstemp writes the chosen name into pattern,
    // hence path is set only afterwards.
    TemporaryOutput(const stdfs::path &target, mode_t mode) : target(target) {
        std::string pattern = target.string() + ".XXXXXX";
        file.reset(::mkstemp(pattern.data()));
        if (!file) throw pack::Error("cannot create " + pattern + ": " + std::strerror(errno));
        path = pattern;
        // mkstemp creates the file readable and writable by its owner only. fchmod sets the wanted
        // mode exactly, without applying the umask.
        if (::fchmod(file.get(), mode) != 0) throw pack::Error("cannot set the mode of " + path.string());
    }
    TemporaryOutput(const TemporaryOutput &) = delete;
    TemporaryOutput &operator=(const TemporaryOutput &) = delete;
    // Without a successful commit, for instance when an exception leaves run, the temporary file
    // is removed and the target stays as it was.
    ~TemporaryOutput() {
        if (!committed) ::unlink(path.c_str());
    }
    int descriptor() const { return file.get(); }
    // Call once, after the last write to descriptor(), which is closed here.
    void commit() {
        // The data is flushed to disk before the rename, so that the final name does not come to
        // stand for unwritten contents. The descriptor is closed even if the flush failed, and
        // either failure stops the rename.
        const bool synced = ::fsync(file.get()) == 0;
        if (!file.close() || !synced) throw pack::Error("cannot write " + path.string());
        if (::rename(path.c_str(), target.c_str()) != 0)
            throw pack::Error("cannot write " + target.string() + ": " + std::strerror(errno));
        // Set only after the rename, so that each earlier failure still leaves the destructor to
        // delete the temporary file.
        committed = true;
    }

private:
    stdfs::path target, path;
    base::UniqueFd file;
    bool committed = false;
};

// The umask can only be read by setting it, so it is cleared and put back at once. It belongs to
// the whole process: a file created between the two calls would escape the user's mask. A mask of
// 022 gives 0666 & ~022 = 0644.
mode_t defaultFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

mode_t modeOf(const stdfs::path &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw pack::Error("cannot read " + file.string());
    // Drops the file type and keeps the permissions with the setuid, setgid and sticky bits:
    // 0100755 becomes 0755.
    return st.st_mode & 07777;
}

void run(const Options &options) {
    const stdfs::path output = options.bundle.empty() ? options.output : options.bundle;
    // Output and runtime may lie below the app directory, so both are handed to planArchive as
    // paths to leave out.
    std::vector<stdfs::path> excluded = {output};
    if (!options.runtime.empty()) excluded.push_back(options.runtime);
    // The runtime is held in memory before any output is made, so --output may name the same file
    // as --runtime.
    const std::string runtime = options.runtime.empty() ? std::string() : readWhole(options.runtime);
    // The plan comes before the temporary file, which could otherwise be found in the app
    // directory and packed.
    const pack::ArchivePlan archive = pack::planArchive(options.app, excluded);
    // A packed executable takes over the runtime's mode, and with it the execute bits. A bare
    // archive gets the mode of an ordinary new file.
    TemporaryOutput out(output, options.runtime.empty() ? defaultFileMode() : modeOf(options.runtime));
    if (options.runtime.empty()) pack::writeArchive(out.descriptor(), archive);
    else pack::writeEmbedded(out.descriptor(), runtime, archive);
    out.commit();
    std::printf("vexbloom-pack: wrote %s (%zu files, %llu bytes of resources)\n", output.c_str(), archive.files.size(),
                static_cast<unsigned long long>(archive.size));
}

std::string templateList() {
    std::string list;
    for (const std::string_view name : pack::templateNames()) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

// argv[1] is "init".
pack::InitOptions parseInitOptions(int argc, char **argv) {
    pack::InitOptions options;
    std::optional<std::string> templateName;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        // Without '=', eq is npos and substr returns the whole argument, so one comparison covers
        // both spellings.
        if (arg.substr(0, eq) == "--template") {
            if (templateName) throw UsageError("--template is given twice");
            if (eq != std::string::npos) templateName = arg.substr(eq + 1);
            else if (i + 1 < argc) templateName = argv[++i];
            // Catches "--template" as the last argument, where templateName is still unset, as
            // well as "--template=".
            if (!templateName || templateName->empty()) throw UsageError("--template needs a value: " + templateList());
            continue;
        }
        // Only arguments longer than one character count as options, so a lone "-" is taken as a
        // directory name.
        if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg);
        if (!options.dir.empty())
            throw UsageError("init takes one directory, not " + options.dir.string() + " and " + arg);
        // An empty dir stands for "not given yet", so an empty argument must not be stored as one.
        if (arg.empty()) throw UsageError("init needs a directory name, not an empty one");
        options.dir = arg;
    }
    if (options.dir.empty()) throw UsageError("init needs the directory to write the app into");
    // The first entry of templateNames is the default, so reordering that list changes what a
    // plain init writes.
    options.templateName = templateName.value_or(std::string(pack::templateNames().front()));
    const auto &names = pack::templateNames();
    if (std::find(names.begin(), names.end(), options.templateName) == names.end())
        throw UsageError("unknown template \"" + options.templateName + "\"; the templates are " + templateList());
    return options;
}

// A path as the user can paste it into a shell.
std::string shellWord(const std::string &text) {
    // Anything outside this set, including spaces, '~' and '$', leads to quoting, and so does an
    // empty text, which becomes '' and remains a word of its own.
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-./+,:@%") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    // A single quote cannot appear inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// argv[1] is "package".
pack::PackageOptions parsePackageOptions(int argc, char **argv) {
    std::map<std::string, std::string> values;
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name != "--app" && name != "--runtime" && name != "--output" && name != "--format")
            throw UsageError("unknown option " + name + " for package");
        if (!value && i + 1 < argc) value = argv[++i];
        if (!value || value->empty()) throw UsageError(name + " needs a value");
        if (!values.emplace(name, *value).second) throw UsageError(name + " is given twice");
    }
    // --output is missing from this check because it is optional; left out, it reaches
    // buildPackage as an empty path.
    if (values["--app"].empty() || values["--runtime"].empty() || values["--format"].empty())
        throw UsageError("package needs --app, --runtime and --format");
    static const std::map<std::string, pack::PackageFormat> formats = {
        {"deb", pack::PackageFormat::Deb}, {"rpm", pack::PackageFormat::Rpm}, {"tar.gz", pack::PackageFormat::TarGz}};
    const auto format = formats.find(values["--format"]);
    if (format == formats.end())
        throw UsageError("unknown format \"" + values["--format"] + "\"; use deb, rpm or tar.gz");
    // Filled by position, so the order here must follow the declaration of PackageOptions.
    return {values["--app"], values["--runtime"], values["--output"], format->second};
}

void runPackage(const pack::PackageOptions &options) {
    const stdfs::path written = pack::buildPackage(options);
    std::printf("vexbloom-pack: wrote %s\n", written.c_str());
}

void runInit(const pack::InitOptions &options) {
    const pack::AppNames names = pack::namesFor(options.dir);
    const size_t count = pack::scaffold(options, names);
    // Quoted for the printed commands only; the files are written through options.dir itself.
    const std::string dir = shellWord(options.dir.string());
    std::printf("vexbloom-pack: wrote the %s app \"%s\" (%s) to %s, %zu files\n", options.templateName.c_str(),
                names.title.c_str(), names.id.c_str(), options.dir.c_str(), count);
    std::printf("\nRun it:\n  vexbloom --path=%s --load-dir-res\n", dir.c_str());
    if (options.templateName == "typescript")
        std::printf(
            "Compile src/main.ts into www/main.js whenever it changes:\n  npx -p typescript tsc --watch -p %s\n",
            dir.c_str());
}

bool isHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

} // namespace

int main(int argc, char **argv) {
    // Help after a subcommand is recognised only as the sole further argument. In "init --help x"
    // it reaches parseInitOptions and is refused as an unknown option.
    const bool initHelp =
        argc == 3 && (std::strcmp(argv[1], "init") == 0 || std::strcmp(argv[1], "package") == 0) && isHelp(argv[2]);
    if ((argc == 2 && isHelp(argv[1])) || initHelp) {
        std::fputs(usage, stdout);
        return 0;
    }
    // Handlers are tried in order, so the one for UsageError stands before the general one.
    // Parsing happens inside the try as well, because the parsers report by throwing.
    try {
        if (argc >= 2 && std::strcmp(argv[1], "init") == 0) runInit(parseInitOptions(argc, argv));
        else if (argc >= 2 && std::strcmp(argv[1], "package") == 0) runPackage(parsePackageOptions(argc, argv));
        else run(parseOptions(argc, argv));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "vexbloom-pack: %s\n\n%s", e.what(), usage);
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vexbloom-pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
