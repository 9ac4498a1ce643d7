#include "api/clipboard/clipboard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "lib/clip/clip.h"

namespace clipboard {

namespace {

// Must name every field that imageFromInput reads: writeImage checks this list first, and a field
// left out of it would make at() throw instead of giving a missing-argument answer.
const std::vector<std::string> imageFields = {"width",     "height",    "bpp",        "bpr",        "redMask",
                                              "greenMask", "blueMask",  "redShift",   "greenShift", "blueShift",
                                              "data",      "alphaShift", "alphaMask"};

// Registered on the first call and kept in a static, so readers and writers use the same format
// value.
clip::format htmlFormat() {
    static const clip::format format = clip::register_format("text/html");
    return format;
}

nlohmann::json answer(const nlohmann::json &value) { return {{"success", true}, {"returnValue", value}}; }

nlohmann::json noDisplay() { return errors::makeErrorOutput(errors::VE_RT_NATRTER, "an X display for the clipboard"); }

nlohmann::json notOwned() {
    return errors::makeErrorOutput(errors::VE_RT_NATRTER, "ownership of the clipboard (the X server refused it)");
}

// "" when the clipboard does not hold the format.
std::string readFormat(clip::lock &clipboard, clip::format format) {
    if (!clipboard.is_convertible(format)) return "";
    return clipboard.get_data(format).value_or("");
}

// Takes the clipboard, empties it and then stores the bytes under a single format. If clearing
// fails, set_data is not tried, and both failures give the same answer.
nlohmann::json writeFormat(clip::format format, const std::string &bytes) {
    clip::lock clipboard;
    if (!clipboard.locked()) return noDisplay();
    if (!clipboard.clear() || !clipboard.set_data(format, bytes)) return notOwned();
    return {{"success", true}};
}

// The description's fields are C unsigned longs: a negative number wraps around, as it would for a
// C caller, and the image checks then refuse it as too large.
unsigned long unsignedMember(const nlohmann::json &input, const std::string &name) {
    const nlohmann::json &value = helpers::member(input, name);
    if (value.is_number_unsigned()) return value.get<unsigned long>();
    if (value.is_number_integer()) return static_cast<unsigned long>(value.get<int64_t>());
    if (value.is_number_float()) return static_cast<unsigned long>(helpers::integerMember(input, name));
    throw errors::BadMember::wrongType(name, "a number");
}

clip::image imageFromInput(const nlohmann::json &input) {
    const auto number = [&input](const char *name) { return unsignedMember(input, name); };
    clip::image picture;
    picture.layout = {number("width"),    number("height"),     number("bpp"),       number("bpr"),
                    number("redMask"),  number("greenMask"),  number("blueMask"),  number("alphaMask"),
                    number("redShift"), number("greenShift"), number("blueShift"), number("alphaShift")};
    auto bytes = helpers::frameBytesMember(input, "data");
    picture.data = bytes ? std::move(*bytes) : base64::from_base64(helpers::stringMember(input, "data"));
    return picture;
}

nlohmann::json imageToOutput(const clip::image &picture) {
    const clip::image_layout &layout = picture.layout;
    const std::string pixels = picture.data.substr(0, layout.bytes_per_row * layout.height);
    return {{"width", layout.width},         {"height", layout.height},        {"bpp", layout.bits_per_pixel},
            {"bpr", layout.bytes_per_row},   {"redMask", layout.red_mask},     {"greenMask", layout.green_mask},
            {"blueMask", layout.blue_mask},  {"alphaMask", layout.alpha_mask}, {"redShift", layout.red_shift},
            {"greenShift", layout.green_shift}, {"blueShift", layout.blue_shift}, {"alphaShift", layout.alpha_shift},
            // Bytes stay bytes here: the router gives them to the caller in Base64 or in a frame.
            {"data", nlohmann::json::binary({pixels.begin(), pixels.end()})}};
}

} // namespace

} // namespace clipboard

namespace clipboard::controllers {

// The order of the tests decides the answer when several formats are on offer: content held as
// both HTML and plain text is reported as "html", and an image wins over both.
nlohmann::json getFormat(const nlohmann::json &) {
    clip::lock clipboard;
    if (!clipboard.locked()) return noDisplay();
    if (clipboard.is_convertible(clip::image_format())) return answer("image");
    if (clipboard.is_convertible(htmlFormat())) return answer("html");
    if (clipboard.is_convertible(clip::text_format())) return answer("text");
    return answer("unknown");
}

nlohmann::json readText(const nlohmann::json &) {
    clip::lock clipboard;
    if (!clipboard.locked()) return noDisplay();
    return answer(readFormat(clipboard, clip::text_format()));
}

nlohmann::json readHTML(const nlohmann::json &) {
    clip::lock clipboard;
    if (!clipboard.locked()) return noDisplay();
    const std::string html = readFormat(clipboard, htmlFormat());
    // Cuts the text at the first NUL byte. Without one, find returns npos and substr keeps the
    // whole string.
    return answer(html.substr(0, html.find('\0')));
}

// Having no image is not an error: the call succeeds with a null returnValue, both when the format
// is absent and when the image cannot be fetched.
nlohmann::json readImage(const nlohmann::json &) {
    clip::lock clipboard;
    if (!clipboard.locked()) return noDisplay();
    if (!clipboard.is_convertible(clip::image_format())) return answer(nullptr);
    const std::optional<clip::image> picture = clipboard.get_image();
    if (!picture) return answer(nullptr);
    return answer(imageToOutput(*picture));
}

nlohmann::json writeText(const nlohmann::json &input) {
    return writeFormat(clip::text_format(), helpers::stringMember(input, "data"));
}

nlohmann::json writeHTML(const nlohmann::json &input) {
    return writeFormat(htmlFormat(), helpers::stringMember(input, "data"));
}

nlohmann::json writeImage(const nlohmann::json &input) {
    helpers::requireMembers(input, imageFields);
    const clip::image picture = imageFromInput(input);
    // The clipboard reads bpr × height bytes: a shorter buffer must never reach it.
    if (const std::string problem = clip::image_problem(picture); !problem.empty())
        return errors::makeErrorOutput(errors::VE_RT_NATRTER, "a valid image (" + problem + ")");
    clip::lock clipboard;
    if (!clipboard.locked()) return noDisplay();
    if (!clipboard.set_image(picture)) return notOwned();
    return {{"success", true}, {"message", "Image wrote to the system clipboard"}};
}

nlohmann::json clear(const nlohmann::json &) {
    clip::lock clipboard;
    if (!clipboard.locked()) return noDisplay();
    // Only a locked clipboard gets this far, so a failure here is reported as lost ownership and
    // not as a missing display.
    if (!clipboard.clear()) return notOwned();
    return {{"success", true}, {"message", "Clipboard cleared"}};
}

} // namespace clipboard::controllers
