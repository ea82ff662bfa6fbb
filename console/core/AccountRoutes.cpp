// The dispatcher's branches of account data, quick texts, system notices and mail.
#include <cstdio>
#include <filesystem>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/MailList.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"

using console::LeadingNumber;
using console::MessageBoxIcon;
namespace msg = console::msg;

// --- Account data, quick texts, notices and mail.

void CMainFrameLogic::OnExtraInfo(CProtocolMessage& m) {
    if (!m.GetHeader("GeoIPKey").empty()) {
        m_app.SetGeoKey(m.GetHeader("GeoIPKey"));
    }
    if (!m.GetHeader("KBURL").empty()) {
        m_app.SetKbUrl(m.GetHeader("KBURL"));
    }
    // Both digests start empty, and a non-empty server hash never equals an empty digest, so a
    // digest left unset leads to a request for that file.
    std::string personalDigest;
    std::string sharedDigest;
    console::Md5FileHex(QuickTextFile("4"), personalDigest);
    console::Md5FileHex(QuickTextFile("3"), sharedDigest);
    const std::string personalHash = m.GetHeader("QTHash");
    const std::string sharedHash = m.GetHeader("QTSharedHash");
    // An empty hash asks for nothing, whatever the local file holds. The personal file is type "4"
    // and the shared one type "3"; each is compared and requested by itself.
    if (!personalHash.empty() && personalHash != personalDigest) {
        RequestQuickTexts("4");
    }
    if (!sharedHash.empty() && sharedHash != sharedDigest) {
        RequestQuickTexts("3");
    }
    // This sign-in's departments replace those of an earlier one.
    auto& departments = m_app.GetDepartments();
    departments.clear();
    // The body is split while still encoded: Base64 has no comma, so a comma inside a name cannot
    // break it in two. "U2FsZXM=,SGVscA==" yields Sales and Help. Pieces that decode to nothing
    // are dropped.
    for (const std::string& piece : console::SplitTokens(m.GetBody(), ",")) {
        const std::string name = console::Base64DecodeToCString(piece);
        if (!name.empty()) {
            departments.push_back(qm::FromUtf8(name));
        }
    }
    // The flag drops before the view is looked up, so a pending start is spent once even when
    // there is no view. By now a new KBURL has been stored.
    if (m_bKBStartPending) {
        m_bKBStartPending = false;
        if (console::IKBView* view = m_kbView ? m_kbView() : nullptr) {
            view->NavigateToKB();
        }
    }
    if (m_refreshQuickTextLabels) {
        m_refreshQuickTextLabels();
    }
    m_frame.GetPort()->Send(msg::Ready{});
}

void CMainFrameLogic::OnGetDataReply(CProtocolMessage& m) {
    const std::string type = m.GetHeader("DataType");
    // The type picks the path written below, so any value but these two stops here.
    if (type != "3" && type != "4") {
        return;
    }
    console::IShortcutPaneFolders* pane = m_frame.GetQuickTextPane();
    if (pane == nullptr) {
        return;
    }
    // The server stores no empty quick-text file: an empty answer means it has none, and the
    // local file stays rather than being lost.
    if (m.GetBody().empty()) {
        FILE_LOG(logINFO) << "The server holds no quick texts of type " << type
                          << "; the local file stays";
    } else {
        // The body goes to a side file first, so a failed write leaves the file at the real path
        // as it was. If either the write or the rename fails, the side file is removed.
        const std::string path = QuickTextFile(type);
        const std::string temporary = path + ".new";
        std::error_code error;
        std::filesystem::create_directories(m_strDataFolder, error);
        if (!console::WriteTextFile(temporary, m.GetBody().c_str()) ||
            std::rename(temporary.c_str(), path.c_str()) != 0) {
            FILE_LOG(logWARNING) << "Could not write " << path;
            std::remove(temporary.c_str());
        }
    }
    // Reached after an empty answer and after a failed write too, so the pane and the menu are
    // refreshed in every one of these cases.
    pane->LoadQuickTexts();
    pane->RebuildTree();
    if (m_rebuildQuickTextMenu) {
        m_rebuildQuickTextMenu();
    }
}

void CMainFrameLogic::PlayNewMessageSound() {
    if (m_pSound != nullptr) {
        m_pSound->PlayAsync(m_settings.GetSoundFileNewMsg());
    }
}

void CMainFrameLogic::OnSystemMessage(CProtocolMessage& m) {
    const std::string type = m.GetHeader("Type");
    if (type == "1") {
        const int minutes = LeadingNumber(m.GetHeader("Arg1"));
        if (minutes < 0) {
            FILE_LOG(logWARNING) << "Ignored a shutdown notice of " << minutes << " minutes";
            return;
        }
        char text[160];
        // With a ten-digit count the text is 89 characters, well inside the buffer. One gives "1
        // minute", five gives "5 minutes".
        std::snprintf(text, sizeof text,
                      "The system is shutting down in %i %s.  Please end any current "
                      "conversations.",
                      minutes, minutes > 1 ? "minutes" : "minute");
        Ui().ShowNotificationPopup(text, "System Maintenance", "System Message");
        PlayNewMessageSound();
    } else if (type == "3") {
        MessageBox(
            "You are running an out-of-date version of Quillmere.  \n\nDownload a newer "
            "version of Quillmere at " +
                m_settings.GetProductWebSite() + " to continue.",
            MessageBoxIcon::kInformation);
        // The box is raised before closing, so the agent is told the reason first; type "5" keeps
        // the same order.
        Ui().CloseForGood();
    } else if (type == "4") {
        MessageBox(m.GetHeader("Arg1"), MessageBoxIcon::kInformation);
    } else if (type == "5") {
        MessageBox(m.GetHeader("Arg1"), MessageBoxIcon::kInformation);
        Ui().CloseForGood();
    } else if (type == "8") {
        Ui().ShowNotificationPopup(m.GetHeader("Arg1"), m.GetHeader("Arg2"), "System Message");
        PlayNewMessageSound();
    }
}

void CMainFrameLogic::OnChangePasswordFailure(CProtocolMessage&) {
    MessageBox(
        "An error occurred while changing your password.\n\nIf this problem persists "
        "please contact Quillmere.",
        MessageBoxIcon::kInformation);
}

void CMainFrameLogic::OnBlockVisitorReply(CProtocolMessage& m) {
    const std::string result = m.GetHeader("Succeeded");
    // Any other value, an empty one included, is reported as an error.
    MessageBox(result == "1"   ? "The visitor was successfully blocked"
               : result == "2" ? "The visitor was already blocked"
                               : "An error occurred while blocking the visitor",
               MessageBoxIcon::kNone);
}

void CMainFrameLogic::OnSevenDayCount(CProtocolMessage&) {
    m_nNewVisitorCount = -1;
}

void CMainFrameLogic::OnDeleteEmailReply(CProtocolMessage& m) {
    if (m_pMailQueue == nullptr) {
        return;
    }
    // Looks only in the mail queue's list, not in the agent's own; a negative row means the ticket
    // is not there and nothing is deleted.
    const int row = m_pMailQueue->FindEmailItem(qm::FromUtf8(m.GetHeader("Email")));
    if (row >= 0) {
        m_pMailQueue->DeleteItem(row);
    }
}

void CMainFrameLogic::OnNewEmails(CProtocolMessage& m) {
    // Only the exact value "1" selects the agent's own list; an empty or different one selects the
    // queue. When the chosen list is absent the tickets are dropped, not sent to the other.
    console::IMailQueueListCtrl* list = m.GetHeader("OnlyMine") == "1" ? m_pMyMail : m_pMailQueue;
    if (list == nullptr) {
        return;
    }
    console::ReadMailTickets(m.GetBody(), *list);
}
