#pragma once

// The visitor list as far as the console's core drives it: one row per visitor the server
// reports (its key, name, state and page), with the selection the commands read. The chat
// subsystem's visitor monitor (details, task panel, requests) builds on the same interface.

#include <wx/listctrl.h>

#include <memory>
#include <vector>

#include "console/core/ChatServices.h"

class CQuillmereApp;

namespace console::ui {

class CVisitorsPane : public wxListCtrl, public ISiteVisitorsDlg {
public:
    CVisitorsPane(wxWindow* parent, CQuillmereApp& app);
    ~CVisitorsPane() override;

    int GetRowCount() const override;
    void ClearAll() override;
    IVisitor* FindVisitor(const std::u16string& visitorKey) override;
    IVisitor* FindVisitorByChatId(const std::string& chatId) override;
    std::string GetSelectedChatId() override;
    std::string GetSelectedHostName() override;
    std::string GetSelectedIPAddress() override;
    std::string GetSelectedReferrer() override;
    std::string GetSelectedVisitorKey() override;
    bool IsInvitableSelected() override;
    bool IsOwnChatSelected() override;
    bool IsRequestingChatSelected() override;
    void OnChatEnded(const std::string& chatId) override;
    void OnNewChatRequest(const std::u16string& chatId, const std::u16string& visitorKey,
                          const std::u16string& displayName, bool hasHistory, bool otherDepartment,
                          const std::optional<std::string>& preChatSurvey,
                          const std::optional<std::string>& chatPage,
                          const std::optional<std::string>& queryString) override;
    void OnNewVisitor(const std::u16string& visitorKey, const std::u16string& stateKey) override;
    void OnVisitorInfo(CProtocolMessage& message) override;
    void OnVisitorStatus(const std::u16string& visitorKey, bool offline) override;
    void OnVisitorTrack(const std::u16string& queryString) override;
    void RemoveVisitor(const std::u16string& visitorKey) override;
    void SelectNextResponse() override;
    void SetVisitorState(int32_t stateCode, const std::u16string& visitorKey,
                         const std::optional<std::string>& agents) override;
    void UpdateTaskPanel() override;
    void UpdateTimes() override;

private:
    class Visitor;
    Visitor* Selected();
    Visitor& Add(const std::string& key);
    void ShowRow(const Visitor& visitor);
    int RowOf(const Visitor& visitor) const;

    CQuillmereApp& m_app;
    std::vector<std::unique_ptr<Visitor>> m_visitors;
};

}  // namespace console::ui
