/*
 * Answers one request with an HTML page of installation checks, each a table row marked passed or
 * failed, followed by a table of server variables. The page is written piece by piece as the
 * checks run, so a failed check adds an error row and the rest still follows. The site checks need
 * both a GID and a configuration file that could be read just now, because they depend on its
 * settings. They end in an optional test mail, which has conditions of its own. The row writers
 * share one formatter that escapes the cell texts.
 */
#include "qmvc/Diagnostics.h"

#include "common/SiteSettings.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/OfflineMail.h"
#include "qmvc/PageText.h"

namespace qmvc {

namespace {

// The rules are joined with nothing between them, so each entry must be complete in itself. Two
// entries span two literals; a comma belongs after the whole rule, not at the line break.
constexpr const char* kStyleRules[] = {
    "h1 {font-size: 150%;}",
    "h2 {font-size: 125%;}",
    ".qmRow {\tBACKGROUND: #ffffff}",
    ".qmRow TD {\tBORDER-TOP: #cccccc 1px solid; BORDER-LEFT: #cccccc 1px solid}",
    ".qmRow TD TD {\tBORDER-TOP-WIDTH: 0px; BORDER-LEFT-WIDTH: 0px; BORDER-BOTTOM-WIDTH: 0px; "
    "BORDER-RIGHT-WIDTH: 0px}",
    ".qmRowAlt {BACKGROUND: #e9e9e6}",
    ".qmRowAlt TD {\tBORDER-TOP: #cccccc 1px solid; BORDER-LEFT: #cccccc 1px solid; }",
    ".qmRowEven TD TD { BORDER-TOP-WIDTH: 0px; BORDER-LEFT-WIDTH: 0px; BORDER-BOTTOM-WIDTH: 0px; "
    "BORDER-RIGHT-WIDTH: 0px; }",
    ".qmTableBottomMargin {\tMARGIN-BOTTOM: 18px; OVERFLOW: hidden; HEIGHT: 1px}",
    ".qmTable TD {\tPADDING-RIGHT: 5px; PADDING-LEFT: 5px; PADDING-BOTTOM: 5px; PADDING-TOP: 5px }",
    ".qmTblHeader {\tBACKGROUND-COLOR: #788D41;color: #ffffff;}",
    ".err {background-color: #ffffff; color: #ff0000;}",
    ".value {background-color: #ffffff; color: #000000;}",
    "table {border-collapse: collapse;}",
    "td, th { border: 1px solid #000000; font-size: 75%; vertical-align: baseline;}",
    "BODY {\tCOLOR: #444444; FONT-FAMILY: Arial; MARGIN: 10px}",
};

// The variables the page may show, in row order. Others are not listed, so a new one appears only
// when it is added here.
constexpr const char* kShownVariables[] = {
    "AUTH_TYPE",   "AUTH_USER",   "CONTENT_TYPE", "REMOTE_ADDR", "REMOTE_HOST",
    "REMOTE_USER", "SERVER_NAME", "SERVER_PORT",  "HTTPS",       "SCRIPT_NAME",
};

// The site name is bound to the placeholder, never pasted into the SQL text.
const std::u16string kSelectSite = u"SELECT ID FROM Sites WHERE Name = ?";

// "4, 0, 497, 4" as "4.0.497.4".
std::string VersionNumber() {
    std::string version;
    for (const char* c = kProductVersionText; *c != '\0'; ++c) {
        if (*c != ' ') {
            version += *c == ',' ? '.' : *c;
        }
    }
    return version;
}

// Each early return ends the remaining site checks, so the mail is reached only with an offline
// address, the E parameter and a local client. The database result does not stop the later steps;
// it just decides its own row.
void CheckSite(CGatewayRequest& request, const char* gid) {
    CSqlServerDL db(GetGatewayConnectionString());
    std::u16string id;
    // The ID is fetched to prove that connection and query work; its value is not used.
    if (db.QueryValue(kSelectSite, {qm::FromUtf8(gid)}, id)) {
        WriteValueRow(request, {"Database Check", "Passed"});
    } else {
        WriteErrorRow(request, {"Database Check", "Failed"});
    }
    qm::SiteSettings settings;
    LoadGatewaySiteData(gid, settings, kSiteSettingsType);
    const std::string address = GetSiteSetting(settings, u"OfflineEmailAddr");
    if (address.empty()) {
        WriteErrorRow(request,
                      {"Offline E-mail Address Check", "Offline e-mail address not specified"});
        return;
    }
    WriteValueRow(request, {"Offline E-mail Address Check", "Passed"});
    // Only the presence of E counts, not its value.
    if (request.GetParam("E") == nullptr) {
        return;
    }
    // Anyone can open the page; a mail on every request from outside would be a mail bomb.
    if (!IsLocalNetworkAddress(request.GetVariable("REMOTE_ADDR"))) {
        WriteErrorRow(request, {"Send offline e-mail",
                                "A test e-mail is sent only for a client on this host or its "
                                "local network"});
        return;
    }
    const std::string server = GetConfigValue(kSmtpServerKey);
    // The offline address may name several; the first is the sender.
    const std::string sender = qm::TrimCopy(address.substr(0, address.find(',')));
    // The turn is taken first: when it is refused, the && stops and no mail is tried. Both
    // outcomes share the error row below.
    if (TakeMailTurn(request) && SendOfflineMail("This is a test message", server, sender, address,
                                                 "Quillmere Visitor Client Test")) {
        WriteValueRow(request, {"Send offline e-mail", "Passed"});
    } else {
        WriteErrorRow(request,
                      {"Send offline e-mail", "Offline e-mail could not be sent to " + address +
                                                  " via SMTP Server: " + server});
    }
}

}  // namespace

void BeginTable(CGatewayRequest& request) {
    request.Write("<table border=\"0\" class='qmTable' cellpadding=\"3\" width=\"750\">\n");
}

void EndTable(CGatewayRequest& request) {
    request.Write("</table><br />\n");
}

// An empty column name becomes a space, so the header keeps its cell and the columns stay aligned.
void WriteHeaderRow(CGatewayRequest& request, const std::vector<std::string>& columns) {
    std::string row = "<tr class=\"qmTblHeader\">";
    for (const std::string& column : columns) {
        row += "<th>" + (column.empty() ? std::string(" ") : HtmlEscape(column)) + "</th>";
    }
    request.Write(row + "</tr>\n");
}

void WriteRow(CGatewayRequest& request, const std::vector<std::string>& columns,
              const char* rowClass) {
    std::string row = "<tr>";
    for (size_t i = 0; i < columns.size(); ++i) {
        row += std::string("<td class=\"") + (i == 0 ? "qmRowAlt" : rowClass) + "\">" +
               (columns[i].empty() ? std::string("<i>no value</i>") : HtmlEscape(columns[i])) +
               " </td>";
    }
    request.Write(row + "</tr>\n");
}

void WriteValueRow(CGatewayRequest& request, const std::vector<std::string>& columns) {
    WriteRow(request, columns, "value");
}

void WriteErrorRow(CGatewayRequest& request, const std::vector<std::string>& columns) {
    WriteRow(request, columns, "err");
}

// Waits on the file, the pipe, the database and mail, which is why its dispatcher entry keeps the
// default Waits::Anything.
void WriteDiagnosticsPage(CGatewayRequest& request) {
    request.SendHtmlHeaders();
    const std::string disabled = GetConfigValue(kDisableVersionInfoKey);
    // Compared exactly, with case. The headers are already out, so the empty page needs no more
    // than its body.
    if (disabled == "1" || disabled == "TRUE") {
        request.Write(kEmptyPage);
        return;
    }
    std::string head =
        "<html><head><title>Quillmere</title>"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
        "<style type=\"text/css\"><!--";
    for (const char* rule : kStyleRules) {
        head += rule;
    }
    head += "//--></style></head><body>";
    request.Write(head);
    request.Write("<img border=\"0\" src=\"" + HtmlEscape(GetScriptUrl(request)) +
                  "?t=lg\" alt=\"Quillmere\" /><h1>Quillmere Visitor Client</h1>");

    BeginTable(request);
    WriteHeaderRow(request, {"Application Information", "Value"});
    WriteValueRow(request, {"Version", VersionNumber()});
    // Read into a local map, because ReadGatewayConfig empties its target and request threads read
    // the map in use without a lock. The row therefore reports the file as it is now, while
    // GetConfigValue below still answers from the settings loaded at attach.
    ConfigMap reread;
    const bool loaded = ReadGatewayConfig(reread);
    if (loaded) {
        WriteValueRow(request, {"Configuration File Load", "Passed"});
        if (!GetConfigValue(kSmtpServerKey).empty()) {
            WriteValueRow(request, {"SMTP Server Specified", "Passed"});
        } else {
            WriteErrorRow(request, {"SMTP Server Specified",
                                    "Failed to read e-mail server from qmvc.config"});
        }
    } else {
        WriteErrorRow(request,
                      {"Configuration File Load", "Failed to load settings from qmvc.config"});
    }
    platform::pipe::TransactOptions probe;
    // One try, so an unreachable server costs this request a single attempt. SID and GID in the
    // message are sent as those literal words.
    probe.tries = 1;
    if (platform::pipe::ReachServer(GetConfigValue(kPipePathKey), "ENGAGEMSG 2 SID GID\r\n",
                                    probe)) {
        WriteValueRow(request, {"Connection to Server", "Passed"});
    } else {
        WriteErrorRow(request, {"Connection to Server", "Failed"});
    }
    const char* gid = request.GetParam("GID");
    if (gid != nullptr && loaded) {
        CheckSite(request, gid);
    }
    EndTable(request);

    request.Write("<h2>Server Variables</h2>");
    BeginTable(request);
    WriteHeaderRow(request, {"Server Variable", "Value"});
    // Variables without a value are left out, so the "no value" text does not appear in this
    // table.
    for (const char* name : kShownVariables) {
        const std::string value = request.GetVariable(name);
        if (!value.empty()) {
            WriteValueRow(request, {name, value});
        }
    }
    EndTable(request);
    request.Write("</body></html>");
}

}  // namespace qmvc
