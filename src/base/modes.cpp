#include "base/modes.h"

namespace helpers {

std::vector<std::string> getModes() { return {"window", "browser", "cloud", "chrome"}; }

std::string appModeToStr(settings::AppMode mode) {
    switch (mode) {
    case settings::AppMode::Window: return "window";
    case settings::AppMode::Browser: return "browser";
    case settings::AppMode::Cloud: return "cloud";
    case settings::AppMode::Chrome: return "chrome";
    }
    return "invalid";
}

} // namespace helpers
