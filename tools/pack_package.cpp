/*
 * Turns an app directory and a runtime binary into one installable file: a .deb, an .rpm or a
 * .tar.gz. Control enters at buildPackage, which reads and checks the app's config into a
 * Metadata, opens a temporary directory and hands both to the builder for the chosen format. The
 * builders share one staging step that fills a usr tree, then add what their format needs and run
 * an external tool over the tree. The text generators escape for their own syntax but rely on the
 * loader having refused control characters, so new metadata must pass through the same checks.
 * Failures that stop a build travel as exceptions, and unwinding removes the temporary directory.
 */
#include "pack_package.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "pack_archive.h"
#include "pack_elf.h"
#include "pack_icon.h"
#include "pack_text.h"

// POSIX leaves this declaration to the program. runProgram passes it on, so child tools see the
// caller's environment, SOURCE_DATE_EPOCH included.
extern char **environ;

namespace pack {

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// freedesktop's main categories; Audio and Video are left out because each needs AudioVideo too.
constexpr const char *mainCategories[] = {"AudioVideo", "Development", "Education", "Game",   "Graphics", "Network",
                                          "Office",     "Science",     "Settings",  "System", "Utility"};

// Filled by loadMetadata, after which every field except homepage is non-empty. An empty homepage
// means the config names none, and each generator then leaves its line out.
struct Metadata {
    std::string appId, name, version, title, summary, maintainer, license, homepage;
    std::vector<std::string> description; // paragraphs
    std::vector<std::string> categories;
    std::string icon; // path inside the app
};

std::string readFile(const stdfs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates missing parent directories and replaces an existing file, so callers can write into a
// tree that does not exist yet.
void writeFile(const stdfs::path &path, const std::string &text, mode_t mode = 0644) {
    stdfs::create_directories(path.parent_path());
    {
        // The inner scope closes the stream before the mode is changed.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings a full disk to light; left to the destructor, a failed write would
        // go unnoticed.
        if (!out.flush()) throw Error("cannot write " + path.string());
    }
    // A file is created under the caller's umask. Setting the mode outright keeps a strict umask
    // from ending up inside the package.
    if (::chmod(path.c_str(), mode) != 0) throw Error("cannot set the mode of " + path.string());
}

// A metadata value goes into control files, rpm build recipes, desktop entries and XML: control
// characters (newlines above all) would start new fields there, so they are refused.
std::string lineField(const json &section, const char *key, const std::string &fallback,
                      const std::string &prefix = "package.") {
    // An absent key yields the fallback as it stands, without the checks below. A key that is
    // present but blank is an error, not a request for the fallback.
    if (!section.contains(key)) return fallback;
    const json &value = section[key];
    if (!value.is_string()) throw Error(prefix + key + " must be a string");
    const std::string text = value.get<std::string>();
    // The parameter is unsigned because UTF-8 bytes from 0x80 up could be negative as plain char
    // and would then count as control characters.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw Error(prefix + key + " must be one line without control characters");
    if (text.find_first_not_of(' ') == std::string::npos) throw Error(prefix + key + " must not be empty");
    return text;
}

// True for empty text as well, so a caller that needs content must test for it separately.
bool matches(const std::string &text, const char *allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

// strchr also finds the terminating NUL of this array, which is why defaultName tests for '\0' on
// its own.
constexpr char lowerDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// The last part of the application id, as a Debian package name ("markdown_editor" -> "markdown-editor").
std::string defaultName(const std::string &appId) {
    // Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole id would be used.
    std::string last = appId.substr(appId.rfind('.') + 1), name;
    for (const char c : last) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A run of other characters becomes one hyphen, and none is put at the start:
        // "org.example.My__App2" gives "my-app2".
        if (std::strchr(lowerDigits, lower) && lower != '\0') name += lower;
        else if (!name.empty() && name.back() != '-') name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    // Can be empty or a single character when the last part has too few usable ones; checkName
    // refuses that result.
    return name;
}

// The name becomes a file name in usr/bin, a directory under usr/share/doc and a field in the
// control file and the rpm recipe, so the character set must keep out slashes, spaces and '%'. The
// length test comes first and guards the access to name[0].
void checkName(const std::string &name) {
    const bool valid = name.size() >= 2 && std::strchr(lowerDigits, name[0]) &&
                       matches(name, "abcdefghijklmnopqrstuvwxyz0123456789+.-");
    if (!valid)
        throw Error("package.name \"" + name +
                    "\" is not a valid package name: use at least two of a-z, 0-9, '+', '-' and '.', starting "
                    "with a letter or digit");
}

// The hyphen is left out because packages put their revision after one: version 1.2 becomes
// "1.2-1" in the Debian files.
void checkVersion(const std::string &version) {
    const bool valid = !version.empty() && std::isdigit(static_cast<unsigned char>(version[0])) &&
                       matches(version, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+~");
    if (!valid)
        throw Error("package.version \"" + version +
                    "\" is not a package version: start with a digit and use letters, digits, '.', '+' and '~'");
}

void checkMaintainer(const std::string &maintainer) {
    const size_t open = maintainer.find(" <");
    const bool valid = open != std::string::npos && open > 0 && maintainer.back() == '>' &&
                       maintainer.find('@', open) != std::string::npos &&
                       maintainer.find_first_of("<>", open + 2) == maintainer.size() - 1;
    if (!valid) throw Error("package.maintainer must read \"Full Name <mail@example.org>\"");
}

// Checks the characters only, not whether the expression names a known licence.
void checkLicense(const std::string &license) {
    if (!matches(license, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+-() "))
        throw Error("package.license must be an SPDX licence expression such as \"MIT\" or \"GPL-3.0-or-later\"");
}

void checkHomepage(const std::string &homepage) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    const bool web = homepage.rfind("https://", 0) == 0 || homepage.rfind("http://", 0) == 0;
    if (!web || homepage.find_first_of(" \"<>") != std::string::npos)
        throw Error("package.homepage must be an http:// or https:// address without spaces or quotes");
}

// Paragraphs are separated by blank lines; a single newline inside one is folded into a space.
std::vector<std::string> descriptionOf(const json &section, const std::string &fallback) {
    // The fallback becomes the single paragraph; loadMetadata passes the summary with a full stop
    // added.
    if (!section.contains("description")) return {fallback};
    if (!section["description"].is_string()) throw Error("package.description must be a string");
    const std::string text = section["description"].get<std::string>();
    // Starts with one open paragraph so that back() is valid from the first character on.
    std::vector<std::string> paragraphs{""};
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Every newline of a run except the last lands here, and the last one adds nothing because
        // the new paragraph is still empty. "a\nb\n\nc" gives "a b" and "c". A line holding only
        // spaces does not split, since the two newlines are then not adjacent.
        if (c == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
            if (!paragraphs.back().empty()) paragraphs.emplace_back();
            continue;
        }
        if (c == '\n' || c == '\t') {
            if (!paragraphs.back().empty()) paragraphs.back() += ' ';
        } else if (c < 0x20 || c == 0x7f) throw Error("package.description must not hold control characters");
        else paragraphs.back() += static_cast<char>(c);
    }
    // Trailing newlines leave an empty paragraph open at the end. Blank ones must go, because the
    // generators write each entry as a paragraph of its own.
    paragraphs.erase(std::remove_if(paragraphs.begin(), paragraphs.end(),
                                    [](const std::string &p) { return p.find_first_not_of(' ') == std::string::npos; }),
                     paragraphs.end());
    if (paragraphs.empty()) throw Error("package.description must not be empty");
    return paragraphs;
}

std::vector<std::string> categoriesOf(const json &section) {
    if (!section.contains("categories")) return {"Utility"};
    const json &list = section["categories"];
    if (!list.is_array() || list.empty()) throw Error("package.categories must be a list of main categories");
    std::vector<std::string> categories;
    for (const json &item : list) {
        // An item that is not a string is dumped as JSON so that the error can show it; such a
        // dump equals none of the known names.
        const std::string name = item.is_string() ? item.get<std::string>() : item.dump();
        if (std::find_if(std::begin(mainCategories), std::end(mainCategories),
                         [&](const char *known) { return name == known; }) == std::end(mainCategories)) {
            std::string known;
            for (const char *c : mainCategories) known += (known.empty() ? "" : ", ") + std::string(c);
            throw Error("package.categories: \"" + name + "\" is not a main category; use one of " + known);
        }
        categories.push_back(name);
    }
    return categories;
}

Metadata loadMetadata(const stdfs::path &app) {
    json config;
    try {
        // Parse errors are turned into an Error that names the file, so the user sees which config
        // is broken.
        config = json::parse(readFile(app / "vexbloom.config.json"));
    } catch (const json::exception &e) {
        throw Error("cannot read " + (app / "vexbloom.config.json").string() + ": " + e.what());
    }
    // A missing section counts as an empty object, so the required keys are reported one by one
    // below.
    const json section = config.value("package", json::object());
    if (!section.is_object()) throw Error("package must be an object");
    const json modes = config.value("modes", json::object());
    const json window = modes.is_object() ? modes.value("window", json::object()) : json::object();
    if (!window.is_object()) throw Error("modes.window must be an object");
    Metadata meta;
    // The id sits at the top level of the config, hence the empty prefix. An absent id comes back
    // empty and gets the same message as a malformed one.
    meta.appId = lineField(config, "applicationId", "", "");
    if (meta.appId.empty() ||
        !matches(meta.appId, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ||
        std::count(meta.appId.begin(), meta.appId.end(), '.') < 2)
        throw Error("applicationId must be a reverse domain name such as \"org.example.App\" to be packaged");
    // The order from here on matters, as each default builds on a field already set. With only the
    // id "org.example.markdown_editor", the name and the title are "markdown-editor", the summary
    // is "markdown-editor desktop application" and the description repeats that with a full stop.
    meta.name = lineField(section, "name", defaultName(meta.appId));
    checkName(meta.name);
    // The fallback comes straight from the top-level config, so checkVersion has to look at the
    // result whichever source supplied it.
    meta.version = lineField(section, "version", config.value("version", std::string("1.0.0")));
    checkVersion(meta.version);
    // The inner call is evaluated even when package.title is set, so a malformed
    // modes.window.title is an error in either case.
    meta.title = lineField(section, "title", lineField(window, "title", meta.name, "modes.window."));
    meta.summary = lineField(section, "summary", meta.title + " desktop application");
    meta.description = descriptionOf(section, meta.summary + ".");
    if (!section.contains("maintainer"))
        throw Error("package.maintainer is required: set it to \"Full Name <mail@example.org>\"");
    meta.maintainer = lineField(section, "maintainer", "");
    checkMaintainer(meta.maintainer);
    if (!section.contains("license")) throw Error("package.license is required: an SPDX licence such as \"MIT\"");
    meta.license = lineField(section, "license", "");
    checkLicense(meta.license);
    meta.homepage = lineField(section, "homepage", "");
    // Runs only for a key that is present, since the empty value of an absent one would fail the
    // check.
    if (section.contains("homepage")) checkHomepage(meta.homepage);
    meta.categories = categoriesOf(section);
    meta.icon = lineField(section, "icon", lineField(window, "icon", "", "modes.window."));
    if (meta.icon.empty())
        throw Error("the package needs an icon: set modes.window.icon (or package.icon) to a square PNG in the app");
    return meta;
}

// A temporary directory removed with everything in it, however the build ends.
class WorkDir {
public:
    WorkDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexbloom-package-XXXXXX";
        // mkdtemp replaces the six X's in place, so the string's own buffer is passed and holds
        // the real name afterwards. The directory is accessible to its owner only.
        if (!::mkdtemp(pattern.data()))
            throw Error("cannot create a temporary directory: " + std::string(std::strerror(errno)));
        path = pattern;
    }
    // A copy would own the same directory, and the first destructor to run would delete it under
    // the other.
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    ~WorkDir() {
        std::error_code ec;
        // The error_code overload does not report failures by throwing; an exception leaving a
        // destructor would end the program.
        stdfs::remove_all(path, ec);
    }
    stdfs::path path;
};

// Runs a program from PATH with an argument vector (no shell) and returns its standard output;
// a failure carries the program's own error output.
std::string runProgram(const std::vector<std::string> &args, const stdfs::path &work, const stdfs::path &cwd = {}) {
    // Standard error goes to a file rather than a second pipe: with one pipe to drain, the child
    // cannot block on the other. Each run truncates the file, so it holds the latest program's
    // messages only.
    const stdfs::path errors = work / "stderr.txt";
    // Close-on-exec keeps these descriptors out of the child; the copies made by dup2 below do not
    // carry the flag and survive as its standard streams.
    base::UniqueFd errFd(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int pipeFds[2];
    if (!errFd || ::pipe2(pipeFds, O_CLOEXEC) != 0) throw Error("cannot run " + args[0]);
    base::UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that asks a question reads end of file instead of waiting on the user's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errFd.get(), 2);
    // Changes the directory in the child alone; this process stays where it is.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char *> argv;
    // The interface wants non-const pointers but does not modify the strings. They point into
    // args, which outlives the call.
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed before reading. While it stays open, read
    // never reports end of file and the loop below would hang.
    writeEnd.reset();
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) throw Error("cannot run " + args[0] + ": " + std::strerror(spawned) + " (is it installed?)");
    std::string out;
    char buffer[65536];
    // Output is drained before waitpid: a child that fills the pipe blocks until someone reads,
    // and waiting first would stall both sides.
    for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure too, not just a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Error(args[0] + " failed: " + readFile(errors));
    return out;
}

// Desktop entry strings: a backslash starts an escape there.
std::string escapeDesktop(const std::string &text) {
    std::string out;
    for (const char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// rpm expands macros in every line of a build recipe: a literal % is written %%.
std::string escapeRpmRecipe(const std::string &text) {
    std::string out;
    for (const char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// Fills lines greedily. Width is counted in bytes, and a word longer than the width gets a line of
// its own rather than being cut. The default of 78 leaves room for the leading space that
// debianControl adds.
std::vector<std::string> wrap(const std::string &paragraph, size_t width = 78) {
    std::vector<std::string> lines{""};
    std::istringstream words(paragraph);
    for (std::string word; words >> word;) {
        // With a width of 10, "alpha beta gamma" keeps "alpha beta" (5 + 1 + 4 = 10) and moves
        // "gamma" to a new line, as 10 + 1 + 5 is too much.
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
    }
    return lines;
}

// Build time, from SOURCE_DATE_EPOCH when set so that rebuilds are byte for byte the same.
std::time_t buildTime() {
    // An empty variable counts as unset.
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    return epoch && *epoch ? static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10)) : std::time(nullptr);
}

// Formats in UTC, so the result does not depend on the machine's time zone; the literal +0000 in
// the Debian changelog relies on that.
std::string formatTime(const char *format) {
    const std::time_t now = buildTime();
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    // strftime needs the result to fit. The longest format in use, the changelog date, takes 31
    // characters.
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::string desktopEntry(const Metadata &meta) {
    std::string categories;
    // The list ends in a semicolon too: Game and Utility give "Game;Utility;".
    for (const std::string &c : meta.categories) categories += c + ";";
    // Exec and Icon must agree with the names that stageExecutable and stageIcons write: the
    // program is found on PATH by package name, and the icon by application id without directory
    // or extension. Neither is escaped, as their checks admit no backslash.
    return "[Desktop Entry]\nType=Application\nName=" + escapeDesktop(meta.title) +
           "\nComment=" + escapeDesktop(meta.summary) + "\nExec=" + meta.name + " %U\nIcon=" + meta.appId +
           "\nTerminal=false\nCategories=" + categories + "\n";
}

std::string metainfo(const Metadata &meta) {
    // checkMaintainer has made sure that " <" is present, so this is the name without the mail
    // address.
    const std::string developer = meta.maintainer.substr(0, meta.maintainer.find(" <"));
    // The id and the version go in unescaped because their checks admit no markup characters; free
    // text goes through markupEscaped.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<component type=\"desktop-application\">\n"
                      "  <id>" +
                      meta.appId +
                      "</id>\n  <metadata_license>FSFAP</metadata_license>\n"
                      "  <project_license>" +
                      markupEscaped(meta.license) +
                      "</project_license>\n"
                      "  <name>" +
                      markupEscaped(meta.title) +
                      "</name>\n"
                      "  <summary>" +
                      markupEscaped(meta.summary) + "</summary>\n  <description>\n";
    for (const std::string &p : meta.description) xml += "    <p>" + markupEscaped(p) + "</p>\n";
    // Must equal the file name stageCommon gives the desktop entry, or software centres cannot
    // connect the two.
    xml += "  </description>\n  <launchable type=\"desktop-id\">" + meta.appId + ".desktop</launchable>\n";
    if (!meta.homepage.empty()) xml += "  <url type=\"homepage\">" + markupEscaped(meta.homepage) + "</url>\n";
    xml += "  <developer_name>" + markupEscaped(developer) +
           "</developer_name>\n  <content_rating type=\"oars-1.1\"/>\n"
           "  <releases>\n    <release version=\"" +
           meta.version + "\" date=\"" + formatTime("%Y-%m-%d") + "\"/>\n  </releases>\n</component>\n";
    return xml;
}

void stageIcons(const Metadata &meta, const stdfs::path &app, const stdfs::path &root) {
    // relative_path drops a leading slash. Joined as an absolute path, "/icons/app.png" would
    // replace the app directory instead of being looked up inside it.
    const stdfs::path source = app / stdfs::path(meta.icon).relative_path();
    const Image image = readPng(source);
    // The image must be square because the code below uses the width alone as its size.
    if (image.width != image.height || image.width == 0)
        throw Error("the icon " + source.string() + " is " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + "; make it square (256x256 or larger is best)");
    for (const unsigned size : iconSizes(image)) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const stdfs::path file = root / "usr/share/icons/hicolor" / dim / "apps" / (meta.appId + ".png");
        stdfs::create_directories(file.parent_path());
        // At its own size the source image is written as decoded; resampling is kept for the other
        // sizes.
        writePng(file, size == image.width ? image : resample(image, size));
        ::chmod(file.c_str(), 0644);
    }
}

// The runtime without its symbols (the archive goes on after stripping: strip would drop it).
void stageExecutable(const PackageOptions &options, const Metadata &meta, const stdfs::path &root,
                     const stdfs::path &work) {
    // The file stays in the work directory after staging, and buildDeb later examines it for
    // linked libraries.
    const stdfs::path stripped = work / "runtime";
    runProgram(
        {"strip", "--strip-unneeded", "--remove-section=.comment", "-o", stripped.string(), options.runtime.string()},
        work);
    // Works from the resolved options, so the output path given here is the real target even when
    // the caller left it empty.
    const ArchivePlan archive = planArchive(options.app, {options.runtime, options.output});
    const stdfs::path target = root / "usr/bin" / meta.name;
    stdfs::create_directories(target.parent_path());
    base::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!out) throw Error("cannot write " + target.string());
    writeEmbedded(out.get(), readFile(stripped), archive);
    // A write error can surface as late as close, so its result is checked as well.
    if (!out.close()) throw Error("cannot write " + target.string());
    ::chmod(target.c_str(), 0755);
}

// roff takes a leading '.' or '\'' as a request and a backslash as an escape.
std::string escapeRoff(const std::string &text) {
    // The prefix "\&" is a zero-width character: the line no longer starts with the dot or quote,
    // yet nothing extra is printed. ".net-tool" becomes "\&.net\-tool".
    std::string out = text.empty() || (text[0] != '.' && text[0] != '\'') ? "" : "\\&";
    for (const char c : text) out += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The NAME line keeps the form "name \- summary", which the manual page index tools parse to list
// the page.
std::string manPage(const Metadata &meta) {
    std::string page = ".TH " + escapeRoff(meta.name) + " 1 \"" + formatTime("%Y-%m-%d") + "\" \"" + meta.version +
                       "\"\n.SH NAME\n" + escapeRoff(meta.name) + " \\- " + escapeRoff(meta.summary) +
                       "\n.SH SYNOPSIS\n.B " + escapeRoff(meta.name) +
                       "\n[\\fIURL\\fR|\\fIFILE\\fR]...\n.SH DESCRIPTION\n";
    // .PP goes between paragraphs only, as the section heading already starts the first one.
    for (size_t i = 0; i < meta.description.size(); ++i)
        page += (i > 0 ? ".PP\n" : "") + escapeRoff(meta.description[i]) + "\n";
    return page;
}

// The part common to all formats. The caller chooses the root, and everything lands under its usr
// directory.
void stageCommon(const PackageOptions &options, const Metadata &meta, const stdfs::path &root,
                 const stdfs::path &work) {
    stageExecutable(options, meta, root, work);
    const stdfs::path man = root / "usr/share/man/man1" / (meta.name + ".1");
    writeFile(man, manPage(meta));
    // gzip replaces the page with a .1.gz file. The -n option leaves the name and time stamp out,
    // so equal pages give equal bytes.
    runProgram({"gzip", "-9n", man.string()}, work);
    writeFile(root / "usr/share/applications" / (meta.appId + ".desktop"), desktopEntry(meta));
    writeFile(root / "usr/share/metainfo" / (meta.appId + ".metainfo.xml"), metainfo(meta));
    stageIcons(meta, options.app, root);
}

// The licence text for the copyright file: the app's own LICENSE or COPYING when it has one.
std::string licenseText(const stdfs::path &app) {
    // The order decides: the first name that exists is used and the rest are ignored.
    for (const char *name : {"LICENSE", "LICENSE.txt", "LICENSE.md", "COPYING"}) {
        std::error_code ec;
        if (!stdfs::is_regular_file(app / name, ec)) continue;
        std::string body;
        std::istringstream lines(readFile(app / name));
        for (std::string line; std::getline(lines, line);)
            body += line.find_first_not_of(" \t\r") == std::string::npos ? " .\n" : " " + line + "\n";
        return body;
    }
    return " The full licence text is not shipped with this package.\n";
}

void stageDebianDocs(const Metadata &meta, const stdfs::path &app, const stdfs::path &root, const stdfs::path &work) {
    const stdfs::path doc = root / "usr/share/doc" / meta.name;
    std::string copyright = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                            "Upstream-Name: " +
                            meta.name + "\n";
    if (!meta.homepage.empty()) copyright += "Source: " + meta.homepage + "\n";
    copyright += "\nFiles: *\nCopyright: " + formatTime("%Y") + " " + meta.maintainer + "\nLicense: " + meta.license +
                 "\n" + licenseText(app);
    writeFile(doc / "copyright", copyright);
    // The changelog layout is fixed: two spaces before the item, " -- " before the maintainer and
    // two spaces before the date. The "-1" revision must match the version in debianControl.
    writeFile(doc / "changelog.Debian", meta.name + " (" + meta.version +
                                            "-1) unstable; urgency=medium\n\n"
                                            "  * Release " +
                                            meta.version + ".\n\n -- " + meta.maintainer + "  " +
                                            formatTime("%a, %d %b %Y %H:%M:%S +0000") + "\n");
    runProgram({"gzip", "-9n", (doc / "changelog.Debian").string()}, work);
}

// Each file is rounded up to whole KiB, and every other entry counts as 1: a file of 1025 bytes
// gives (1025 + 1023) / 1024 = 2, an empty one 0.
uintmax_t installedKiB(const stdfs::path &root) {
    uintmax_t kib = 0;
    for (const auto &entry : stdfs::recursive_directory_iterator(root))
        kib += entry.is_regular_file() ? (entry.file_size() + 1023) / 1024 : 1;
    return kib;
}

// What the executable links, as Debian packages.
std::string linkedPackages(const stdfs::path &executable, const stdfs::path &work) {
    const stdfs::path dir = work / "shlibs";
    // dpkg-shlibdeps reads debian/control below its current directory and stops without it, so it
    // gets a stub and is run from there.
    writeFile(dir / "debian/control", "Source: app\n\nPackage: app\nArchitecture: any\n");
    // With -O the result goes to standard output as an assignment instead of into a substitution
    // file.
    const std::string out = runProgram({"dpkg-shlibdeps", "-O", "-e" + executable.string()}, work, dir);
    // Only the first '=' ends the variable name; later ones belong to version limits.
    // "shlibs:Depends=libc6 (>= 2.34)" yields "libc6 (>= 2.34)".
    const size_t eq = out.find('=');
    std::string list = eq == std::string::npos ? std::string() : out.substr(eq + 1);
    while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.pop_back();
    return list;
}

std::string debianControl(const Metadata &meta, const std::string &arch, const std::string &linked, uintmax_t kib) {
    // The list from the linker comes first, and the fixed requirements follow whether or not it is
    // empty. A '|' means either package will do.
    std::string depends = linked.empty() ? "" : linked + ", ";
    depends += "libwebkit2gtk-4.1-0 | libwebkit2gtk-4.0-37, libgtk-3-0, zenity | kdialog";
    std::string control = "Package: " + meta.name + "\nVersion: " + meta.version + "-1\nArchitecture: " + arch +
                          "\nMaintainer: " + meta.maintainer + "\nInstalled-Size: " + std::to_string(kib) +
                          "\nDepends: " + depends + "\nSection: misc\nPriority: optional\n";
    if (!meta.homepage.empty()) control += "Homepage: " + meta.homepage + "\n";
    // The summary is the synopsis on the field's own line. The long text follows with one leading
    // space per line, and " ." stands for the gap between paragraphs, since an empty line would
    // end the record.
    control += "Description: " + meta.summary + "\n";
    for (size_t i = 0; i < meta.description.size(); ++i) {
        if (i > 0) control += " .\n";
        for (const std::string &line : wrap(meta.description[i])) control += " " + line + "\n";
    }
    return control;
}

// The order of steps matters: staging leaves the stripped runtime for the dependency scan, and the
// size is taken before the control directory exists, so that directory is not counted.
stdfs::path buildDeb(const PackageOptions &options, const Metadata &meta, const stdfs::path &work) {
    const stdfs::path root = work / "root";
    stageCommon(options, meta, root, work);
    stageDebianDocs(meta, options.app, root, work);
    const std::string arch = runProgram({"dpkg", "--print-architecture"}, work);
    // dpkg ends its answer with a newline, which would break the control field.
    const std::string machine = arch.substr(0, arch.find('\n'));
    const std::string linked = linkedPackages(work / "runtime", work);
    const uintmax_t kib = installedKiB(root);
    writeFile(root / "DEBIAN/control", debianControl(meta, machine, linked, kib));
    // Directories were created under the caller's umask, and dpkg-deb refuses a control directory
    // with unsuitable permissions. The iterator visits what lies below root but not root itself,
    // which is why that is set separately.
    for (const auto &entry : stdfs::recursive_directory_iterator(root))
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    const stdfs::path deb = work / "out.deb";
    // --root-owner-group records root as the owner of every file, so the build needs no root
    // rights.
    runProgram({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(), deb.string()}, work);
    return deb;
}

// Lists the staged files, so the tree must be complete before this is called.
std::string rpmRecipe(const Metadata &meta, const stdfs::path &root) {
    // rpm marks 64-bit library dependencies with this suffix, as in "libgtk-3.so.0()(64bit)". The
    // packer's own pointer size decides.
    const std::string bits = sizeof(void *) == 8 ? "(64bit)" : "";
    std::string recipe = "Name: " + meta.name + "\nVersion: " + meta.version +
                         "\nRelease: 1\nSummary: " + escapeRpmRecipe(meta.summary) +
                         "\nLicense: " + escapeRpmRecipe(meta.license) + "\n";
    if (!meta.homepage.empty()) recipe += "URL: " + escapeRpmRecipe(meta.homepage) + "\n";
    // The parentheses with "or" form one rich dependency that either library satisfies.
    recipe += "Requires: (libwebkit2gtk-4.1.so.0()" + bits + " or libwebkit2gtk-4.0.so.37()" + bits + ")\n" +
              "Requires: libgtk-3.so.0()" + bits + "\nRequires: (zenity or kdialog)\n" +
              // The archive rides behind the executable's sections: rpm's stripping would cut it off.
              "%global debug_package %{nil}\n%global __os_install_post %{nil}\n%define _build_id_links none\n\n"
              "%description\n";
    for (size_t i = 0; i < meta.description.size(); ++i)
        recipe += (i > 0 ? "\n" : "") + escapeRpmRecipe(meta.description[i]) + "\n";
    // These macros are meant to expand and stay unescaped. STAGE must be the directory name that
    // buildRpm stages into.
    recipe += "\n%install\ncp -a %{_topdir}/STAGE/. %{buildroot}/\n\n%files\n";
    std::vector<std::string> files;
    // Files alone are listed, so the package does not claim shared directories such as /usr/bin.
    // rpmbuild stops when an installed file is missing from the list.
    for (const auto &entry : stdfs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back("/" + entry.path().lexically_relative(root).string());
    // Directory iteration has no defined order; sorting keeps the recipe the same from build to
    // build.
    std::sort(files.begin(), files.end());
    for (const std::string &file : files) recipe += file + "\n";
    return recipe;
}

stdfs::path buildRpm(const PackageOptions &options, const Metadata &meta, const stdfs::path &work) {
    // The top directory is named in the build recipe, where rpm would expand anything unusual in it.
    if (!matches(work.string(), "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-"))
        throw Error("the temporary directory " + work.string() + " has unusual characters; set TMPDIR to a plain path");
    const stdfs::path root = work / "STAGE";
    stageCommon(options, meta, root, work);
    const stdfs::path recipe = work / "app.rpmbuild";
    writeFile(recipe, rpmRecipe(meta, root));
    // Pointing _topdir at the work directory keeps rpmbuild out of the user's own build tree, and
    // -bb builds the binary package alone.
    runProgram({"rpmbuild", "-bb", "--quiet", "--define", "_topdir " + work.string(), "--define",
                "_rpmdir " + (work / "RPMS").string(), recipe.string()},
               work);
    // rpmbuild puts the package in a subdirectory named after the architecture and picks the file
    // name, so the result is searched for.
    for (const auto &entry : stdfs::recursive_directory_iterator(work / "RPMS"))
        if (entry.path().extension() == ".rpm") return entry.path();
    throw Error("rpmbuild wrote no package");
}

std::string tarReadme(const Metadata &meta) {
    return meta.title + " " + meta.version + "\n\n" + meta.summary +
           "\n\nThe usr directory holds the program and its desktop files, laid out as they are installed.\n"
           "For one user, copy it into ~/.local (the program then runs from ~/.local/bin, which must be on PATH):\n\n"
           "    cp -r usr/. ~/.local/\n\nFor everyone, copy it into /usr/local as root:\n\n"
           "    cp -r usr/. /usr/local/\n\nThe program also runs from where it is: usr/bin/" +
           meta.name + "\nIt needs GTK 3, WebKitGTK (4.1 or 4.0) and zenity or kdialog installed.\n";
}

stdfs::path buildTar(const PackageOptions &options, const Metadata &meta, const stdfs::path &work) {
    // The extra level named after the package makes the archive unpack into one directory of its
    // own.
    const stdfs::path top = work / "tree" / meta.name;
    stageCommon(options, meta, top, work);
    writeFile(top / "README", tarReadme(meta));
    for (const auto &entry : stdfs::recursive_directory_iterator(top))
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    const stdfs::path tarball = work / "out.tar.gz";
    // Sorted names, a fixed numeric owner and one time stamp for all entries keep the user, the
    // disk order and the file times out of the archive.
    runProgram({"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
                "--mtime=@" + std::to_string(buildTime()), "-czf", tarball.string(), "-C", (work / "tree").string(),
                meta.name},
               work);
    return tarball;
}

// For markdown-editor 1.0.0 on a 64-bit x86 machine: "markdown-editor_1.0.0-1_amd64.deb",
// "markdown-editor-1.0.0-1.x86_64.rpm" or "markdown-editor-1.0.0.tar.gz". The name has no
// directory, so the file lands in the current one.
std::string defaultOutput(const Metadata &meta, PackageFormat format, const stdfs::path &work) {
    switch (format) {
    case PackageFormat::Deb: {
        const std::string arch = runProgram({"dpkg", "--print-architecture"}, work);
        return meta.name + "_" + meta.version + "-1_" + arch.substr(0, arch.find('\n')) + ".deb";
    }
    case PackageFormat::Rpm: {
        struct utsname host {};
        ::uname(&host);
        return meta.name + "-" + meta.version + "-1." + host.machine + ".rpm";
    }
    case PackageFormat::TarGz: break;
    }
    return meta.name + "-" + meta.version + ".tar.gz";
}

// Copies the built file beside its final name, then renames it: the output appears whole or not at all.
void publish(const stdfs::path &built, const stdfs::path &target) {
    // The temporary file sits in the target's directory because rename works only within one file
    // system, and the work directory may be on another.
    std::string pattern = target.string() + ".XXXXXX";
    base::UniqueFd out(::mkstemp(pattern.data()));
    if (!out) throw Error("cannot create " + pattern + ": " + std::strerror(errno));
    const std::string bytes = readFile(built);
    try {
        writeAll(out.get(), bytes.data(), bytes.size(), pattern);
        // mkstemp creates the file for its owner only, hence the mode change. Data is synced and
        // the file closed before the rename, so the final name does not appear ahead of its
        // contents.
        if (::fchmod(out.get(), 0644) != 0 || ::fsync(out.get()) != 0 || !out.close())
            throw Error("cannot write " + pattern);
        if (::rename(pattern.c_str(), target.c_str()) != 0)
            throw Error("cannot write " + target.string() + ": " + std::strerror(errno));
    } catch (...) {
        ::unlink(pattern.c_str());
        // Rethrows the original error once the partial copy is gone.
        throw;
    }
}

} // namespace

stdfs::path buildPackage(const PackageOptions &options) {
    // Comes first, so bad metadata fails before a directory is made or a tool is run.
    const Metadata meta = loadMetadata(options.app);
    // Must live until publish has returned, as the built file lies inside this directory.
    WorkDir work;
    const stdfs::path target =
        options.output.empty() ? stdfs::path(defaultOutput(meta, options.format, work.path)) : options.output;
    // The builders get a copy holding the final target, because stageExecutable passes the output
    // path on to the archive plan.
    PackageOptions resolved = options;
    resolved.output = target;
    stdfs::path built;
    switch (options.format) {
    case PackageFormat::Deb: built = buildDeb(resolved, meta, work.path); break;
    case PackageFormat::Rpm: built = buildRpm(resolved, meta, work.path); break;
    case PackageFormat::TarGz: built = buildTar(resolved, meta, work.path); break;
    }
    publish(built, target);
    return target;
}

} // namespace pack
