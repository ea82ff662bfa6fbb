/*
 * Gives the visitor list's model a console whose answers are public fields and whose actions
 * become recorded text. Messages to the server are collected apart from that text, as whole
 * objects, and the two lists have no common order. Keys arrive as UTF-16 and are recorded in
 * UTF-8, so expected calls can be written as plain strings. VisitorInfoMessage builds the input
 * for the other direction, the server's news of a visitor.
 */
#pragma once
// The live visitor list's console in its tests: a clock, open chats and a connection set by the
// test, and every call recorded.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/chat/tests/ChatFakes.h"

namespace chattest {

// The same value as the default start of ManualTimers, so both fakes begin at the same moment.
inline constexpr time_t kVisitorListNow = 1767225600;

class FakeVisitorListServices : public chat::IVisitorListServices, public chattest::Recorder {
public:
    time_t now = kVisitorListNow;
    int timeout = 45;
    // Overwritten by SetVisitorCountToday, so a test can read here what the model last stored.
    int countToday = -1;
    bool connected = true;
    std::map<std::string, bool> openChats;
    std::vector<CProtocolMessage> sent;
    // Whether a record of the key was still there when its requests were removed.
    std::function<void(const std::u16string&)> onRemoveRequests;

    time_t Now() override { return now; }
    void RequestVisitorInfo(const std::u16string& key, bool allPages) override {
        // A request for all pages of the key K1 is recorded as Info(K1,all), any other as
        // Info(K1).
        Record("Info(" + qm::ToUtf8(key) + (allPages ? ",all)" : ")"));
    }
    bool SendToServer(CProtocolMessage& message) override {
        // Without a connection the message is refused and not kept, so the list holds only what
        // was accepted.
        if (!connected) {
            return false;
        }
        // A copy is stored, so later changes by the caller to its own message do not reach the
        // list.
        sent.push_back(message);
        return true;
    }
    std::string GetAgentId() override { return "ALICE@SITEA"; }
    std::string GetDisplayNameForUid(const std::string& uid) override {
        // Two agents are known by name; any other uid gives an empty string.
        return uid == "BOB@SITEA" ? "Bob" : uid == "CAROL@SITEA" ? "Carol" : "";
    }
    void NotifyUser(chat::NotifyKind kind, const std::string& first,
                    const std::string& second) override {
        Record("Notify(" + std::to_string(static_cast<int>(kind)) + "," + first + "," + second +
               ")");
    }
    int GetVisitorTimeout() override { return timeout; }
    int GetVisitorCountToday() override { return countToday; }
    void SetVisitorCountToday(int count) override { countToday = count; }
    void ForgetOfferedChat(const std::string& chatId) override { Record("Forget(" + chatId + ")"); }
    void AddRequest(const std::u16string& key, bool highlight) override {
        Record("AddRequest(" + qm::ToUtf8(key) + (highlight ? ",highlight)" : ")"));
    }
    void RemoveRequest(const std::string& chatId) override {
        Record("RemoveRequest(" + chatId + ")");
    }
    void RemoveRequestsOfVisitor(const std::u16string& key) override {
        Record("RemoveRequestsOf(" + qm::ToUtf8(key) + ")");
        // Runs inside the call, before control returns to the caller, so the test sees the state
        // at the moment of removal. The entry above is already written by then.
        if (onRemoveRequests) {
            onRemoveRequests(key);
        }
    }
    void SetRequestWaitTime(const std::u16string& key, const std::string& text) override {
        Record("Wait(" + qm::ToUtf8(key) + "," + text + ")");
    }
    void ClearRequests() override { Record("ClearRequests"); }
    // A key not in the map counts as not open; the index operator also adds it with the value
    // false.
    bool HasOpenChat(const std::string& chatKey) override { return openChats[chatKey]; }
    void EndChatsWithKey(const std::string& chatKey) override {
        Record("EndChats(" + chatKey + ")");
    }
    void RefreshVisitorPanes() override { Record("RefreshPanes"); }
    void SelectChatByKey(const std::string& chatId) override {
        Record("SelectChat(" + chatId + ")");
    }
    void ShowInformation(const std::string& text) override { Record("Information(" + text + ")"); }
    void AcceptCall(const std::string& chatId) override { Record("Accept(" + chatId + ")"); }
};

// The server's "application/x-qmvtinfo" of a visitor.
inline CProtocolMessage VisitorInfoMessage(const std::string& key, const std::string& pageMap,
                                           const std::map<std::string, std::string>& headers = {}) {
    CProtocolMessage message;
    message.SetHeader("Content-Type", "application/x-qmvtinfo");
    message.SetHeader("Key", key);
    message.SetHeader("CurrentPageMap", pageMap);
    // Set after the three fixed headers, in the order of their names, since the map is sorted.
    for (const auto& [name, value] : headers) {
        message.SetHeader(name, value);
    }
    return message;
}

}  // namespace chattest
