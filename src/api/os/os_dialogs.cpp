#include "api/os/os.h"

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/helpers.h"
#include "base/log.h"
#include "lib/dialogs/dialogs.h"

namespace os {

namespace {

const std::vector<std::pair<std::string, pfd::icon>> iconNames = {
    {"INFO", pfd::icon::info},
    {"WARNING", pfd::icon::warning},
    {"ERROR", pfd::icon::error},
    {"QUESTION", pfd::icon::question},
};

const std::vector<std::pair<std::string, pfd::choice>> choiceNames = {
    {"OK", pfd::choice::ok},
    {"OK_CANCEL", pfd::choice::ok_cancel},
    {"YES_NO", pfd::choice::yes_no},
    {"YES_NO_CANCEL", pfd::choice::yes_no_cancel},
    {"RETRY_CANCEL", pfd::choice::retry_cancel},
    {"ABORT_RETRY_IGNORE", pfd::choice::abort_retry_ignore},
};

// The match is exact and case-sensitive, so "info" is not found. An empty result leaves the
// decision to the caller: os::showMessageBox puts in a default, the controllers answer with an
// error.
template <typename Value>
std::optional<Value> lookUp(const std::vector<std::pair<std::string, Value>> &table, const std::string &name) {
    for (const auto &[key, value] : table) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string buttonName(pfd::button value) {
    switch (value) {
    case pfd::button::cancel: return "CANCEL";
    case pfd::button::ok: return "OK";
    case pfd::button::yes: return "YES";
    case pfd::button::no: return "NO";
    case pfd::button::abort: return "ABORT";
    case pfd::button::retry: return "RETRY";
    // Leaves the switch for the shared return below, which also gives a result for a value outside
    // the listed buttons.
    case pfd::button::ignore: break;
    }
    return "IGNORE";
}

} // namespace

// Unknown names fall back to a plain information box with one OK button.
std::string showMessageBox(const std::string &title, const std::string &content, const std::string &choice,
                           const std::string &icon) {
    const pfd::choice buttons = lookUp(choiceNames, choice).value_or(pfd::choice::ok);
    const pfd::icon style = lookUp(iconNames, icon).value_or(pfd::icon::info);
    try {
        return buttonName(pfd::message(title, content, buttons, style));
    } catch (const pfd::NoDialogProgram &e) {
        // Fatal start-up boxes must still reach the user somehow.
        std::cerr << title << ": " << content << "\n(" << e.what() << ")" << std::endl;
        // Callers can get "CANCEL" even for a box that offers only OK, so it does not prove that a
        // user pressed a button.
        return "CANCEL";
    }
}

} // namespace os

namespace os::controllers {

namespace {

// A filter's member, named by its place ("filters[1].name").
std::string filterMemberName(size_t index, const char *name) {
    return "filters[" + std::to_string(index) + "]." + name;
}

const nlohmann::json &filterMember(const nlohmann::json &filter, size_t index, const char *name) {
    const nlohmann::json *value = helpers::findMember(filter, name);
    if (!value) throw errors::BadMember::missing(filterMemberName(index, name));
    return *value;
}

// "*.png *.jpg" for the extensions png and jpg.
std::string patterns(const nlohmann::json &extensions, size_t index) {
    std::string joined;
    for (const auto &extension : extensions) {
        if (!extension.is_string()) throw errors::BadMember::wrongType(filterMemberName(index, "extensions"), "an array of strings");
        joined += (joined.empty() ? "*." : " *.") + extension.get<std::string>();
    }
    return joined;
}

// Label, then its patterns, for every filter in order.
std::vector<std::string> extensionsToVector(const nlohmann::json &filters) {
    if (!filters.is_array()) throw errors::BadMember::wrongType("filters", "an array");
    std::vector<std::string> flat;
    for (size_t i = 0; i < filters.size(); ++i) {
        const nlohmann::json &name = filterMember(filters[i], i, "name");
        const nlohmann::json &extensions = filterMember(filters[i], i, "extensions");
        if (!name.is_string()) throw errors::BadMember::wrongType(filterMemberName(i, "name"), "a string");
        if (!extensions.is_array()) throw errors::BadMember::wrongType(filterMemberName(i, "extensions"), "an array of strings");
        flat.push_back(name.get<std::string>());
        flat.push_back(patterns(extensions, i));
    }
    return flat;
}

// A missing dialog program fails the call instead of pretending the user cancelled.
template <typename Show>
nlohmann::json withDialogProgram(Show show) {
    try {
        return show();
    } catch (const pfd::NoDialogProgram &e) {
        debug::log(debug::LogType::Error, e.what());
        return errors::makeRuntimeErrorOutput(e.what());
    }
}

nlohmann::json fileDialogOutput(pfd::dialog kind, const nlohmann::json &input, const std::string &defaultTitle,
                                pfd::opt option) {
    std::vector<std::string> filters;
    if (kind != pfd::dialog::folder) {
        const nlohmann::json *given = helpers::findMember(input, "filters");
        filters = given ? extensionsToVector(*given) : std::vector<std::string>{"All files", "*"};
    }
    const std::string title = helpers::stringMember(input, "title", defaultTitle);
    const std::string defaultPath = helpers::unNormalizePath(helpers::stringMember(input, "defaultPath", ""));
    return withDialogProgram([&] {
        nlohmann::json paths = nlohmann::json::array();
        for (const auto &path : pfd::fileDialog(kind, title, defaultPath, filters, option))
            paths.push_back(helpers::normalizePath(path));
        if (kind == pfd::dialog::open) return nlohmann::json{{"success", true}, {"returnValue", paths}};
        return nlohmann::json{{"success", true}, {"returnValue", paths.empty() ? "" : paths.front()}};
    });
}

} // namespace

nlohmann::json showOpenDialog(const nlohmann::json &input) {
    const pfd::opt option = helpers::boolMember(input, "multiSelections", false) ? pfd::opt::multiselect : pfd::opt::none;
    return fileDialogOutput(pfd::dialog::open, input, "Open a file", option);
}

nlohmann::json showFolderDialog(const nlohmann::json &input) {
    return fileDialogOutput(pfd::dialog::folder, input, "Select a folder", pfd::opt::none);
}

nlohmann::json showSaveDialog(const nlohmann::json &input) {
    const pfd::opt option = helpers::boolMember(input, "forceOverwrite", false) ? pfd::opt::force_overwrite : pfd::opt::none;
    return fileDialogOutput(pfd::dialog::save, input, "Save a file", option);
}

nlohmann::json showMessageBox(const nlohmann::json &input) {
    helpers::requireMembers(input, {"title", "content"});
    const std::string title = helpers::stringMember(input, "title");
    const std::string content = helpers::stringMember(input, "content");
    const std::string choice = helpers::stringMember(input, "choice", "OK");
    const std::string icon = helpers::stringMember(input, "icon", "INFO");
    const auto buttons = lookUp(choiceNames, choice);
    const auto style = lookUp(iconNames, icon);
    if (!buttons || !style) return errors::makeErrorOutput(errors::VE_OS_INVMSGA, choice + "/" + icon);
    return withDialogProgram([&] {
        return nlohmann::json{{"success", true}, {"returnValue", buttonName(pfd::message(title, content, *buttons, *style))}};
    });
}

} // namespace os::controllers
