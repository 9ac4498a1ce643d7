#pragma once
// The runtime's single table of error codes and messages.

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace errors {

enum StatusCode {
    VE_ST_OK, VE_ST_INVSTKY, VE_ST_NOSTKEX, VE_ST_STKEYWE, VE_ST_STKEYRE, VE_ST_NOSTDIR,
    VE_OS_UNLTOUP, VE_OS_INVNOTA, VE_OS_INVMSGA, VE_OS_TRAYIER, VE_OS_INVKNPT, VE_OS_UNLTRAS,
    VE_OS_UNLTOUV, VE_OS_CMDNALW,
    VE_CO_UNLTOSC, VE_CO_UNLTOMG, VE_CO_UNLTONI, VE_CO_UNLTOSK, VE_CO_UNLTODI,
    VE_EX_EXTNOTC,
    VE_FS_FILWRER, VE_FS_DIRCRER, VE_FS_REMVERR, VE_FS_FILRDER, VE_FS_NOPATHE, VE_FS_NOTADIR,
    VE_FS_COPYERR, VE_FS_MOVEERR, VE_FS_FILOPER, VE_FS_UNLTOUP, VE_FS_UNLTFOP, VE_FS_UNLCWAT,
    VE_FS_NOWATID, VE_FS_UNLSTPR, VE_FS_ACSFAIL, VE_FS_CHMDERR, VE_FS_CHWNERR, VE_FS_SCOPERR,
    VE_WI_UNBSWSR,
    VE_RT_INVTOKN, VE_RT_APIPRME, VE_RT_NATPRME, VE_RT_NATRTER, VE_RT_NATNTIM,
    VE_RS_TREEGER, VE_RS_UNBLDRE, VE_RS_NOPATHE, VE_RS_FILEXTF, VE_RS_DIREXTF,
    VE_SR_UNBSEND, VE_SR_UNBPARS, VE_SR_MPINUSE, VE_SR_NOMTPTH,
    VE_NW_SSLCONN, VE_NW_SSLLOAD, VE_NW_SSLVERI, VE_NW_SSLHOST, VE_NW_HTTPERR,
    VE_CF_UNBLDCF, VE_CF_UNBPRCF, VE_CF_UNSUPMD, VE_CF_UNBLWCF,
    // Added after the table above, so that no earlier code changes its number.
    VE_WI_UNBLWIC,
    VE_AP_UNBAUST,
    VE_WI_NOSEBUS,
    VE_OS_UNLTONT,
};

nlohmann::json makeErrorPayload(StatusCode code, const std::string &parameter = "");
std::string makeErrorMsg(StatusCode code, const std::string &parameter = "");

// {"error": payload}: the output of a failed controller.
nlohmann::json makeErrorOutput(StatusCode code, const std::string &parameter = "");
// {"error": {"code": VE_RT_NATRTER, "message": the code's lead-in and the cause}}: the output
// of a native call that ended with an exception.
nlohmann::json makeRuntimeErrorOutput(const std::string &cause);
// makeErrorOutput's error for a code without a parameter, its message followed by why:
// "Unable to send keys: <cause>".
nlohmann::json makeErrorOutputBecause(StatusCode code, const std::string &cause);

// A member of a native call's input that is missing, of the wrong type or unusable. Controllers
// throw it (through the member readers of base/helpers.h); the router answers VE_RT_NATRTER
// with a message naming the member.
class BadMember : public std::invalid_argument {
public:
    // "Required parameter is missing: <name>", the text the missing-member error has always had.
    static BadMember missing(const std::string &name);
    // "Parameter <name> must be <expected>", for example "must be a string".
    static BadMember wrongType(const std::string &name, const std::string &expected);
    // "Parameter <name> <problem>", for example "holds a zero byte".
    static BadMember unusable(const std::string &name, const std::string &problem);

    const std::string &member() const { return member_; }
    bool isMissing() const { return missing_; }

private:
    BadMember(const std::string &member, const std::string &text, bool missing);
    std::string member_;
    bool missing_;
};

namespace detail {
// The code's name ("VE_ST_NOTOK" outside the table).
std::string getStatusCodeString(int code);
// The raw template (empty outside the table).
std::string findStatusCodeDesc(int code);
// The template with "%1" filled in.
std::string getStatusCodeDesc(int code, const std::string &parameter);
} // namespace detail

} // namespace errors
