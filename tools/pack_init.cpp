#include "pack_init.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "pack_archive.h"
#include "pack_text.h"

namespace pack {

namespace {

namespace stdfs = std::filesystem;

constexpr size_t maxIdNameLength = 64;
constexpr char notDirectory[] = " exists and is not a directory; choose a new directory for the app";

std::string baseNameOf(const stdfs::path &dir) {
    stdfs::path full = stdfs::absolute(dir).lexically_normal();
    if (full.filename().empty()) full = full.parent_path();
    return full.filename().string();
}

// The runtime keeps letters, digits, "_" and "." of an application id; one lower-case segment
// of letters, digits and "_" that does not begin with a digit is valid everywhere ids are used.
std::string idSegment(const std::string &name) {
    std::string segment;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte)) segment += static_cast<char>(std::tolower(byte));
        else if (!segment.empty() && segment.back() != '_') segment += '_';
    }
    while (!segment.empty() && segment.back() == '_') segment.pop_back();
    if (segment.empty()) return "app";
    if (std::isdigit(static_cast<unsigned char>(segment.front()))) segment.insert(0, "app_");
    if (segment.size() > maxIdNameLength) segment.resize(maxIdNameLength);
    while (segment.back() == '_') segment.pop_back();
    return segment;
}

bool isSeparator(unsigned char c) { return c < 0x20 || c == ' ' || c == '-' || c == '_' || c == '.'; }

// "my-first_app" gives "My First App"; bytes that are not valid UTF-8 become U+FFFD.
std::string titleFrom(const std::string &name) {
    std::string title;
    bool wordStart = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (isSeparator(byte)) {
            wordStart = true;
            continue;
        }
        if (wordStart && !title.empty()) title += ' ';
        title += wordStart && byte < 0x80 ? static_cast<char>(std::toupper(byte)) : c;
        wordStart = false;
    }
    if (title.empty()) return "App";
    const std::string valid = nlohmann::json(title).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(valid).get<std::string>();
}

std::string jsonEscaped(const std::string &text) {
    const std::string quoted = nlohmann::json(text).dump();
    return quoted.substr(1, quoted.size() - 2);
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string filled(const TemplateFile &file, const AppNames &names) {
    std::string text(file.content());
    if (!file.fill) return text;
    const bool json = stdfs::path(file.path).extension() == ".json";
    const auto escape = json ? jsonEscaped : markupEscaped;
    replaceAll(text, "{{appId}}", escape(names.id));
    replaceAll(text, "{{title}}", escape(names.title));
    return text;
}

void checkTarget(const stdfs::path &dir) {
    std::error_code ec;
    const stdfs::file_status status = stdfs::symlink_status(dir, ec);
    if (status.type() == stdfs::file_type::not_found) return;
    if (ec) throw Error("cannot read " + dir.string() + ": " + ec.message());
    if (!stdfs::is_directory(stdfs::status(dir, ec))) throw Error(dir.string() + notDirectory);
    const bool empty = stdfs::is_empty(dir, ec);
    if (ec) throw Error("cannot read " + dir.string() + ": " + ec.message());
    if (!empty) throw Error(dir.string() + " is not empty; choose a new or empty directory for the app");
}

// Everything written so far is removed again unless the whole template was written.
class Writer {
public:
    Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    ~Writer() {
        if (done) return;
        std::error_code ignored;
        for (auto it = created.rbegin(); it != created.rend(); ++it) stdfs::remove(*it, ignored);
    }

    void directories(const stdfs::path &dir) {
        stdfs::path prefix;
        for (const stdfs::path &part : dir) {
            prefix /= part;
            std::error_code ec;
            if (stdfs::create_directory(prefix, ec)) created.push_back(prefix);
            else if (ec == std::errc::file_exists) throw Error(prefix.string() + notDirectory);
            else if (ec) throw Error("cannot create " + prefix.string() + ": " + ec.message());
        }
    }

    void file(const stdfs::path &path, const std::string &bytes) {
        directories(path.parent_path());
        base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) throw Error("cannot create " + path.string() + ": " + std::strerror(errno));
        created.push_back(path);
        writeAll(fd.get(), bytes.data(), bytes.size(), path.string());
        if (!fd.close()) throw Error("cannot write " + path.string() + ": " + std::strerror(errno));
    }

    void finish() { done = true; }

private:
    std::vector<stdfs::path> created;
    bool done = false;
};

} // namespace

AppNames namesFor(const stdfs::path &dir) {
    const std::string name = baseNameOf(dir);
    return {"js.vexbloom." + idSegment(name), titleFrom(name)};
}

size_t scaffold(const InitOptions &options, const AppNames &names) {
    checkTarget(options.dir);
    Writer writer;
    writer.directories(options.dir);
    size_t count = 0;
    for (const TemplateFile &file : templateFiles()) {
        if (file.templateName != "common" && file.templateName != options.templateName) continue;
        writer.file(options.dir / stdfs::path(file.path), filled(file, names));
        ++count;
    }
    writer.finish();
    return count;
}

} // namespace pack
