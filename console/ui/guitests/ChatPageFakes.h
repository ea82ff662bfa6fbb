/*
 * Stands in for the services and the host that the open-chats view needs, with fixed answers,
 * settable results and recorded calls. A test sets the public fields, calls PlaceCallsView to
 * build the view and connect it to the host, and then checks what was recorded. Until that call
 * the host's Calls() has nothing to return.
 */
#pragma once
// The console around the open-chats view and its chat pages, for the pages' tests and the
// benchmark: the services of the chats' logic, scripted sessions and a manual clock, and a host
// that records its boxes and questions instead of showing them.

#include <wx/frame.h>
#include <wx/sizer.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/chat/CallsViewLogic.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/chat/Visitor.h"
#include "console/chat/tests/ChatFakes.h"
#include "console/core/ShellHelpers.h"
#include "console/ui/CallsView.h"
#include "console/ui/ChatPageHost.h"

namespace chatpagetest {

using namespace console::ui;

// The agent is always ALICE@SITEA and the main window always exists. Only message boxes and
// questions are recorded; the requests, notices and queue calls do nothing and leave no trace.
class FakeCallsServices : public chat::ICallsServices, public chattest::Recorder {
public:
    // The pointers are not owned: the test keeps each visitor alive for as long as it is listed
    // here. An id that is not listed is answered with null, as for an unknown visitor.
    std::map<std::string, chat::CVisitor*> visitors;  // by chat id
    bool HasMainWindow() override { return true; }
    chat::CVisitor* FindVisitorByChatId(const std::string& id) override {
        auto found = visitors.find(id);
        return found != visitors.end() ? found->second : nullptr;
    }
    void RemoveRequest(const std::string&) override {}
    void SetWaitStart(const std::string&) override {}
    void SelectVisitorRow(const std::string&) override {}
    bool IsOwnDepartment(const std::string&) override { return true; }
    std::string GetAgentId() override { return "ALICE@SITEA"; }
    std::string GetOwnDisplayName() override { return "Alice"; }
    std::string GetDisplayNameForUid(const std::string& uid) override {
        // One colleague is known by name; any other uid gives an empty text, which lets a test
        // reach the case of a name that cannot be found.
        return uid == "BOB@SITEA" ? "Bob" : "";
    }
    std::string GetVisitorDisplayName(const std::string&) override { return "Zoe"; }
    std::string GetServerAddress() override { return "127.0.0.1:5258"; }
    void NotifyUser(chat::NotifyKind, const std::string&, const std::string&) override {}
    void ShowMessageBox(const std::string& text, chat::BoxIcon) override {
        Record("Box(" + text + ")");
    }
    bool AskYesNo(const std::string& text) override {
        Record("Ask(" + text + ")");
        // Always yes, with no field to change it, unlike the host's AskYesNo, which follows
        // answerYes.
        return true;
    }
    void QueueForSessionAddress(chat::IChatPage&) override {}
    void ForgetQueuedPage(chat::IChatPage&) override {}
    void RequestSessionAddress() override {}
    bool IsAutoReconnecting() override { return false; }
    std::string GetAgentGroupUrl() override { return ""; }
    std::string GetAgentReportsUrl() override { return ""; }
};

// The fields are both the script and the result: a test sets answerYes, notesPath or saves before
// it acts, and reads savedRtf afterwards. The pages share the application, clock and sessions held
// here, so the host has to outlive them.
class FakeHost : public IChatPageHost, public chattest::Recorder {
public:
    chattest::FakeApp app;
    chattest::ManualTimers clock;
    chattest::FakeSessions sessions;
    // Null until PlaceCallsView sets it; Calls() dereferences it without a check, so it must not
    // be called before that.
    chat::CCallsViewLogic* calls = nullptr;
    std::string gateway = "http://127.0.0.1:1/quillmere/";
    bool answerYes = true;
    // Left empty, it stands for a file question that gave no path; the question is recorded either
    // way.
    std::optional<std::string> notesPath;
    bool saves = true;
    std::string savedRtf;

    chat::IChatApplication& App() override { return app; }
    chat::IChatClock& Clock() override { return clock; }
    chat::ISessionFactory& Sessions() override { return sessions; }
    chat::CCallsViewLogic& Calls() override { return *calls; }
    chat::CSiteVisitorsModel* Visitors() override { return nullptr; }
    void BuildVisitorInfoHtml(const std::string&,
                              std::function<void(const std::string&)> done) override {
        // Answers before the call returns, with an empty page, so the caller's callback runs while
        // the caller is still in the middle of its own call.
        done(std::string());
    }
    // An expired pointer: locking it gives null, so the pages run without a spell checker.
    std::weak_ptr<CFrameSpellChecker> SpellChecker() override { return {}; }
    CWBHostDispImpl* External() override { return nullptr; }
    std::string GatewayBaseUrl() override { return gateway; }
    void ToggleEmoticonBar(const wxPoint&) override { Record("EmoticonBar"); }
    void OpenLink(const std::string& address) override {
        // The real link rule decides here, so a test can tell from the record whether an address
        // would have been opened or refused. Nothing is launched in either case.
        Record(console::IsOpenableLink(address) ? "Open(" + address + ")"
                                                : "Refused(" + address + ")");
    }
    void ShowMessageBox(const std::string& text, chat::BoxIcon) override {
        Record("Box(" + text + ")");
    }
    bool AskYesNo(const std::string& text) override {
        Record("Ask(" + text + ")");
        return answerYes;
    }
    std::optional<std::string> RunTransferDialog(wxWindow*) override { return std::nullopt; }
    std::string GetAddressText() override { return ""; }
    std::optional<std::string> AskNotesPath(wxWindow*) override {
        Record("AskNotesPath");
        return notesPath;
    }
    bool SaveRichText(const std::string&, const std::string& rtf) override {
        // The text is kept even when saves is false, so a test of a failed save can still see what
        // would have been written.
        savedRtf = rtf;
        return saves;
    }
    void SetCurrentTranscript(CChatRTFCtrl*) override {}
};

// The visitor list's console: nothing is sent, nothing is shown.
class QuietVisitorServices : public chat::IVisitorListServices {
public:
    // The real time, not the manual clock that FakeHost holds, so waits measured through this
    // class depend on when the test runs.
    time_t Now() override { return std::time(nullptr); }
    void RequestVisitorInfo(const std::u16string&, bool) override {}
    // Reports success although the message goes nowhere, so the caller carries on as if the server
    // had received it.
    bool SendToServer(CProtocolMessage&) override { return true; }
    std::string GetAgentId() override { return "ALICE@SITEA"; }
    std::string GetDisplayNameForUid(const std::string&) override { return ""; }
    void NotifyUser(chat::NotifyKind, const std::string&, const std::string&) override {}
    int GetVisitorTimeout() override { return 45; }
    // The one value this class remembers: what SetVisitorCountToday stored last, starting at 0.
    int GetVisitorCountToday() override { return m_count; }
    void SetVisitorCountToday(int count) override { m_count = count; }
    void ForgetOfferedChat(const std::string&) override {}
    void AddRequest(const std::u16string&, bool) override {}
    void RemoveRequest(const std::string&) override {}
    void RemoveRequestsOfVisitor(const std::u16string&) override {}
    void SetRequestWaitTime(const std::u16string&, const std::string&) override {}
    void ClearRequests() override {}
    bool HasOpenChat(const std::string&) override { return false; }
    void EndChatsWithKey(const std::string&) override {}
    void RefreshVisitorPanes() override {}
    void SelectChatByKey(const std::string&) override {}
    void ShowInformation(const std::string&) override {}

private:
    int m_count = 0;
};

// The open-chats view filling the frame, over the services and the host (whose Calls() it
// becomes).
inline CCallsView* PlaceCallsView(wxFrame* frame, chat::ICallsServices& services, FakeHost& host,
                                  console::IUiThread& ui) {
    // Not leaked: the frame is the parent and deletes the view when it is destroyed. The returned
    // pointer is therefore only borrowed, and the services, host and ui have to outlive the
    // frame's child.
    auto* calls = new CCallsView(frame, services, host, ui);
    // The logic lives inside the view, so host.calls is valid only as long as the view is.
    host.calls = &calls->Logic();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The proportion of 1 with wxEXPAND gives the view all of the frame in both directions. The
    // frame takes over the sizer below.
    sizer->Add(calls, 1, wxEXPAND);
    frame->SetSizer(sizer);
    // Lays the view out at once, so that it has its size before the first size event.
    frame->Layout();
    return calls;
}

}  // namespace chatpagetest
