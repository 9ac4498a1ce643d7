#pragma once
// File choosers, message boxes and notifications through the desktop's dialog programs:
// zenity, matedialog, qarma or kdialog, the first found on PATH, and notify-send for
// notifications when it is installed. Programs get an argument vector, never a shell.

#include <stdexcept>
#include <string>
#include <vector>

namespace pfd {

enum class opt { none = 0, multiselect = 1, force_overwrite = 2 };
enum class icon { info = 0, warning = 1, error = 2, question = 3 };
enum class choice { ok = 0, ok_cancel = 1, yes_no = 2, yes_no_cancel = 3, retry_cancel = 4, abort_retry_ignore = 5 };
enum class button { cancel = -1, ok = 0, yes = 1, no = 2, abort = 3, retry = 4, ignore = 5 };
enum class dialog { open, save, folder };

// None of the dialog programs is on PATH.
class NoDialogProgram : public std::runtime_error {
public:
    NoDialogProgram();
};

// Blocks until the user answers. filters is a flat list of pairs: a label, then its patterns
// separated by single spaces. Without force_overwrite a save dialog asks before it picks an
// existing file. Returns the chosen paths, at most one unless multiselect; empty when cancelled.
std::vector<std::string> fileDialog(dialog kind, const std::string &title, const std::string &defaultPath,
                                    const std::vector<std::string> &filters, opt option);

// Blocks until the user presses a button; closing the box is button::cancel.
button message(const std::string &title, const std::string &text, choice buttons, icon style);

// Shows a passive notification and returns without waiting for it.
void notify(const std::string &title, const std::string &text, icon style);

} // namespace pfd
