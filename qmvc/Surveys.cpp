/*
 * Builds a site's survey pages from the database and handles the posts that come back. BuildSurvey
 * is the core: it reads the survey and its questions, has RenderSurveyQuestion draw each usable
 * row, and on a post checks and collects the answers in the same pass. The page handlers call it
 * unposted and need nothing more. The post handlers go on only when it returns true, because on
 * false the response has already been dealt with; one then passes the answers to the chat server
 * over the pipe, the other mails them.
 */
#include "qmvc/Surveys.h"

#include <cstdlib>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/SiteSettings.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/Monitoring.h"
#include "qmvc/OfflineMail.h"
#include "qmvc/PageText.h"

namespace qmvc {

namespace {

const std::u16string kSelectSite = u"SELECT ID FROM Sites WHERE Name = ?";
// When a site has several surveys of one type, the one with the lowest ID is used. BuildSurvey
// reads the columns by position, 0 for the ID and 2 for the heading, so their order must stay.
const std::u16string kSelectSurvey =
    u"SELECT ID, Enabled, Heading FROM Surveys WHERE SiteID = ? AND SurveyType = ? ORDER BY ID "
    u"LIMIT 1";
// BuildSurvey reads these five columns by position, 0 to 4, and skips a row with fewer. The order
// of the rows also decides the field numbers, so a post must see the same order as the page it
// answers.
const std::u16string kSelectQuestions =
    u"SELECT Type, Visible, Required, Question, Data FROM SurveyQuestions WHERE SurveyID = ? "
    u"ORDER BY QuestionOrder";
const std::u16string kSelectDepartments =
    u"SELECT Name FROM Departments WHERE SiteID = ? ORDER BY Name";

constexpr const char* kNotConfigured = "Error: The survey is not configured<br />";

// Leaves the head element open; each text that SendMailPage appends closes it itself, which lets
// kSentPage put its script inside the head first.
constexpr const char* kMailPageHead = "<html><head><link href=\"chat.css\" rel=\"stylesheet\" />";
constexpr const char* kNotConfiguredPage =
    "</head><body>Your message could not be sent.  The system is not configured correctly.  "
    "</body></html>";
constexpr const char* kSendFailedPage =
    "</head><body>An error occurred while sending your message.  Your message was not sent.  "
    "</body></html>";
// On load the page closes its parent window, the one that holds the survey's frame, so the text is
// hardly seen.
constexpr const char* kSentPage =
    "<script Language=\"Javascript\">function Init() { window.parent.close();}</script></head>"
    "<body onload=\"Init();\">Your message has been sent</body></html>";

// The values are those of the Type column and must not be renumbered. 6 and 12 are drawn alike; a
// value outside the list gets an empty table cell.
enum QuestionKind : int {
    kTextBox = 1,
    kTextArea = 2,
    kListBox = 3,
    kStaticText = 4,
    kRadioLines = 5,
    kRadioRow = 6,
    kCheckBox = 7,
    kVisitorName = 8,
    kVisitorEmail = 9,
    kDepartment = 10,
    kMessage = 11,
    kRadioRowToo = 12,
};

// The data split at every line feed; a carriage return before it belongs to the line end.
std::vector<std::string> DataLines(const std::string& data) {
    // The result has at least one element: empty data gives one empty line, and "Yes\r\nNo\n"
    // gives "Yes", "No" and an empty third line after the last line feed.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = data.find('\n', start);
        std::string line = data.substr(start, lf - start);
        // Without this, an option stored with a CR LF line end would keep the CR, and the
        // comparison with the posted value would fail.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        // Tested after the push, so the text behind the last line feed is kept as a line too.
        if (lf == std::string::npos) {
            return lines;
        }
        start = lf + 1;
    }
}

// The posted value of the field when the page is a post and the request has it.
const char* ShownValue(CGatewayRequest& request, const std::string& field, SurveyPost posted) {
    // On a first showing a parameter of the same name in the address does not prefill the field.
    return posted == SurveyPost::Yes ? request.GetParam(field) : nullptr;
}

// The entered value is the visitor's text and is escaped before it goes back into the page.
// Apostrophes may stay, since the value attribute stands in double quotes.
std::string TextBox(CGatewayRequest& request, const std::string& field, bool hidden,
                    SurveyPost posted) {
    const char* value = ShownValue(request, field, posted);
    return std::string("<input type='") + (hidden ? "hidden" : "text") +
           "' class='qminputbox' name=\"" + field + "\" size=\"30\" value=\"" +
           (value != nullptr ? HtmlEscape(value, Apostrophe::Keep) : std::string()) +
           "\" maxlength=\"255\" ID=\"" + field + "\">";
}

// The operator's default text appears on a first showing only. After a post the box holds what was
// posted, even if that is nothing, so a default the visitor deleted does not come back.
std::string TextArea(CGatewayRequest& request, const std::string& field, const std::string& data,
                     SurveyPost posted) {
    const char* value = ShownValue(request, field, posted);
    const std::string content =
        posted == SurveyPost::Yes
            ? (value != nullptr ? HtmlEscape(value, Apostrophe::Keep) : std::string())
            : data;
    return "<textarea class=\"qmtextarea\" name=\"" + field + "\" cols=\"31\" rows=\"5\" " +
           "wrap=\"virtual\" ID=\"" + field + "\">" + content + "</textarea>";
}

// Starts with an empty option, so that no choice is made for the visitor. A posted value is
// selected again if it equals a line exactly; otherwise the empty option stays in front.
std::string ListBox(CGatewayRequest& request, const std::string& field, const std::string& data,
                    SurveyPost posted) {
    const char* value = ShownValue(request, field, posted);
    std::string html = "<select name=\"" + field + "\" id=\"" + field + "\" >\r\n" +
                       "<option value=\"\"></option>";
    for (const std::string& line : DataLines(data)) {
        const bool selected = value != nullptr && line == value;
        html += std::string("<option ") + (selected ? "selected=\"selected\" " : "") + "value=\"" +
                line + "\">" + line + "</option>\r\n";
    }
    return html + "</select>";
}

// The buttons share one name, which makes them a group, and get ids of their own for their labels:
// "Yes\r\nNo" for the field qmsve2 gives qmsve2o0 and qmsve2o1. The separator goes between two
// buttons, not after the last.
std::string RadioButtons(CGatewayRequest& request, const std::string& field,
                         const std::string& data, SurveyPost posted, const char* between) {
    const char* value = ShownValue(request, field, posted);
    std::string html;
    int j = 0;
    for (const std::string& line : DataLines(data)) {
        if (j > 0) {
            html += between;
        }
        const std::string id = field + "o" + std::to_string(j);
        const bool checked = value != nullptr && line == value;
        html += "<input type=\"radio\" name=\"" + field + "\"" + (checked ? " checked" : "") +
                " id=\"" + id + "\" value=\"" + line + "\" /><label for=\"" + id + "\">" + line +
                "</label>\r\n";
        ++j;
    }
    return html;
}

// A browser sends nothing for an unticked box, so the field's presence is what counts, not its
// value. It follows that a required check box has to be ticked for the post to be accepted.
std::string CheckBox(CGatewayRequest& request, const std::string& field, const std::string& data,
                     SurveyPost posted) {
    const bool checked = ShownValue(request, field, posted) != nullptr;
    return "<input id=\"" + field + "\" type=\"checkbox\" name=\"" + field + "\"" +
           (checked ? " checked=\"checked\" " : "") + "/><label for=\"" + field + "\">" + data +
           "</label>";
}

// The form field a kind always uses, or null for the numbered one.
const char* FixedField(int kind) {
    switch (kind) {
        case kVisitorName:
            return "qmvVID";
        case kVisitorEmail:
            return "qmvEMailAddr";
        case kMessage:
            return "qmvMsg";
        case kDepartment:
            return "qmvDEPT";
        default:
            return nullptr;
    }
}

// Joins the names with line feeds, the form in which ListBox expects its options. If the query
// fails, the text is empty and the list offers empty entries only.
std::string DepartmentLines(CQMDataLib& db, const std::u16string& siteId) {
    qm::SqlRows rows;
    if (!db.Query(kSelectDepartments, {siteId}, rows)) {
        return std::string();
    }
    std::string lines;
    for (const qm::SqlRow& row : rows) {
        if (!lines.empty()) {
            lines += '\n';
        }
        lines += row.empty() ? std::string() : qm::ToUtf8(row[0]);
    }
    return lines;
}

// The survey page draws no submit button of its own. SubmitForm posts the form found by the name
// Form1, which has to stay the ID that BuildSurvey gives the form.
std::string PageHead() {
    return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"
           "<html><head><title>Live Chat</title>"
           "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">"
           "<link rel=\"stylesheet\" href=\"chat.css\">"
           "<script language=\"javascript\">function SubmitForm() { if (document['Form1']) { "
           "document['Form1'].submit(); } else { document.getElementById(\"Form1\").submit(); } "
           "}"
           "</script>"
           "</head>"
           "<body oncontextmenu=\"return false;\">";
}

// The value stands in single quotes here, so HtmlEscape is called without Apostrophe::Keep, unlike
// in TextBox.
std::string HiddenField(const char* name, const std::string& value, const char* id) {
    return std::string("<input type=\"hidden\" name='") + name + "' value='" + HtmlEscape(value) +
           "' ID='" + id + "'>";
}

void SendMailPage(CGatewayRequest& request, const char* rest) {
    request.SendHtmlHeaders();
    request.Write(std::string(kMailPageHead) + rest);
}

// The message of the offline survey's answers: each label, a line end and the value, a blank line
// between two; the visitor's name is left out and the department labelled as such.
std::string MessageOfAnswers(const SurveyAnswers& answers) {
    // Name "Al" and department "Sales" arrive as four pairs: each under its question, then under
    // qmvVID and qmvDEPT. The qmvVID pair is skipped because the name is already there under its
    // question.
    std::string message;
    // Set to false only after a pair is written, so a skipped qmvVID pair leaves no blank line
    // behind.
    bool first = true;
    for (const auto& [label, value] : answers) {
        if (label == "qmvVID") {
            continue;
        }
        if (!first) {
            message += "\r\n\r\n";
        }
        first = false;
        message += (label == "qmvDEPT" ? std::string("Department") : label) + "\r\n" + value;
    }
    return message;
}

}  // namespace

// Draws a question as up to two table rows, the label and then the control. The field name is set
// before any return, because BuildSurvey uses it to look up the posted value even when no HTML
// comes back.
std::string RenderSurveyQuestion(CGatewayRequest& request, const SurveyQuestion& question,
                                 int index, SurveyPost posted, std::string& field) {
    const std::string numbered = "qmsve" + std::to_string(index);
    const char* fixed = FixedField(question.Kind);
    field = fixed != nullptr ? fixed : numbered;
    // A hidden text box is still written, as an input of type hidden, so that its value travels
    // with the post. Other hidden kinds leave no trace in the page.
    if (question.Hidden && question.Kind != kTextBox) {
        return std::string();
    }
    std::string html;
    // Static text has its content in Data and gets no label row; a hidden text box gets none
    // either, as its label would show.
    if (!question.Question.empty() && question.Kind != kStaticText && !question.Hidden) {
        html += "<tr><td>&nbsp;</td></tr><tr><td class=\"text\">" + question.Question;
        if (question.Required) {
            // The marker's id uses the numbered name even where the field has a fixed one: a
            // required name question at index 0 has the field qmvVID and the marker qmsve0_r.
            html += "<span id=\"" + numbered + "_r\" class=\"RequiredItem\"> *</span>";
        }
        html += "</td></tr>";
    }
    html += "<tr><td>";
    switch (question.Kind) {
        case kTextBox:
            html += TextBox(request, field, question.Hidden, posted);
            break;
        case kVisitorName:
        // The hidden flag can be false here, since hidden questions of these kinds have already
        // returned above.
        case kVisitorEmail:
            html += TextBox(request, field, false, posted);
            break;
        case kTextArea:
        case kMessage:
            html += TextArea(request, field, question.Data, posted);
            break;
        case kListBox:
        case kDepartment:
            html += ListBox(request, field, question.Data, posted);
            break;
        case kStaticText:
            html += question.Data;
            break;
        case kRadioLines:
            html += RadioButtons(request, field, question.Data, posted, "<br />");
            break;
        case kRadioRow:
        case kRadioRowToo:
            html += RadioButtons(request, field, question.Data, posted, "");
            break;
        case kCheckBox:
            html += CheckBox(request, field, question.Data, posted);
            break;
        default:
            break;
    }
    return html + "</td></tr>\r\n";
}

// Serves both the first showing and the post, so that the field names are derived the same way
// each time. The answers are meaningful only when a post returns true; after a failed check the
// list may hold those collected before the gap.
bool BuildSurvey(CGatewayRequest& request, int type, SurveyPost posted, SurveyAnswers& answers) {
    const char* gid = request.GetParam("GID");
    CSqlServerDL db(GetGatewayConnectionString());
    std::u16string siteId;
    qm::SqlRows survey;
    // The order of the tests matters: the first query fills siteId for the second, and survey[0]
    // is looked at only once the list is known not to be empty.
    if (gid == nullptr || !db.QueryValue(kSelectSite, {qm::FromUtf8(gid)}, siteId) ||
        !db.Query(kSelectSurvey, {siteId, qm::FromUtf8(std::to_string(type))}, survey) ||
        survey.empty() || survey[0].size() < 3) {
        request.SendHtmlHeaders();
        request.Write(kNotConfigured);
        return false;
    }
    // Comes after the check above, so a site without an exit survey still gets the error text.
    if (type == kExitSurvey) {
        return false;
    }
    std::string page = PageHead();
    page += "<form NAME=\"frmData\" ID='Form1' action='" + GetScriptUrl(request) +
            "' method='post' target=\"\">";
    page += HiddenField("gid", gid, "gid");
    page += HiddenField("sid", request.GetParamString("SID"), "sid");
    // Keeps the department the page was opened with under a name of its own.
    // HandleOfflineSurveyPost falls back on it when the form itself has no department field.
    page += HiddenField("qmvSysDept", request.GetParamString("QMVDEPT"), "sid");
    // Decides which handler receives the post: OFLSVYP for the offline survey, PSV for the
    // pre-chat one.
    page += HiddenField("t", type == kOfflineSurvey ? "OFLSVYP" : "PSV", "t");
    page += "<input type=\"hidden\" name='pb' value='true' ID='pb'>";
    page += "<table border=\"0\" width=\"100%\" ID=\"SurveyTable\" class=\"surveytable\">";
    page += "<span class=\"surveyheader\">" + qm::ToUtf8(survey[0][2]) + "</span><br />\r\n";

    qm::SqlRows rows;
    // A failed read is logged and leaves no rows to go through; the rest of the page is still
    // built.
    if (!db.Query(kSelectQuestions, {survey[0][0]}, rows)) {
        FILE_LOG(logWARNING) << "The survey questions of site " << gid << " could not be read";
    }
    bool valid = true;
    int index = 0;
    for (const qm::SqlRow& row : rows) {
        if (row.size() < 5) {
            continue;
        }
        SurveyQuestion question;
        question.Kind = std::atoi(qm::ToUtf8(row[0]).c_str());
        // The column says visible, the member hidden, so the sense is turned round: "0" hides the
        // question, while "1" or an empty column shows it.
        question.Hidden = !row[1].empty() && std::atoi(qm::ToUtf8(row[1]).c_str()) == 0;
        // A hidden question is never required, since the visitor could not fill it in and the post
        // would be turned back each time.
        question.Required =
            !row[2].empty() && std::atoi(qm::ToUtf8(row[2]).c_str()) == 1 && !question.Hidden;
        question.Question = qm::ToUtf8(row[3]);
        // For a department question the Data column is ignored; the choices come from the site's
        // current departments.
        question.Data =
            question.Kind == kDepartment ? DepartmentLines(db, siteId) : qm::ToUtf8(row[4]);
        std::string field;
        // Drawn on a post as well, because a required answer further down may be missing and the
        // page must then be ready with the entered values. The index also advances for static
        // text, so after a text at 0 the next question is qmsve1.
        page += RenderSurveyQuestion(request, question, index++, posted, field);
        if (posted == SurveyPost::No || question.Kind == kStaticText) {
            continue;
        }
        const char* value = request.GetParam(field);
        if (question.Required && value == nullptr) {
            valid = false;
        }
        // A hidden name or department has no control in the page, so a value under its fixed field
        // name did not come from this question and is not collected.
        const bool collected =
            !(question.Hidden && (question.Kind == kVisitorName || question.Kind == kDepartment));
        // Once a required answer is missing the page will be shown again, so collecting stops.
        if (valid && collected && value != nullptr) {
            // The pair under the question's text is for reading; the extra qmvVID or qmvDEPT pair
            // lets later code find the name and department whatever the operator called the
            // question.
            answers.emplace_back(question.Question, value);
            if (question.Kind == kVisitorName) {
                answers.emplace_back("qmvVID", value);
            } else if (question.Kind == kDepartment) {
                answers.emplace_back("qmvDEPT", value);
            }
        }
    }
    page += "<tr><td>&nbsp;</td></tr><tr><td></td></tr></table></form></body></html>";
    // The page goes out on a first showing and after a failed check, and the return value tells
    // the two apart. A valid post writes nothing, leaving the response to the caller.
    if (posted == SurveyPost::No || !valid) {
        request.SendHtmlHeaders();
        request.Write(page);
        return posted == SurveyPost::No;
    }
    return true;
}

void HandlePreChatSurvey(CGatewayRequest& request) {
    // Stays empty, as nothing is collected without a post. The result is not needed either,
    // because BuildSurvey has then written the response itself.
    SurveyAnswers answers;
    BuildSurvey(request, kPreChatSurvey, SurveyPost::No, answers);
}

void HandleOfflineSurvey(CGatewayRequest& request) {
    SurveyAnswers answers;
    BuildSurvey(request, kOfflineSurvey, SurveyPost::No, answers);
}

void HandleExitSurvey(CGatewayRequest& request) {
    SurveyAnswers answers;
    BuildSurvey(request, kExitSurvey, SurveyPost::No, answers);
}

// Collects the answers, checks the department, then either sends the visitor to the offline survey
// or hands the answers to the server and opens the chat window.
void HandlePreChatSurveyPost(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    SurveyAnswers answers;
    if (gid == nullptr || !BuildSurvey(request, kPreChatSurvey, SurveyPost::Yes, answers)) {
        return;
    }
    // A department is one of the site's; any other posted value is dropped, so that it is
    // neither logged nor sent on.
    const char* department = request.GetParam("QMVDEPT");
    if (department != nullptr && !IsSiteDepartment(gid, department)) {
        FILE_LOG(logDEBUG) << "A pre-chat survey of site " << gid
                           << " named a department the site does not have";
        std::erase_if(answers, [](const auto& answer) { return answer.first == "qmvDEPT"; });
        department = nullptr;
    }
    // Tested before anything goes to the pipe: with no agent online in the department, the missed
    // chat is logged, the visitor is redirected and the answers are not forwarded.
    if (department != nullptr && !AgentsOnline(qm::FromUtf8(department), gid)) {
        CSqlServerDL db(GetGatewayConnectionString());
        WriteMissedChatEvent(gid, department, &db);
        request.Redirect(GetScriptUrl(request) + "?t=oflsvy&gid=" + gid +
                         "&qmvDEPT=" + qm::UrlEncode(department));
        return;
    }
    // Label and value are encoded separately, so a "&" or "=" inside them cannot be taken for a
    // separator. Name "Al" becomes Name=Al&qmvVID=Al when the question is called Name. The value
    // is capped before encoding, so the bound applies to the text itself.
    std::string text;
    for (const auto& [label, value] : answers) {
        const std::string name = qm::UrlEncode(label);
        if (!text.empty()) {
            text += '&';
        }
        if (!name.empty()) {
            text += name + "=" + qm::UrlEncode(CapUtf8(value, kMaxForwardedValue));
        }
    }
    const char* sid = request.GetParam("SID");
    if (sid == nullptr) {
        return;
    }
    // One id for both uses below: it stands in the pipe message when the browser held no earlier
    // window, and it goes into the chat window's address.
    const std::string suid = NewSessionId();
    // Without answers (only optional questions, left empty) the chat still opens. The token after
    // the visitor's id names the chat window the browser held, whose chat the survey may end.
    if (!text.empty()) {
        const std::string priorWindow = ChatWindowFromCookie(request, gid);
        // The reply is not examined; the chat window opens whatever the server answered.
        std::string reply;
        PipeTransact("SVY 2 " + CleanPipeArgument(sid) + " " +
                         CleanPipeArgument(priorWindow.empty() ? suid : priorWindow) + " " +
                         CleanPipeArgument(text),
                     reply);
    }
    request.SendHtmlHeaders();
    request.Write(
        "<html><head><script Language=\"Javascript\">function Init() { "
        "window.parent.location.href='" +
        GetScriptUrl(request) + "?t=vcl&g=1&gid=" + gid + "&suid=" + suid + "&sid=" + sid +
        "';}</script></head><body onload=\"Init();\"></body></html>");
}

// Settles the recipient, the text and the sender in turn, then sends. Each way out after the
// survey is accepted writes one of the three mail pages, so the visitor learns the outcome.
void HandleOfflineSurveyPost(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    SurveyAnswers answers;
    if (gid == nullptr || !BuildSurvey(request, kOfflineSurvey, SurveyPost::Yes, answers)) {
        return;
    }
    qm::SiteSettings settings;
    LoadGatewaySiteData(gid, settings, kSiteSettingsType);
    std::string recipient = GetSiteSetting(settings, u"OfflineEmailAddr");
    // Tested before the department's own address is looked up, so a site needs its general address
    // even if its departments have theirs.
    if (recipient.empty()) {
        SendMailPage(request, kNotConfiguredPage);
        return;
    }
    const std::string visitorAddress = request.GetParamString("QMVEMAILADDR");
    std::string message = request.GetParamString("QMVMSG");
    const char* department = request.GetParam("QMVDEPT");
    // The department chosen in the form comes first; the one the page was opened with is used when
    // the form has none.
    if (department == nullptr) {
        department = request.GetParam("QMVSYSDEPT");
    }
    if (department != nullptr) {
        const std::string address = GetDepartmentEmail(gid, qm::FromUtf8(department));
        // A department without an address leaves the site's general recipient in place.
        if (!address.empty()) {
            recipient = address;
        }
    }
    // The collected answers replace the plain message field, which counts only when there are
    // none.
    if (!answers.empty()) {
        message = MessageOfAnswers(answers);
    }
    qm::SiteSettings mail;
    LoadGatewaySiteData(gid, mail, kOfflineMailSettingsType);
    const std::string subject = GetSiteSetting(mail, u"offline_subject");
    // The mail goes out as the site's own, from its configured address (or else its first
    // recipient), which relays accept and the visitor cannot choose; replies go to the visitor's
    // address when it is one, which the message's text holds in any case.
    const std::string from = GetSiteSetting(mail, u"offline_from");
    // A recipient of "first, second" gives "first". Without a comma find returns npos and the
    // whole text is kept. The recipient may be the department's by now, so this has to follow the
    // lookup above.
    const std::string sender =
        !from.empty() ? from : qm::TrimCopy(recipient.substr(0, recipient.find(',')));
    const std::string replyTo = IsValidMailAddress(visitorAddress) ? visitorAddress : std::string();
    const std::string server = GetConfigValue(kSmtpServerKey);
    if (server.empty()) {
        SendMailPage(request, kNotConfiguredPage);
        return;
    }
    // Taken after the configuration checks, so that a site that cannot send uses up no turn, and
    // before the sending, which a refusal prevents.
    if (!TakeMailTurn(request)) {
        SendMailPage(request, kSendFailedPage);
        return;
    }
    if (!SendOfflineMail(message, server, sender, recipient, subject, replyTo)) {
        FILE_LOG(logERROR) << "The offline message of a visitor of site " << gid
                           << " was not sent; the visitor was told so";
        SendMailPage(request, kSendFailedPage);
        return;
    }
    SendMailPage(request, kSentPage);
}

}  // namespace qmvc
