#include "lib/dialogs/dialogs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/process_end.h"
#include "base/unique_fd.h"

// Handed to posix_spawn unchanged, so the dialog program sees the same display, locale and session
// variables as this process.
extern char **environ;

namespace pfd {

namespace {

using Args = std::vector<std::string>;

// zenity speaks "--switch" (every button an extra button that prints its label), which tells a
// closed box from a pressed "No"; its older relatives only have the OK/Cancel pair plus extras.
enum class Family { zenity, zenityClassic, kdialog };

// The family decides both the switches that are passed and how the exit status and output are read
// back.
struct Program {
    std::string path;
    Family family;
};

// What a finished child left behind. A failed launch is reported as status 127 with no output, so
// callers need no separate error path.
struct Outcome {
    // None when the exit status could not be collected (someone else reaped the child).
    std::optional<int> status;
    // Raw standard output, line breaks included; the callers split it with nonEmptyLines or
    // firstLine.
    std::string out;
};

std::optional<std::string> findOnPath(const std::string &name) {
    const char *env = std::getenv("PATH");
    // The default applies only when PATH is unset. A PATH that is set but empty yields one empty
    // entry, which means the current directory.
    const std::string dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry stands for the current directory, as in a shell: "/usr/bin::/bin" tries
        // "/usr/bin/zenity", "./zenity" and "/bin/zenity" in that order.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat info {};
        // Directories also pass an X_OK check because it means searchable for them, so the regular
        // file test has to come with it. stat follows symbolic links, so a link to a program
        // counts.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // Tested after the candidate, so the last entry, which has no colon behind it, is still
        // tried.
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

Program findDialogProgram() {
    // Order is preference: the first name found on PATH wins, even if a later one would suit the
    // running desktop better.
    static const std::pair<const char *, Family> candidates[] = {
        {"zenity", Family::zenity},
        {"matedialog", Family::zenityClassic},
        {"qarma", Family::zenityClassic},
        {"kdialog", Family::kdialog},
    };
    for (const auto &[name, family] : candidates) {
        if (auto path = findOnPath(name)) return {*path, family};
    }
    throw NoDialogProgram();
}

// Dialogs waiting for the user, by process group; an entry goes before its child is reaped, so a
// signal to a group in here never reaches a stranger.
struct OpenDialogs {
    std::mutex lock;
    std::set<pid_t> groups;
};
OpenDialogs &openDialogs = *new OpenDialogs;

void signalOpenDialogs(int signal) {
    std::lock_guard<std::mutex> guard(openDialogs.lock);
    for (const pid_t group : openDialogs.groups) kill(-group, signal);
}

// A dialog left open when the runtime ends would wait for an answer nobody reads.
void endDialogsWithRuntime() {
    static std::once_flag once;
    std::call_once(once, [] {
        base::atProcessEnd(base::EndStep::TerminateChildren, [] { signalOpenDialogs(SIGTERM); });
        base::atProcessEnd(base::EndStep::KillChildren, [] { signalOpenDialogs(SIGKILL); });
    });
}

void trackDialog(pid_t pid, bool open) {
    std::lock_guard<std::mutex> guard(openDialogs.lock);
    if (open) openDialogs.groups.insert(pid);
    else openDialogs.groups.erase(pid);
}

// Starts args[0] (a full path) with stdin and stderr on /dev/null and stdout on outFd, or on
// /dev/null when outFd is -1. The child gets default signal handling, an empty signal mask and a
// process group of its own, so that ending it reaches the programs it started too.
pid_t spawn(const Args &args, int outFd) {
    std::vector<char *> argv;
    for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The toolkits behind these programs chatter on stderr about every dialog.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&signals, number);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

std::optional<int> waitForExit(pid_t pid) {
    int status = 0;
    // A signal handler in this process can interrupt the wait, so EINTR just tries again. Any
    // other error, such as ECHILD when the child has already been reaped, gives no status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // Death by a signal is folded into the exit code the way shells do it: signal 9 becomes 137.
    // That keeps it nonzero and clear of the small button indexes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program that cannot be started answers like a cancelled dialog.
Outcome run(const Args &args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {127, ""};
    base::UniqueFd readEnd(fds[0]);
    base::UniqueFd writeEnd(fds[1]);
    endDialogsWithRuntime();
    const pid_t pid = spawn(args, writeEnd.get());
    // Only the child may hold the write end, or reading would never see the end of its output.
    writeEnd.reset();
    if (pid < 0) return {127, ""};
    trackDialog(pid, true);
    Outcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
        if (n > 0) outcome.out.append(buffer, static_cast<size_t>(n));
    }
    // A child still writing after a failed read must see the pipe break, not block forever.
    readEnd.reset();
    trackDialog(pid, false);
    outcome.status = waitForExit(pid);
    return outcome;
}

void startDetached(const Args &args) {
    const pid_t pid = spawn(args, -1);
    // The thread exists only to reap the child, which would otherwise stay a zombie. It captures
    // pid by value because this function returns at once.
    if (pid > 0) std::thread([pid] { waitForExit(pid); }).detach();
}

// Splits at line feeds and drops empty pieces, with or without a final line feed: "a\n\nb" gives
// "a" and "b".
std::vector<std::string> nonEmptyLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string firstLine(const std::string &text) {
    const auto lines = nonEmptyLines(text);
    return lines.empty() ? "" : lines.front();
}

// Follows symbolic links; a path that does not exist or cannot be examined counts as no directory.
bool isDirectory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const char *iconName(icon style) {
    switch (style) {
    case icon::warning: return "dialog-warning";
    case icon::error: return "dialog-error";
    case icon::question: return "dialog-question";
    case icon::info: break;
    }
    return "dialog-information";
}

// The order is part of the protocol, not just of the layout. kdialog's exit status indexes this
// list, and the classic zenity family puts the first entry on its OK button and the last on its
// Cancel button.
std::vector<button> buttonsOf(choice buttons) {
    switch (buttons) {
    case choice::ok_cancel: return {button::ok, button::cancel};
    case choice::yes_no: return {button::yes, button::no};
    case choice::yes_no_cancel: return {button::yes, button::no, button::cancel};
    case choice::retry_cancel: return {button::retry, button::cancel};
    case choice::abort_retry_ignore: return {button::abort, button::retry, button::ignore};
    case choice::ok: break;
    }
    return {button::ok};
}

// These texts are both shown on the buttons and compared with the program's output in
// buttonLabelled, so they must stay distinct from one another.
std::string labelOf(button value) {
    switch (value) {
    case button::cancel: return "Cancel";
    case button::yes: return "Yes";
    case button::no: return "No";
    case button::abort: return "Abort";
    case button::retry: return "Retry";
    case button::ignore: return "Ignore";
    case button::ok: break;
    }
    return "OK";
}

// The button whose label the program printed, or cancel.
button buttonLabelled(const std::vector<button> &buttons, const std::string &label) {
    for (const button value : buttons) {
        if (labelOf(value) == label) return value;
    }
    return button::cancel;
}

Args zenityFileArgs(const Program &program, dialog kind, const std::string &title, const std::string &defaultPath,
                    const std::vector<std::string> &filters, opt option) {
    Args args{program.path, "--file-selection", "--title=" + title};
    // A bare directory name would preselect the directory in its parent instead of opening it.
    if (!defaultPath.empty())
        args.push_back("--filename=" + defaultPath + (isDirectory(defaultPath) && defaultPath.back() != '/' ? "/" : ""));
    // A folder chooser returns here, so filters and option have no effect on it.
    if (kind == dialog::folder) {
        args.push_back("--directory");
        return args;
    }
    if (kind == dialog::save) {
        args.push_back("--save");
        if (option != opt::force_overwrite) args.push_back("--confirm-overwrite");
    }
    if (kind == dialog::open && option == opt::multiselect) {
        args.push_back("--multiple");
        // Puts each path on its own line, the form nonEmptyLines expects.
        args.push_back("--separator=\n");
    }
    // Takes complete pairs only, so a trailing label without patterns is ignored. The pair
    // "Images", "*.png *.jpg" becomes "--file-filter=Images | *.png *.jpg".
    for (size_t i = 0; i + 1 < filters.size(); i += 2) args.push_back("--file-filter=" + filters[i] + " | " + filters[i + 1]);
    return args;
}

// kdialog takes "patterns|label" lines; its save dialog always confirms an overwrite itself.
Args kdialogFileArgs(const Program &program, dialog kind, const std::string &title, const std::string &defaultPath,
                     const std::vector<std::string> &filters, opt option) {
    // The start location is a positional argument, so it cannot be left out when a filter follows
    // it.
    const std::string start = defaultPath.empty() ? "." : defaultPath;
    Args args{program.path, "--title", title};
    if (kind == dialog::folder) {
        args.insert(args.end(), {"--getexistingdirectory", start});
        return args;
    }
    std::string filter;
    // Patterns come first here, the reverse of the incoming pairs: "Images", "*.png", "All", "*"
    // becomes the two lines "*.png|Images" and "*|All".
    for (size_t i = 0; i + 1 < filters.size(); i += 2)
        filter += (filter.empty() ? "" : "\n") + filters[i + 1] + "|" + filters[i];
    args.insert(args.end(), {kind == dialog::save ? "--getsavefilename" : "--getopenfilename", start});
    if (!filter.empty()) args.push_back(filter);
    if (kind == dialog::open && option == opt::multiselect) args.insert(args.end(), {"--multiple", "--separate-output"});
    return args;
}

button zenityMessage(const Program &program, const std::string &title, const std::string &text,
                     const std::vector<button> &buttons, icon style) {
    // --no-markup keeps characters such as < and & in the text literal. With --switch each choice
    // is an extra button, so the printed label alone decides the result and the exit status is not
    // consulted.
    Args args{program.path, "--question", "--switch", "--no-markup", "--title=" + title, "--text=" + text,
              std::string("--icon-name=") + iconName(style)};
    for (const button value : buttons) args.push_back("--extra-button=" + labelOf(value));
    return buttonLabelled(buttons, firstLine(run(args).out));
}

// OK and Cancel labels carry the first and last buttons, extras the one in between; a closed
// box cannot be told from the last button here.
button zenityClassicMessage(const Program &program, const std::string &title, const std::string &text,
                            const std::vector<button> &buttons, icon style) {
    // A single button needs no question box; the style picks the kind of box, and a question style
    // ends up as --info. An uncollected status compares unequal to 0 and so gives cancel.
    if (buttons.size() == 1) {
        const char *kind = style == icon::warning ? "--warning" : style == icon::error ? "--error" : "--info";
        return run({program.path, kind, "--title=" + title, "--text=" + text}).status == 0 ? button::ok : button::cancel;
    }
    Args args{program.path, "--question", "--title=" + title, "--text=" + text,
              "--ok-label=" + labelOf(buttons.front()), "--cancel-label=" + labelOf(buttons.back())};
    // Only a three-button choice has a middle entry. For yes_no_cancel, Yes goes on OK, Cancel on
    // Cancel, and No becomes the extra button.
    for (size_t i = 1; i + 1 < buttons.size(); ++i) args.push_back("--extra-button=" + labelOf(buttons[i]));
    const Outcome outcome = run(args);
    if (outcome.status == 0) return buttons.front();
    // An extra button also exits nonzero but prints its label, while the Cancel button prints
    // nothing. The output therefore tells the two apart.
    const std::string label = firstLine(outcome.out);
    return label.empty() ? buttons.back() : buttonLabelled(buttons, label);
}

// kdialog exits with the index of the pressed button: 0 yes, 1 no, 2 cancel.
button kdialogMessage(const Program &program, const std::string &title, const std::string &text,
                      const std::vector<button> &buttons, icon style) {
    const bool warn = style == icon::warning || style == icon::error;
    Args args{program.path, "--title", title};
    if (buttons.size() == 1) {
        args.insert(args.end(), {style == icon::error ? "--error" : style == icon::warning ? "--sorry" : "--msgbox", text});
    } else {
        const bool three = buttons.size() == 3;
        args.insert(args.end(), {three ? (warn ? "--warningyesnocancel" : "--yesnocancel") : (warn ? "--warningyesno" : "--yesno"),
                                 text, "--yes-label", labelOf(buttons[0]), "--no-label", labelOf(buttons[1])});
        if (three) args.insert(args.end(), {"--cancel-label", labelOf(buttons[2])});
    }
    const std::optional<int> status = run(args).status;
    // Anything that is not a valid index means cancel: no status, 127 from a failed launch, or 128
    // and up after a signal. With yes_no, status 1 gives no, while 2 is out of range and gives
    // cancel.
    if (!status || *status < 0 || static_cast<size_t>(*status) >= buttons.size()) return button::cancel;
    return buttons[static_cast<size_t>(*status)];
}

} // namespace

NoDialogProgram::NoDialogProgram()
    : std::runtime_error("No dialog program found: install zenity, matedialog, qarma or kdialog") {}

std::vector<std::string> fileDialog(dialog kind, const std::string &title, const std::string &defaultPath,
                                    const std::vector<std::string> &filters, opt option) {
    const Program program = findDialogProgram();
    const Outcome outcome = run(program.family == Family::kdialog
                                    ? kdialogFileArgs(program, kind, title, defaultPath, filters, option)
                                    : zenityFileArgs(program, kind, title, defaultPath, filters, option));
    // An uncollected status is treated as success here, so paths the program has already printed
    // are not lost; a cancelled dialog shows up as a nonzero status.
    if (outcome.status.value_or(0) != 0) return {};
    std::vector<std::string> paths = nonEmptyLines(outcome.out);
    // The minimum means this only ever shortens the list: an empty result stays empty and is not
    // padded with an empty path.
    if (kind != dialog::open || option != opt::multiselect) paths.resize(std::min<size_t>(paths.size(), 1));
    return paths;
}

button message(const std::string &title, const std::string &text, choice buttons, icon style) {
    const Program program = findDialogProgram();
    switch (program.family) {
    case Family::zenity: return zenityMessage(program, title, text, buttonsOf(buttons), style);
    case Family::zenityClassic: return zenityClassicMessage(program, title, text, buttonsOf(buttons), style);
    case Family::kdialog: break;
    }
    return kdialogMessage(program, title, text, buttonsOf(buttons), style);
}

void notify(const std::string &title, const std::string &text, icon style) {
    // Tried first, so notifications work without any dialog program installed. The "--" ends the
    // options, which lets a title or text begin with a dash.
    if (const auto sender = findOnPath("notify-send")) {
        startDetached({*sender, std::string("--icon=") + iconName(style), "--", title, text});
        return;
    }
    // Only this fallback can throw NoDialogProgram.
    const Program program = findDialogProgram();
    if (program.family == Family::kdialog) {
        startDetached({program.path, "--title", title, "--passivepopup", text, "5"});
        return;
    }
    startDetached({program.path, "--notification", std::string("--window-icon=") + iconName(style),
                   "--text=" + title + "\n" + text});
}

} // namespace pfd
