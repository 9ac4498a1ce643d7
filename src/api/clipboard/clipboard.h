/*
 * Declares the controllers for reading, writing and clearing the clipboard; each takes the JSON
 * input of one call and returns its JSON answer, including the expected failures.
 */
#pragma once
// The X11 clipboard.

#include <nlohmann/json_fwd.hpp>

namespace clipboard::controllers {
nlohmann::json getFormat(const nlohmann::json &input);
nlohmann::json readText(const nlohmann::json &input);
nlohmann::json readImage(const nlohmann::json &input);
nlohmann::json writeText(const nlohmann::json &input);
nlohmann::json writeHTML(const nlohmann::json &input);
nlohmann::json readHTML(const nlohmann::json &input);
nlohmann::json writeImage(const nlohmann::json &input);
nlohmann::json clear(const nlohmann::json &input);
} // namespace clipboard::controllers
