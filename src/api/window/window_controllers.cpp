#include "api/window/window.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "api/hub/hub.h"
#include "api/window/webview.h"
#include "base/errors.h"
#include "base/helpers.h"

using nlohmann::json;

namespace window::controllers {

namespace {

// X11 keeps window sizes and positions in 16 bits.
constexpr int64_t maxSide = 32767;
constexpr int64_t minCoordinate = -32768;

const json success = {{"success", true}};

json __returnValue(const json &value) { return {{"returnValue", value}, {"success", true}}; }

// A missing or unusable argument.
json __badArgument(const std::string &name) { return {{"error", errors::makeMissingArgErrorPayload(name)}}; }

// The first of the named members that is present but not an integer in [low, high].
std::optional<std::string> __outOfRange(const json &input, std::initializer_list<const char *> names, int64_t low,
                                        int64_t high) {
    for (const char *name : names) {
        if (!helpers::hasField(input, name)) continue;
        const json &value = input[name];
        if (!value.is_number_integer()) return name;
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) return name;
        const int64_t number = value.get<int64_t>();
        if (number < low || number > high) return name;
    }
    return std::nullopt;
}

json __act(void (*operation)()) {
    operation();
    return success;
}

bool __optionalBool(const json &input, const char *name) {
    return helpers::hasField(input, name) ? input[name].get<bool>() : true;
}

} // namespace

json setTitle(const json &input) {
    window::setTitle(helpers::hasField(input, "title") ? input["title"].get<std::string>() : "");
    return success;
}

json getTitle(const json &) { return __returnValue(window::getTitle()); }

json maximize(const json &) { return __act(window::maximize); }

json unmaximize(const json &) { return __act(window::unmaximize); }

json isMaximized(const json &) { return __returnValue(window::isMaximized()); }

json minimize(const json &) { return __act(window::minimize); }

json unminimize(const json &) { return __act(window::unminimize); }

json isMinimized(const json &) { return __returnValue(window::isMinimized()); }

json isVisible(const json &) { return __returnValue(window::isVisible()); }

// Answers before the window is shown: the show is queued only once the reply is on its way, so
// the reply always reaches the page before windowShow.
json show(const json &) {
    if (!window::getEngine()) throw std::runtime_error("The application window is not open");
    hub::server().afterReply([] {
        if (webview::gtk_webkit_engine *engine = window::getEngine()) engine->dispatch([] { window::show(); });
    });
    return success;
}

json hide(const json &) { return __act(window::hide); }

json isFullScreen(const json &) { return __returnValue(window::isFullScreen()); }

json setFullScreen(const json &) { return __act(window::setFullScreen); }

json exitFullScreen(const json &) { return __act(window::exitFullScreen); }

json focus(const json &) { return __act(window::focus); }

json setIcon(const json &input) {
    if (auto missing = helpers::missingRequiredField(input, {"icon"})) return __badArgument(*missing);
    window::setIcon(input["icon"].get<std::string>());
    return success;
}

// Validation only: this platform shows no badge.
json setBadge(const json &input) {
    const bool counted = helpers::hasField(input, "count") && input["count"].is_number_integer() &&
                         (input["count"].is_number_unsigned() || input["count"].get<int64_t>() >= 0);
    if (!counted) return __badArgument("count");
    return success;
}

json move(const json &input) {
    if (auto missing = helpers::missingRequiredField(input, {"x", "y"})) return __badArgument(*missing);
    if (auto bad = __outOfRange(input, {"x", "y"}, minCoordinate, maxSide)) return __badArgument(*bad);
    window::move(input["x"].get<int>(), input["y"].get<int>());
    return success;
}

json beginDrag(const json &) { return __act(window::beginDrag); }

json center(const json &) {
    window::center(false);
    return success;
}

json setSize(const json &input) {
    if (auto bad = __outOfRange(input, {"width", "height", "minWidth", "minHeight", "maxWidth", "maxHeight"}, -1, maxSide)) {
        return __badArgument(*bad);
    }
    window::setSize(__jsonToSizeOptions(input, false));
    return success;
}

json getSize(const json &) { return __returnValue(__sizeOptionsToJson(window::getSize())); }

json getPosition(const json &) {
    const auto [x, y] = window::getPosition();
    return __returnValue({{"x", x}, {"y", y}});
}

json setAlwaysOnTop(const json &input) {
    window::setAlwaysOnTop(__optionalBool(input, "onTop"));
    return success;
}

json setBorderless(const json &input) {
    window::setBorderless(__optionalBool(input, "borderless"));
    return success;
}

json snapshot(const json &input) {
    if (auto missing = helpers::missingRequiredField(input, {"path"})) return __badArgument(*missing);
    const std::string path = input["path"].get<std::string>();
    if (!window::snapshot(path)) return errors::makeErrorOutput(errors::VE_WI_UNBSWSR, path);
    return success;
}

json setMainMenu(const json &input) {
    window::setMainMenu(input);
    return success;
}

json print(const json &) { return __act(window::print); }

} // namespace window::controllers
