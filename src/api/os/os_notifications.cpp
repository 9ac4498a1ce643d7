// Desktop notifications: through the notification service on the session bus, with actions,
// urgency and a timeout; where no service runs, through the notification or dialog program.
#include "api/os/os.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/events/events.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/log.h"
#include "lib/dialogs/dialogs.h"
#include "lib/sessionbus/sessionbus.h"
#include "settings/settings.h"

namespace os {

namespace {

struct IconName {
    const char *name;
    pfd::icon style;
    const char *themeIcon;
};

const std::vector<IconName> iconNames = {
    {"INFO", pfd::icon::info, "dialog-information"},
    {"WARNING", pfd::icon::warning, "dialog-warning"},
    {"ERROR", pfd::icon::error, "dialog-error"},
    {"QUESTION", pfd::icon::question, "dialog-question"},
};

// The urgency hint is a byte; some servers ignore any other type.
const std::vector<std::pair<std::string, std::uint8_t>> urgencies = {{"low", 0}, {"normal", 1}, {"critical", 2}};

// A click on the notification itself; servers draw no button for it.
const std::string clickAction = "default";

std::string actionMemberName(size_t index, const char *name) {
    return "actions[" + std::to_string(index) + "]." + name;
}

std::string actionText(const nlohmann::json &action, size_t index, const char *name) {
    const nlohmann::json *value = action.is_object() ? helpers::findMember(action, name) : nullptr;
    if (!value) throw errors::BadMember::missing(actionMemberName(index, name));
    if (!value->is_string()) throw errors::BadMember::wrongType(actionMemberName(index, name), "a string");
    auto text = value->get<std::string>();
    if (text.empty()) throw errors::BadMember::unusable(actionMemberName(index, name), "must not be empty");
    return text;
}

std::vector<std::pair<std::string, std::string>> actionsOf(const nlohmann::json &input) {
    std::vector<std::pair<std::string, std::string>> actions{{clickAction, ""}};
    const nlohmann::json *given = helpers::findMember(input, "actions");
    if (!given) return actions;
    if (!given->is_array()) throw errors::BadMember::wrongType("actions", "an array of {id, label} objects");
    for (size_t i = 0; i < given->size(); ++i) {
        std::string id = actionText((*given)[i], i, "id");
        if (id == clickAction)
            throw errors::BadMember::unusable(actionMemberName(i, "id"),
                                              "\"default\" is the click on the notification");
        actions.emplace_back(std::move(id), actionText((*given)[i], i, "label"));
    }
    return actions;
}

std::optional<std::uint8_t> urgencyOf(const nlohmann::json &input) {
    if (!helpers::findMember(input, "urgency")) return std::nullopt;
    const std::string name = helpers::stringMember(input, "urgency");
    for (const auto &[key, value] : urgencies) {
        if (key == name) return value;
    }
    throw errors::BadMember::unusable("urgency", "must be low, normal or critical");
}

// Milliseconds; 0 keeps it until the user closes it, none leaves the time to the server.
int timeoutOf(const nlohmann::json &input) {
    const nlohmann::json *given = helpers::findMember(input, "timeout");
    if (!given) return -1;
    if (!given->is_number_integer()) throw errors::BadMember::wrongType("timeout", "an integer");
    const int64_t ms = helpers::integerMember(input, "timeout");
    if (ms < 0 || ms > std::numeric_limits<int32_t>::max())
        throw errors::BadMember::unusable("timeout", "must be from 0 to 2147483647");
    return static_cast<int>(ms);
}

void raiseAction(std::uint32_t id, const std::string &action) {
    if (action == clickAction) {
        events::dispatch("notificationClicked", {{"id", id}});
        return;
    }
    events::dispatch("notificationAction", {{"id", id}, {"action", action}});
}

nlohmann::json noWayToShow(const std::string &why) {
    debug::log(debug::LogType::Error, errors::makeErrorMsg(errors::VE_OS_UNLTONT, why));
    return errors::makeErrorOutput(errors::VE_OS_UNLTONT, why);
}

// Without the service there are no actions, urgency or timeout: the program shows title and text.
nlohmann::json showThroughProgram(const sessionbus::Notification &notification, pfd::icon style,
                                  const std::string &busProblem) {
    try {
        pfd::notify(notification.summary, notification.body, style);
    } catch (const pfd::NoDialogProgram &) {
        return noWayToShow(
            busProblem + "; and no notification or dialog program is on PATH (install notify-send, zenity or kdialog)");
    }
    return {{"success", true}};
}

} // namespace

} // namespace os

namespace os::controllers {

nlohmann::json showNotification(const nlohmann::json &input) {
    helpers::requireMembers(input, {"title", "content"});
    sessionbus::Notification notification;
    notification.summary = helpers::stringMember(input, "title");
    notification.body = helpers::stringMember(input, "content");
    const std::string icon = helpers::stringMember(input, "icon", "INFO");
    const IconName *found = nullptr;
    for (const IconName &entry : iconNames) {
        if (icon == entry.name) found = &entry;
    }
    if (!found) return errors::makeErrorOutput(errors::VE_OS_INVNOTA, icon);
    notification.actions = actionsOf(input);
    notification.timeout = timeoutOf(input);
    const std::string appId = settings::getAppId();
    notification.appName = appId;
    notification.icon = found->themeIcon;
    notification.hints.emplace_back("desktop-entry", appId);
    if (const auto urgency = urgencyOf(input)) notification.hints.emplace_back("urgency", *urgency);

    const sessionbus::Shown shown = sessionbus::notify(notification, raiseAction);
    switch (shown.outcome) {
    case sessionbus::Shown::Outcome::shown: return {{"success", true}, {"id", shown.id}};
    case sessionbus::Shown::Outcome::noBus:
        return showThroughProgram(notification, found->style, "no session bus (" + shown.error + ")");
    case sessionbus::Shown::Outcome::noService:
        return showThroughProgram(notification, found->style, "no notification service on the session bus");
    case sessionbus::Shown::Outcome::failed: break;
    }
    return noWayToShow(shown.error);
}

} // namespace os::controllers
