#include "base/errors.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace errors {

namespace {

struct CodeText {
    const char *name;
    const char *text;
};

// Indexed by StatusCode.
constexpr std::array<CodeText, 66> codeTable = {{
    {"VE_ST_OK", ""},
    {"VE_ST_INVSTKY", "Invalid storage key format. The key should match regex: %1"},
    {"VE_ST_NOSTKEX", "Unable to find storage key: %1"},
    {"VE_ST_STKEYWE", "Unable to write data to key: %1"},
    {"VE_ST_STKEYRE", "Unable to remove storage key: %1"},
    {"VE_ST_NOSTDIR", "Unable to read storage directory: %1"},
    {"VE_OS_UNLTOUP", "Unable to update process id: %1"},
    {"VE_OS_INVNOTA", "Invalid notification style arguments: %1"},
    {"VE_OS_INVMSGA", "Invalid message box style arguments: %1"},
    {"VE_OS_TRAYIER", "Unable to initialize the tray menu"},
    {"VE_OS_INVKNPT", "Invalid platform path name: %1"},
    {"VE_OS_UNLTRAS", "Unable to move %1 item to trash"},
    {"VE_OS_UNLTOUV", "Unable to set environment variable"},
    {"VE_OS_CMDNALW", "Shell command \"%1\" is not allowed"},
    {"VE_CO_UNLTOSC", "Unable to set mouse cursor"},
    {"VE_CO_UNLTOMG", "Unable to set mouse grabbing"},
    {"VE_CO_UNLTONI", "Unable to retrieve network interfaces"},
    {"VE_CO_UNLTOSK", "Unable to send keys"},
    {"VE_CO_UNLTODI", "Unable to retrieve disk information"},
    {"VE_EX_EXTNOTC", "%1 is not connected yet"},
    {"VE_FS_FILWRER", "Unable to write file: %1"},
    {"VE_FS_DIRCRER", "Cannot create a directory in %1"},
    {"VE_FS_REMVERR", "Cannot remove path: %1"},
    {"VE_FS_FILRDER", "Unable to open file: %1"},
    {"VE_FS_NOPATHE", "Unable to open path %1"},
    {"VE_FS_NOTADIR", "Path %1 is not a directory"},
    {"VE_FS_COPYERR", "Cannot perform copy: %1"},
    {"VE_FS_MOVEERR", "Cannot perform move: %1"},
    {"VE_FS_FILOPER", "Unable to open file: %1"},
    {"VE_FS_UNLTOUP", "Unable to update opened file id: %1"},
    {"VE_FS_UNLTFOP", "Unable to find opened file id: %1"},
    {"VE_FS_UNLCWAT", "Unable to create watcher for path: %1"},
    {"VE_FS_NOWATID", "Unable to find watcher: %1"},
    {"VE_FS_UNLSTPR", "Unable to set file permissions for %1"},
    {"VE_FS_ACSFAIL", "File access check failed for %1"},
    {"VE_FS_CHMDERR", "Unable to change permissions for %1"},
    {"VE_FS_CHWNERR", "Unable to change ownership for %1"},
    {"VE_FS_SCOPERR", "Cannot access path %1 outside configured filesystem scopes"},
    {"VE_WI_UNBSWSR", "Unable to save window screenshot to %1"},
    {"VE_RT_INVTOKN", "Invalid or expired VX_TOKEN value from client"},
    {"VE_RT_APIPRME", "Missing permission to access Native API"},
    {"VE_RT_NATPRME", "Missing permission to execute the native method: %1"},
    {"VE_RT_NATRTER", "Native method execution error occurred. Required parameter is missing: %1"},
    {"VE_RT_NATNTIM", "%1 is not implemented in the Vexbloomjs server"},
    {"VE_RS_TREEGER", "Resource file tree generation error. %1 is missing."},
    {"VE_RS_UNBLDRE", "Unable to load application resource file %1"},
    {"VE_RS_NOPATHE", "Path (%1) doesn't exist in resources"},
    {"VE_RS_FILEXTF", "Unable to extract the requested file to %1"},
    {"VE_RS_DIREXTF", "Unable to extract the requested directory to %1"},
    {"VE_SR_UNBSEND", "Unable to send native message"},
    {"VE_SR_UNBPARS", "Unable to parse native call payload"},
    {"VE_SR_MPINUSE", "Mount path is already in use: %1"},
    {"VE_SR_NOMTPTH", "Cannot unmount %1, the path that was not mounted"},
    {"VE_NW_SSLCONN", "SSL connection failed: %1"},
    {"VE_NW_SSLLOAD", "SSL certificate loading failed: %1"},
    {"VE_NW_SSLVERI", "SSL server verification failed for %1"},
    {"VE_NW_SSLHOST", "SSL hostname verification failed for %1"},
    {"VE_NW_HTTPERR", "HTTP error: %1"},
    {"VE_CF_UNBLDCF", "Unable to load the %1 configuration file. Framework defaults will be loaded."},
    {"VE_CF_UNBPRCF", "Unable to parse the config file: %1"},
    {"VE_CF_UNSUPMD", "Unsupported mode: %1. The default mode (window) is selected."},
    {"VE_CF_UNBLWCF", "Unable to load the window config file: %1"},
    {"VE_WI_UNBLWIC", "Unable to load the window icon %1"},
    {"VE_AP_UNBAUST", "Unable to change the autostart entry %1"},
    {"VE_WI_NOSEBUS", "Unable to reach the session bus: %1"},
    {"VE_OS_UNLTONT", "Unable to show the notification: %1"},
}};

bool inTable(int code) { return code >= 0 && code < static_cast<int>(codeTable.size()); }

} // namespace

namespace detail {

std::string getStatusCodeString(int code) { return inTable(code) ? codeTable[code].name : "VE_ST_NOTOK"; }

std::string findStatusCodeDesc(int code) { return inTable(code) ? codeTable[code].text : ""; }

std::string getStatusCodeDesc(int code, const std::string &parameter) {
    const std::string tmpl = findStatusCodeDesc(code);
    std::string out;
    out.reserve(tmpl.size() + parameter.size());
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == '1') {
            out += parameter;
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

} // namespace detail

nlohmann::json makeErrorPayload(StatusCode code, const std::string &parameter) {
    return {{"code", detail::getStatusCodeString(code)}, {"message", detail::getStatusCodeDesc(code, parameter)}};
}

std::string makeErrorMsg(StatusCode code, const std::string &parameter) {
    return detail::getStatusCodeString(code) + ": " + detail::getStatusCodeDesc(code, parameter);
}

nlohmann::json makeErrorOutput(StatusCode code, const std::string &parameter) {
    return {{"error", makeErrorPayload(code, parameter)}};
}

nlohmann::json makeRuntimeErrorOutput(const std::string &cause) {
    // The template's lead-in, up to and with its first sentence.
    const std::string text = detail::findStatusCodeDesc(VE_RT_NATRTER);
    const std::string leadIn = text.substr(0, text.find('.') + 2);
    return {{"error", {{"code", detail::getStatusCodeString(VE_RT_NATRTER)}, {"message", leadIn + cause}}}};
}

nlohmann::json makeErrorOutputBecause(StatusCode code, const std::string &cause) {
    const std::string message = detail::getStatusCodeDesc(code, "") + ": " + cause;
    return {{"error", {{"code", detail::getStatusCodeString(code)}, {"message", message}}}};
}

BadMember::BadMember(const std::string &member, const std::string &text, bool missing)
    : std::invalid_argument(text), member_(member), missing_(missing) {}

BadMember BadMember::missing(const std::string &name) {
    return BadMember(name, "Required parameter is missing: " + name, true);
}

BadMember BadMember::wrongType(const std::string &name, const std::string &expected) {
    return BadMember(name, "Parameter " + name + " must be " + expected, false);
}

BadMember BadMember::unusable(const std::string &name, const std::string &problem) {
    return BadMember(name, "Parameter " + name + " " + problem, false);
}

} // namespace errors
