/*
 * Declares the calls that push a named event with JSON data out through the hub, one for each
 * group of receivers.
 */
#pragma once
// Event messages to pages and extensions.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace events {

void dispatch(const std::string &event, const nlohmann::json &data);
void dispatchToAllApps(const std::string &event, const nlohmann::json &data);
void dispatchToAllExtensions(const std::string &event, const nlohmann::json &data);
// The extensions controller turns a false result into a VE_EX_EXTNOTC error.
bool dispatchToExtension(const std::string &extensionId, const std::string &event, const nlohmann::json &data);

} // namespace events

namespace events::controllers {
nlohmann::json broadcast(const nlohmann::json &input);
} // namespace events::controllers
