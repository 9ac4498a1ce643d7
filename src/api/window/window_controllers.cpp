#include "api/window/window.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "api/fs/fs_fields.h"
#include "api/hub/hub.h"
#include "api/window/webview.h"
#include "base/errors.h"
#include "base/helpers.h"

using nlohmann::json;

namespace window::controllers {

namespace {

// X11 keeps window sizes and positions in 16 bits.
constexpr int64_t maxSide = 32767;
// Positions may lie left of or above the origin and so use the full signed range, while setSize
// starts its range at -1.
constexpr int64_t minCoordinate = -32768;

const json success = {{"success", true}};

json returnValue(const json &value) { return {{"returnValue", value}, {"success", true}}; }

// A JSON integer: unlike helpers::integerMember, a fraction is refused.
int64_t wholeNumber(const json &input, const std::string &name) {
    if (!helpers::member(input, name).is_number_integer()) throw errors::BadMember::wrongType(name, "an integer");
    return helpers::integerMember(input, name);
}

int integerIn(const json &input, const std::string &name, int64_t low, int64_t high) {
    const int64_t number = wholeNumber(input, name);
    if (number < low || number > high) {
        throw errors::BadMember::unusable(name, "must be from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(number);
}

json act(void (*operation)()) {
    operation();
    return success;
}

json launcherAnswer(const std::string &problem) {
    if (!problem.empty()) return errors::makeErrorOutput(errors::VE_WI_NOSEBUS, problem);
    return success;
}

} // namespace

json setTitle(const json &input) {
    window::setTitle(helpers::stringMember(input, "title", ""));
    return success;
}

json getTitle(const json &) { return returnValue(window::getTitle()); }

json maximize(const json &) { return act(window::maximize); }

json unmaximize(const json &) { return act(window::unmaximize); }

json isMaximized(const json &) { return returnValue(window::isMaximized()); }

json minimize(const json &) { return act(window::minimize); }

json unminimize(const json &) { return act(window::unminimize); }

json isMinimized(const json &) { return returnValue(window::isMinimized()); }

json isVisible(const json &) { return returnValue(window::isVisible()); }

// Answers before the window is shown: the show is queued only once the reply is on its way, so
// the reply always reaches the page before windowShow.
json show(const json &) {
    if (!window::getEngine()) throw std::runtime_error("The application window is not open");
    hub::server().afterReply([] {
        if (webview::gtk_webkit_engine *engine = window::getEngine()) engine->dispatch([] { window::show(); });
    });
    return success;
}

json hide(const json &) { return act(window::hide); }

json isFullScreen(const json &) { return returnValue(window::isFullScreen()); }

json setFullScreen(const json &) { return act(window::setFullScreen); }

json exitFullScreen(const json &) { return act(window::exitFullScreen); }

json focus(const json &) { return act(window::focus); }

json setIcon(const json &input) {
    const std::string path = helpers::stringMember(input, "icon");
    const std::string problem = window::setIcon(path);
    if (!problem.empty()) return errors::makeErrorOutput(errors::VE_WI_UNBLWIC, path + ": " + problem);
    return success;
}

json setBadge(const json &input) {
    const int64_t count = wholeNumber(input, "count");
    if (count < 0) throw errors::BadMember::unusable("count", "must be at least 0");
    return launcherAnswer(window::setBadge(count));
}

// -1 hides the bar, the one value outside 0..1 that means something.
json setProgress(const json &input) {
    const double value = helpers::numberMember(input, "value");
    if (value == -1) return launcherAnswer(window::setProgress(std::nullopt));
    if (!(value >= 0 && value <= 1))
        throw errors::BadMember::unusable("value", "must be from 0 to 1, or -1 to hide the progress");
    return launcherAnswer(window::setProgress(value));
}

json move(const json &input) {
    helpers::requireMembers(input, {"x", "y"});
    const int x = integerIn(input, "x", minCoordinate, maxSide);
    const int y = integerIn(input, "y", minCoordinate, maxSide);
    window::move(x, y);
    return success;
}

json beginDrag(const json &) { return act(window::beginDrag); }

json center(const json &) {
    // Centres by the window's current size, not the configured one.
    window::center(false);
    return success;
}

json setSize(const json &input) {
    for (const char *name : {"width", "height", "minWidth", "minHeight", "maxWidth", "maxHeight"}) {
        if (helpers::findMember(input, name)) integerIn(input, name, -1, maxSide);
    }
    window::setSize(jsonToSizeOptions(input, false));
    return success;
}

json getSize(const json &) { return returnValue(sizeOptionsToJson(window::getSize())); }

json getPosition(const json &) {
    const auto [x, y] = window::getPosition();
    return returnValue({{"x", x}, {"y", y}});
}

json setAlwaysOnTop(const json &input) {
    window::setAlwaysOnTop(helpers::boolMember(input, "onTop", true));
    return success;
}

json setBorderless(const json &input) {
    window::setBorderless(helpers::boolMember(input, "borderless", true));
    return success;
}

json snapshot(const json &input) {
    const std::string path = helpers::stringMember(input, "path");
    if (auto refusal = fs::scopeRefusal(path, fs::Write)) return *refusal;
    if (!window::snapshot(path)) return errors::makeErrorOutput(errors::VE_WI_UNBSWSR, path);
    return success;
}

json setMainMenu(const json &input) {
    // The whole input is the menu description; a mistyped member throws while it is read, and the
    // current menu stays.
    window::setMainMenu(input);
    return success;
}

json print(const json &) { return act(window::print); }

} // namespace window::controllers
