// The dialog driver against fake dialog programs on PATH: each fake records its argument vector
// (NUL-separated, since arguments may hold line breaks) and answers with the text and exit
// status it is told to.
#include "lib/dialogs/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using Args = std::vector<std::string>;

// Gives each test its own temporary directory and a PATH that holds nothing but its bin folder, so
// dialog programs installed on the machine cannot be picked up. Tests call install() and answer(),
// run a pfd function, then compare what recorded() reads back. The fakes are separate processes,
// so their instructions travel through environment variables.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vexbloom-dialogs-XXXXXX";
        dir = mkdtemp(pattern);
        argvFile = (dir / "argv").string();
        const char *path = std::getenv("PATH");
        // The value is copied here because the setenv below may invalidate the pointer that getenv
        // returned.
        savedPath = path ? path : "";
        setenv("PATH", (dir / "bin").c_str(), 1);
        setenv("FAKE_ARGV_FILE", argvFile.c_str(), 1);
        stdfs::create_directories(dir / "bin");
    }

    // The fake's answer is cleared as well, so that it does not leak into the next test in the
    // same process.
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("FAKE_STDOUT");
        unsetenv("FAKE_EXIT");
        stdfs::remove_all(dir);
    }

    // Writes a fake program under the given name. It stores its own path and its arguments first
    // and creates the .done marker afterwards, so once the marker exists the argument file is
    // complete. It uses shell builtins alone, since PATH has no system directories while it runs.
    // Without FAKE_EXIT it exits with 0.
    void install(const std::string &name) {
        const stdfs::path program = dir / "bin" / name;
        std::ofstream(program) << "#!/bin/sh\n"
                                  "printf '%s\\0' \"$0\" \"$@\" > \"$FAKE_ARGV_FILE\"\n"
                                  ": > \"$FAKE_ARGV_FILE.done\"\n"
                                  "printf '%s' \"$FAKE_STDOUT\"\n"
                                  "exit ${FAKE_EXIT:-0}\n";
        // The temporary stream above closes at the end of its statement, so the script is fully
        // written before anything runs it.
        chmod(program.c_str(), 0755);
    }

    // Sets what later runs of a fake print and return; the values stay in force until the next
    // call or TearDown.
    static void answer(const std::string &out, int status) {
        setenv("FAKE_STDOUT", out.c_str(), 1);
        setenv("FAKE_EXIT", std::to_string(status).c_str(), 1);
    }

    // The recorded arguments without the program itself; waits for detached programs.
    Args recorded() const {
        // Waits at most 250 × 20 ms, or 5 seconds. A marker left by an earlier run ends the wait
        // at once, so call forget() before starting another detached program in the same test.
        for (int i = 0; i < 250 && !stdfs::exists(argvFile + ".done"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(argvFile);
        std::stringstream text;
        text << in.rdbuf();
        Args args;
        std::string arg;
        while (std::getline(text, arg, '\0')) args.push_back(arg);
        // The first entry is the script's own path. Every argument ends with a NUL, so the last
        // one leaves no empty entry behind, while empty arguments are kept.
        if (!args.empty()) args.erase(args.begin());
        return args;
    }

    // Reads the first entry, the path the fake was started by, and keeps its file name. It does
    // not wait, so after a detached program call recorded() first.
    std::string recordedProgram() const {
        std::ifstream in(argvFile);
        std::string program;
        std::getline(in, program, '\0');
        return stdfs::path(program).filename().string();
    }

    // Removes the marker together with the arguments, so that the next recorded() waits for a new
    // run.
    void forget() const {
        stdfs::remove(argvFile);
        stdfs::remove(argvFile + ".done");
    }

    stdfs::path dir;
    std::string argvFile;
    std::string savedPath;
};

bool contains(const Args &args, const std::string &arg) { return std::find(args.begin(), args.end(), arg) != args.end(); }

// Filters come in pairs: a label, then its patterns separated by spaces.
const Args allFiles = {"All files", "*"};

// Compares the whole argument vector, order included. Saving asks for --confirm-overwrite unless
// force_overwrite is given, and multiselect sets a line break as separator so that the output can
// be split into paths.
TEST_F(Dialogs, ZenityFileDialogArguments) {
    install("zenity");
    struct Case {
        pfd::dialog kind;
        pfd::opt option;
        Args filters;
        Args expected;
    };
    const std::vector<Case> cases = {
        {pfd::dialog::open, pfd::opt::none, allFiles,
         {"--file-selection", "--title=T", "--file-filter=All files | *"}},
        {pfd::dialog::open, pfd::opt::multiselect, {"Images", "*.png *.jpg", "Text", "*.txt"},
         {"--file-selection", "--title=T", "--multiple", "--separator=\n", "--file-filter=Images | *.png *.jpg",
          "--file-filter=Text | *.txt"}},
        {pfd::dialog::save, pfd::opt::none, allFiles,
         {"--file-selection", "--title=T", "--save", "--confirm-overwrite", "--file-filter=All files | *"}},
        {pfd::dialog::save, pfd::opt::force_overwrite, {"Empty", ""},
         {"--file-selection", "--title=T", "--save", "--file-filter=Empty | "}},
        {pfd::dialog::folder, pfd::opt::none, {}, {"--file-selection", "--title=T", "--directory"}},
    };
    // No output and status 1 stand for a cancelled dialog, so every call must return an empty
    // list.
    answer("", 1);
    for (const auto &c : cases) {
        EXPECT_TRUE(pfd::fileDialog(c.kind, "T", "", c.filters, c.option).empty());
        EXPECT_EQ(recorded(), c.expected);
    }
}

// An existing directory must reach zenity with exactly one trailing slash, whether or not the
// caller wrote one. A path that is not a directory, such as docs/new.txt, passes unchanged and so
// keeps its suggested file name.
TEST_F(Dialogs, ZenityDefaultPathOpensDirectoriesInside) {
    install("zenity");
    stdfs::create_directories(dir / "docs");
    const std::string docs = (dir / "docs").string();
    answer("", 1);
    for (const auto &[given, expected] : std::vector<std::pair<std::string, std::string>>{
             {docs, docs + "/"}, {docs + "/", docs + "/"}, {docs + "/new.txt", docs + "/new.txt"}}) {
        pfd::fileDialog(pfd::dialog::save, "T", given, allFiles, pfd::opt::none);
        EXPECT_TRUE(contains(recorded(), "--filename=" + expected)) << given;
    }
}

TEST_F(Dialogs, FileDialogResults) {
    install("zenity");
    struct Case {
        pfd::dialog kind;
        pfd::opt option;
        std::string out;
        int status;
        Args expected;
    };
    // Just the line break separates paths, so "/x/one\n/x/two|three\n" gives two entries and the
    // bar stays part of a name. The final line break adds no empty entry.
    const std::vector<Case> cases = {
        {pfd::dialog::open, pfd::opt::none, "/home/u/a b.txt\n", 0, {"/home/u/a b.txt"}},
        {pfd::dialog::open, pfd::opt::multiselect, "/x/one\n/x/two|three\n", 0, {"/x/one", "/x/two|three"}},
        {pfd::dialog::open, pfd::opt::none, "", 1, {}},
        {pfd::dialog::open, pfd::opt::multiselect, "", 1, {}},
        {pfd::dialog::save, pfd::opt::none, "/x/out.txt\n", 0, {"/x/out.txt"}},
        {pfd::dialog::folder, pfd::opt::none, "/x/dir\n", 0, {"/x/dir"}},
        // A failing program (bad option, no display) counts as a cancel even if it printed.
        {pfd::dialog::folder, pfd::opt::none, "garbage\n", 255, {}},
    };
    for (const auto &c : cases) {
        answer(c.out, c.status);
        EXPECT_EQ(pfd::fileDialog(c.kind, "T", "", allFiles, c.option), c.expected) << c.out;
    }
}

// With --switch, zenity shows just the buttons passed as --extra-button and prints the label of
// the one pressed. The result is therefore read from the text, and no text means the box was
// closed, which is a cancel even where no Cancel button exists.
TEST_F(Dialogs, ZenityMessageBoxButtons) {
    install("zenity");
    struct Case {
        pfd::choice choice;
        pfd::icon icon;
        std::string out;
        pfd::button expected;
        Args buttons;
        std::string iconName;
    };
    const std::vector<Case> cases = {
        {pfd::choice::ok, pfd::icon::error, "OK\n", pfd::button::ok, {"OK"}, "dialog-error"},
        {pfd::choice::ok, pfd::icon::info, "", pfd::button::cancel, {"OK"}, "dialog-information"},
        {pfd::choice::ok_cancel, pfd::icon::warning, "Cancel\n", pfd::button::cancel, {"OK", "Cancel"}, "dialog-warning"},
        {pfd::choice::yes_no, pfd::icon::question, "No\n", pfd::button::no, {"Yes", "No"}, "dialog-question"},
        {pfd::choice::yes_no, pfd::icon::question, "", pfd::button::cancel, {"Yes", "No"}, "dialog-question"},
        {pfd::choice::yes_no_cancel, pfd::icon::info, "Yes\n", pfd::button::yes, {"Yes", "No", "Cancel"}, "dialog-information"},
        {pfd::choice::retry_cancel, pfd::icon::info, "Retry\n", pfd::button::retry, {"Retry", "Cancel"}, "dialog-information"},
        {pfd::choice::abort_retry_ignore, pfd::icon::info, "Abort\n", pfd::button::abort, {"Abort", "Retry", "Ignore"}, "dialog-information"},
        {pfd::choice::abort_retry_ignore, pfd::icon::info, "Ignore\n", pfd::button::ignore, {"Abort", "Retry", "Ignore"}, "dialog-information"},
        // A label the box does not carry is no button press.
        {pfd::choice::yes_no, pfd::icon::info, "Retry\n", pfd::button::cancel, {"Yes", "No"}, "dialog-information"},
    };
    for (const auto &c : cases) {
        // The status is 1 in every case, including those that expect ok or yes, so a driver that
        // judged by exit status would fail here.
        answer(c.out, 1);
        EXPECT_EQ(pfd::message("Title", "<b>line 1</b>\nline 2", c.choice, c.icon), c.expected) << c.out;
        // The tags in the text must arrive untouched, with --no-markup telling zenity to show them
        // literally.
        Args expected = {"--question", "--switch", "--no-markup", "--title=Title", "--text=<b>line 1</b>\nline 2",
                         "--icon-name=" + c.iconName};
        for (const auto &label : c.buttons) expected.push_back("--extra-button=" + label);
        EXPECT_EQ(recorded(), expected);
    }
}

// Here the first button is the OK label and gives status 0, while the cancel label gives status 1.
// A box with a single button takes its kind from the icon, as in --error or --warning.
TEST_F(Dialogs, OlderZenityRelativesUseOkAndCancelLabels) {
    install("matedialog");
    struct Case {
        pfd::choice choice;
        pfd::icon icon;
        std::string out;
        int status;
        pfd::button expected;
        Args args;
    };
    // In a three-button box No and Cancel both end with status 1, so the printed text tells them
    // apart: "No" means no, and no text means cancel.
    const std::vector<Case> cases = {
        {pfd::choice::ok, pfd::icon::error, "", 0, pfd::button::ok, {"--error", "--title=T", "--text=C"}},
        {pfd::choice::ok, pfd::icon::warning, "", 1, pfd::button::cancel, {"--warning", "--title=T", "--text=C"}},
        {pfd::choice::yes_no, pfd::icon::info, "", 0, pfd::button::yes,
         {"--question", "--title=T", "--text=C", "--ok-label=Yes", "--cancel-label=No"}},
        {pfd::choice::yes_no, pfd::icon::info, "", 1, pfd::button::no,
         {"--question", "--title=T", "--text=C", "--ok-label=Yes", "--cancel-label=No"}},
        {pfd::choice::yes_no_cancel, pfd::icon::info, "No\n", 1, pfd::button::no,
         {"--question", "--title=T", "--text=C", "--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No"}},
        {pfd::choice::yes_no_cancel, pfd::icon::info, "", 1, pfd::button::cancel,
         {"--question", "--title=T", "--text=C", "--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No"}},
    };
    for (const auto &c : cases) {
        answer(c.out, c.status);
        EXPECT_EQ(pfd::message("T", "C", c.choice, c.icon), c.expected);
        EXPECT_EQ(recorded(), c.args);
    }
}

// kdialog reports its buttons by exit status: 0, 1 and 2 are the first, second and third label.
// For abort_retry_ignore, status 2 is thus ignore.
TEST_F(Dialogs, KdialogMessageBoxesAndFiles) {
    install("kdialog");
    struct Case {
        pfd::choice choice;
        pfd::icon icon;
        int status;
        pfd::button expected;
        Args args;
    };
    // A status that matches no button, such as 7, is a cancel, and so is status 1 from a box that
    // has just OK. The warning icon changes the option itself, from --yesno to --warningyesno.
    const std::vector<Case> cases = {
        {pfd::choice::ok, pfd::icon::error, 0, pfd::button::ok, {"--title", "T", "--error", "C"}},
        {pfd::choice::ok, pfd::icon::info, 1, pfd::button::cancel, {"--title", "T", "--msgbox", "C"}},
        {pfd::choice::yes_no, pfd::icon::warning, 1, pfd::button::no,
         {"--title", "T", "--warningyesno", "C", "--yes-label", "Yes", "--no-label", "No"}},
        {pfd::choice::ok_cancel, pfd::icon::info, 1, pfd::button::cancel,
         {"--title", "T", "--yesno", "C", "--yes-label", "OK", "--no-label", "Cancel"}},
        {pfd::choice::abort_retry_ignore, pfd::icon::info, 2, pfd::button::ignore,
         {"--title", "T", "--yesnocancel", "C", "--yes-label", "Abort", "--no-label", "Retry", "--cancel-label", "Ignore"}},
        {pfd::choice::yes_no_cancel, pfd::icon::info, 7, pfd::button::cancel,
         {"--title", "T", "--yesnocancel", "C", "--yes-label", "Yes", "--no-label", "No", "--cancel-label", "Cancel"}},
    };
    for (const auto &c : cases) {
        answer("", c.status);
        EXPECT_EQ(pfd::message("T", "C", c.choice, c.icon), c.expected);
        EXPECT_EQ(recorded(), c.args);
    }

    answer("/a\n/b\n", 0);
    EXPECT_EQ(pfd::fileDialog(pfd::dialog::open, "T", "/start", {"Images", "*.png *.jpg", "All files", "*"}, pfd::opt::multiselect),
              (Args{"/a", "/b"}));
    // kdialog wants the patterns before the label, joined by a bar, with a line break between
    // filters. --separate-output makes it print one path per line, which is what the split into
    // "/a" and "/b" relies on.
    EXPECT_EQ(recorded(), (Args{"--title", "T", "--getopenfilename", "/start", "*.png *.jpg|Images\n*|All files", "--multiple",
                                "--separate-output"}));
    // kdialog takes the start folder as a positional argument, so an empty one is passed as "."
    // instead of being left out.
    pfd::fileDialog(pfd::dialog::folder, "T", "", {}, pfd::opt::none);
    EXPECT_EQ(recorded(), (Args{"--title", "T", "--getexistingdirectory", "."}));
}

// Programs are added from the least to the most preferred and earlier ones stay installed. The
// newest must win each time, which proves the order zenity, matedialog, qarma, kdialog.
TEST_F(Dialogs, ProgramsAreTriedInOrder) {
    for (const char *name : {"kdialog", "qarma", "matedialog", "zenity"}) {
        install(name);
        answer("", 1);
        pfd::message("T", "C", pfd::choice::ok, pfd::icon::info);
        EXPECT_EQ(recordedProgram(), name);
    }
}

// zenity is used while it is the only program present; once notify-send is installed beside it,
// notify-send must be chosen.
TEST_F(Dialogs, NotificationsPreferNotifySend) {
    install("zenity");
    pfd::notify("Title", "-body", pfd::icon::info);
    // zenity has one text field, so title and body are joined by a line break. The leading dash of
    // the body is harmless inside --text=.
    EXPECT_EQ(recorded(), (Args{"--notification", "--window-icon=dialog-information", "--text=Title\n-body"}));
    // Notifications are detached, so without this recorded() could return zenity's arguments
    // before notify-send has written its own.
    forget();

    install("notify-send");
    pfd::notify("-Title", "Body", pfd::icon::warning);
    // The "--" ends the options, so that a title starting with a dash is not read as one.
    EXPECT_EQ(recorded(), (Args{"--icon=dialog-warning", "--", "-Title", "Body"}));
    EXPECT_EQ(recordedProgram(), "notify-send");
}

TEST_F(Dialogs, NotificationDoesNotWaitForTheProgram) {
    const stdfs::path program = dir / "bin" / "notify-send";
    // The program runs for 3 seconds, so a notify() that waited for it would exceed the 2 seconds
    // allowed below.
    std::ofstream(program) << "#!/bin/sh\nexec sleep 3\n";
    chmod(program.c_str(), 0755);
    // sleep is an external program, so this fake needs the system directories on PATH as well.
    setenv("PATH", ((dir / "bin").string() + ":/bin:/usr/bin").c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    pfd::notify("T", "C", pfd::icon::info);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Nothing is installed here and PATH holds an empty folder. All three entry points must throw,
// which lets a caller tell a missing program from a cancelled dialog.
TEST_F(Dialogs, NoProgramIsAnError) {
    EXPECT_THROW(pfd::message("T", "C", pfd::choice::ok, pfd::icon::info), pfd::NoDialogProgram);
    EXPECT_THROW(pfd::fileDialog(pfd::dialog::open, "T", "", allFiles, pfd::opt::none), pfd::NoDialogProgram);
    EXPECT_THROW(pfd::notify("T", "C", pfd::icon::info), pfd::NoDialogProgram);
}

TEST_F(Dialogs, UnstartableProgramCountsAsCancel) {
    const stdfs::path program = dir / "bin" / "zenity";
    // The file exists and is executable, so it is found on PATH, but its interpreter is missing
    // and starting it fails. Unlike a missing program, this must not throw: the message gives
    // cancel and the file dialog an empty list.
    std::ofstream(program) << "#!/nonexistent/interpreter\n";
    chmod(program.c_str(), 0755);
    EXPECT_EQ(pfd::message("T", "C", pfd::choice::yes_no, pfd::icon::info), pfd::button::cancel);
    EXPECT_TRUE(pfd::fileDialog(pfd::dialog::open, "T", "", allFiles, pfd::opt::none).empty());
}

} // namespace
