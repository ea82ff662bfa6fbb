// The dispatcher's branches of visitor monitoring.
#include <cstdlib>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/core/Uncompress.h"

using console::LeadingNumber;
using console::MessageBoxIcon;

// The reply does not depend on the pane: with no visitors pane the query is dropped, yet the
// sender still gets its "State" answer.
void CMainFrameLogic::OnVisitorTrackQuery(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnVisitorTrack(qm::FromUtf8(m.GetHeader("QS")));
    }
    Reply(m, "application/x-qmvtci_r", "State", "5");
}

void CMainFrameLogic::OnGetIpsReply(CProtocolMessage& m) {
    MessageBox(m.GetHeader("IPs"), MessageBoxIcon::kNone);
}

void CMainFrameLogic::OnGetIps(CProtocolMessage& m) {
    Reply(m, "application/x-getips_r", "IPs", console::GetLocalIpAddress());
}

void CMainFrameLogic::OnNewVisitorNotice(CProtocolMessage& m) {
    const std::string department = m.GetHeader("Department");
    // A notice without a Department header passes for everyone; one that names a department is
    // dropped unless HasDepartment accepts it.
    if (!department.empty() && !HasDepartment(department)) {
        return;
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnNewVisitor(qm::FromUtf8(m.GetHeader("Key")),
                               qm::FromUtf8(m.GetHeader("StateKey")));
    }
}

void CMainFrameLogic::OnVisitorStatusNotice(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnVisitorStatus(qm::FromUtf8(m.GetHeader("Key")), m.GetHeader("Status") == "1");
    }
}

void CMainFrameLogic::OnVisitorInfoCompressed(CProtocolMessage& m) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    const std::string length = m.GetHeader("DataLen");
    // All three are needed before unpacking: a pane to show the result, a body to unpack and a
    // DataLen to unpack it with. A DataLen that is not a number comes out of strtoll as 0.
    if (visitors == nullptr || m.GetBody().empty() || length.empty()) {
        return;
    }
    // The unpacked text is itself a whole protocol message, so it takes the same OnVisitorInfo
    // path as the plain notice. It is a local passed by reference and is gone once that call
    // returns.
    CProtocolMessage info;
    info.Parse(console::UncompressBase64(m.GetBody(), std::strtoll(length.c_str(), nullptr, 10)));
    visitors->OnVisitorInfo(info);
}

void CMainFrameLogic::OnVisitorInfoNotice(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnVisitorInfo(m);
    }
}

void CMainFrameLogic::OnVisitorOffline(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->RemoveVisitor(qm::FromUtf8(m.GetHeader("Key")));
    }
}

void CMainFrameLogic::OnVisitorStateChange(CProtocolMessage& m) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    if (visitors == nullptr) {
        return;
    }
    // The number is cast without a range check, so a code the enum does not list, such as 13,
    // reaches the pane as it came.
    const console::VisitorState state =
        static_cast<console::VisitorState>(LeadingNumber(m.GetHeader("State")));
    // State 10 ends the visitor's chats first and then goes on to SetVisitorState, so the pane is
    // told of the ended state too.
    if (state == console::VisitorState::kChatEnded) {
        EndVisitorChats(m.GetHeader("Key"));
    }
    visitors->SetVisitorState(state, qm::FromUtf8(m.GetHeader("Key")), m.GetHeader("Agents"));
}

// The SessionID goes in where OnVisitorStateChange passes the Key, and no chats are ended here,
// whatever the state.
void CMainFrameLogic::OnVisitorStateChangeBySession(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->SetVisitorState(
            static_cast<console::VisitorState>(LeadingNumber(m.GetHeader("State"))),
            qm::FromUtf8(m.GetHeader("SessionID")), m.GetHeader("Agents"));
    }
}
