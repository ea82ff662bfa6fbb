// The choice of handler by the action parameter T, and the small actions answered right here.
#include <string>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "qmvc/AgentImage.h"
#include "qmvc/ChatFrame.h"
#include "qmvc/ChatLaunch.h"
#include "qmvc/Diagnostics.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/Monitoring.h"
#include "qmvc/OfflineMail.h"
#include "qmvc/Redirects.h"
#include "qmvc/Reports.h"
#include "qmvc/Surveys.h"

namespace {

using ActionHandler = void (*)(CGatewayRequest& request);

// What a handler may wait for while it answers.
enum class Waits {
    Anything,  // the database, mail, files: it needs a thread of its own
    PipeOnly,  // the server's pipe at most: the host may answer it on its event loop
};

struct GatewayAction {
    const char* Name;
    // Null while the action has no handler: it is then answered like an unknown action.
    ActionHandler Handler;
    Waits Wait = Waits::Anything;
};

// GEOCSV's address token: an IPv4 or IPv6 address text, nothing that could shift the tokens.
bool IsAddressText(const char* text) {
    size_t length = 0;
    for (const char* c = text; *c != '\0'; ++c, ++length) {
        const bool hex =
            (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
        if ((!hex && *c != '.' && *c != ':') || length >= 45) {
            return false;
        }
    }
    return length > 0;
}

void WriteEmptyPage(CGatewayRequest& request) {
    request.SendHtmlHeaders();
    request.Write(qmvc::kEmptyPage);
}

// The geolocation of an address as the server's one CSV line, for the agent console.
void HandleGeoLocation(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* ip = request.GetParam("IP");
    std::string reply;
    if (gid != nullptr && ip != nullptr && IsAddressText(ip) &&
        qmvc::PipeTransact(std::string("GEOCSV 2 ") + gid + " " + ip, reply) && reply != "error") {
        request.SendHeaders(std::string(qmvc::kTextType) + qmvc::kEndOfHeaders);
        request.Write(reply);
        return;
    }
    WriteEmptyPage(request);
}

// The chat window's hidden submit frame starts out on this page.
void HandleBlankPage(CGatewayRequest& request) {
    WriteEmptyPage(request);
}

// A sample of a script-callback message format; no page requests it.
void HandleSampleScript(CGatewayRequest& request) {
    request.SendHeaders(std::string(qmvc::kScriptTypeUtf8) + qmvc::kNoCache + qmvc::kPageExpiry +
                        qmvc::kEndOfHeaders);
    request.Write(
        "qmMsgHandler({"
        "\"result\": \"ok\","
        "\"qmmsgs\": {"
        "\"qmmsg\": ["
        "{"
        "\t\"id\"\t\t: \"73\","
        "\t\"msgdata\"\t: \"bye\","
        "\t\"src\"\t\t: \"agent\","
        "\t\"action\"\t: \"1\""
        "},"
        "{"
        "\t\"id\"\t\t: \"74\","
        "\t\"msgdata\"\t: \"The <b>chat</b> has ended\","
        "\t\"src\"\t\t: \"server\","
        "\t\"action\"\t: \"5\""
        "}"
        "]"
        "}"
        "});");
}

// Compared in this order with the upper-cased T of a GET request.
const GatewayAction kGetActions[] = {
    {"RD", qmvc::HandleRedirect},
    {"VCL", HandleChatLaunch},
    {"LG", qmvc::HandleLogo},
    {"GEO", HandleGeoLocation, Waits::PipeOnly},
    {"VER", qmvc::WriteDiagnosticsPage},
    {"BNK", HandleBlankPage, Waits::PipeOnly},
    {"ARPTS", qmvc::ShowAgentReportPage},
    {"ARPTSFCSVN", qmvc::WriteReportChartData},
    {"ESVY", qmvc::HandleExitSurvey},
    {"OFLSVY", qmvc::HandleOfflineSurvey},
    {"PCSVY", qmvc::HandlePreChatSurvey},
    {"AI", qmvc::HandleAgentImage},
    {"AIE", qmvc::HandleEngagedAgentImage},
    {"AIU", qmvc::HandleUserImage},
    {"CE", HandleChatExit, Waits::PipeOnly},
    {"CSC", HandleChatClose, Waits::PipeOnly},
    {"TRP", HandleTranscriptFrame},
    {"VJS", HandleMonitorScript},
    {"WGT", HandleChatTag},
    {"ATMSG", HandleTypingText, Waits::PipeOnly},
    {"ATENG", HandleInvitationText, Waits::PipeOnly},
    {"IO", HandleChatButton},
    {"VT", HandleTyping, Waits::PipeOnly},
    {"VCC", HandleChatStatus, Waits::PipeOnly},
    {"QMVT", HandleTracking, Waits::PipeOnly},
    {"VCCTL", HandleChatControl, Waits::PipeOnly},
    {"MAP", qmvc::HandleMapPage},
    {"ATVCC", HandleSampleScript, Waits::PipeOnly},
};

// The same for the T of a POST body.
const GatewayAction kPostActions[] = {
    {"VMX", HandleVisitorMessage},
    {"OFLSVYP", qmvc::HandleOfflineSurveyPost},
    {"PSV", qmvc::HandlePreChatSurveyPost},
    {"FB", qmvc::HandleFeedback},  // mailed when FeedbackAddress is set
};

template <size_t N>
const GatewayAction* FindAction(const GatewayAction (&actions)[N], const std::string& name) {
    for (const GatewayAction& action : actions) {
        if (name == action.Name) {
            return &action;
        }
    }
    return nullptr;
}

// The action a read request names; null when it names none (it is then answered empty).
const GatewayAction* ActionOf(CGatewayRequest& request, const std::string& method) {
    const char* t = request.GetParam("T");
    const std::string action = t != nullptr ? qm::ToUpper(t) : std::string("VCL");
    if (method == "POST") {
        return FindAction(kPostActions, action);
    }
    if (method == "GET") {
        return FindAction(kGetActions, action);
    }
    return nullptr;
}

// Parameters whose values become header names, cookies, redirect targets and pipe tokens.
constexpr const char* kIdentifierParams[] = {"GID", "SID", "QMSUID", "QMSID"};

}  // namespace

bool CGatewayRequest::ReadParameters(std::string& method, Refusal refusal) {
    if (m_reading == Reading::NotYet) {
        m_reading = ReadOnce();
    }
    if (m_unloggedRefusal != nullptr && refusal == Refusal::Logged) {
        FILE_LOG(logWARNING) << "Request refused: the parameter " << m_unloggedRefusal
                             << " holds characters outside letters, digits, '.', '_' and '-'";
        m_unloggedRefusal = nullptr;
    }
    method = m_method;
    return m_reading == Reading::Readable;
}

CGatewayRequest::Reading CGatewayRequest::ReadOnce() {
    m_method = GetVariable("REQUEST_METHOD");
    if (m_method.empty()) {
        return Reading::Refused;
    }
    if (m_method == "POST") {
        Parse(GetBody(), true);
    } else {
        const std::string query = GetVariable("QUERY_STRING");
        if (query.empty()) {
            return Reading::Refused;
        }
        Parse(query, true);
    }
    for (const char* name : kIdentifierParams) {
        auto it = m_params.Entries().find(name);
        if (it != m_params.Entries().end() && !it->second.empty() &&
            !qmvc::IsSafeIdentifier(it->second)) {
            m_unloggedRefusal = name;
            return Reading::Refused;
        }
    }
    return Reading::Readable;
}

void CGatewayRequest::Dispatch() {
    std::string method;
    if (!ReadParameters(method)) {
        return;
    }
    const GatewayAction* action = ActionOf(*this, method);
    if (action != nullptr && action->Handler != nullptr) {
        action->Handler(*this);
    }
}

bool CGatewayRequest::WaitsOnlyForPipe() {
    std::string method;
    if (!ReadParameters(method, Refusal::Quiet)) {
        return false;  // answered at once, but its warning is written where it is answered
    }
    const GatewayAction* action = ActionOf(*this, method);
    return action == nullptr || action->Handler == nullptr || action->Wait == Waits::PipeOnly;
}
