/*
 * Abstract interface between the code that receives visitor and chat events and the list that
 * shows them. Events come in through the On... methods and the state setters, while the
 * GetSelected... and Is...Selected queries answer for the row selected at the time of the call.
 * Rows are addressed by visitor key or by chat id, and the string type of both differs between
 * methods.
 */
#pragma once

#include <optional>
#include <string>

#include "common/ProtocolMessage.h"
#include "console/core/Visitor.h"
#include "console/core/VisitorState.h"

namespace console {

// The visitor list of the visitor monitor.
class ISiteVisitorsDlg {
public:
    virtual ~ISiteVisitorsDlg() = default;
    virtual int GetRowCount() const = 0;
    virtual void ClearAll() = 0;
    virtual IVisitor* FindVisitor(const std::u16string& visitorKey) = 0;
    virtual IVisitor* FindVisitorByChatId(const std::string& chatId) = 0;
    virtual std::string GetSelectedChatId() = 0;
    virtual std::string GetSelectedHostName() = 0;
    virtual std::string GetSelectedIPAddress() = 0;
    virtual std::string GetSelectedReferrer() = 0;
    // Narrow text, whereas FindVisitor and RemoveVisitor take a u16string, so this key must be
    // converted before it is handed back to them.
    virtual std::string GetSelectedVisitorKey() = 0;
    virtual bool IsInvitableSelected() = 0;
    virtual bool IsOwnChatSelected() = 0;
    virtual bool IsRequestingChatSelected() = 0;
    virtual void OnChatEnded(const std::string& chatId) = 0;
    // The chat id is wide here but narrow in OnChatEnded and FindVisitorByChatId, so an
    // implementation has to convert it to match the same chat later. The optional texts keep "not
    // given" apart from "given but empty".
    virtual void OnNewChatRequest(const std::u16string& chatId, const std::u16string& visitorKey,
                                  const std::u16string& displayName, bool hasHistory,
                                  bool otherDepartment,
                                  const std::optional<std::string>& preChatSurvey,
                                  const std::optional<std::string>& chatPage,
                                  const std::optional<std::string>& queryString) = 0;
    virtual void OnNewVisitor(const std::u16string& visitorKey, const std::u16string& stateKey) = 0;
    // The message stays the caller's.
    virtual void OnVisitorInfo(CProtocolMessage& message) = 0;
    virtual void OnVisitorStatus(const std::u16string& visitorKey, bool offline) = 0;
    virtual void OnVisitorTrack(const std::u16string& queryString) = 0;
    virtual void RemoveVisitor(const std::u16string& visitorKey) = 0;
    virtual void SelectNextResponse() = 0;
    virtual void SetVisitorState(VisitorState state, const std::u16string& visitorKey,
                                 const std::optional<std::string>& agents) = 0;
    virtual void UpdateTaskPanel() = 0;
    virtual void UpdateTimes() = 0;
};

}  // namespace console
