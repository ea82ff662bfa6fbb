// The visitor list without its widget: each chat request told once, also when the visitor's
// details named the chat first; visitors it does not know asked about; the rows' texts; and the
// selection, which stays with its visitor as others come and go.
#include <gtest/gtest.h>

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "console/core/TextHelpers.h"
#include "console/core/VisitorListModel.h"

using console::CVisitorListModel;

namespace {

class VisitorListModel : public ::testing::Test {
protected:
    VisitorListModel()
        : m_model({[this](const std::u16string& key) { asked.push_back(qm::ToUtf8(key)); },
                   [this](const std::u16string& name) { told.push_back(qm::ToUtf8(name)); }}) {}

    void Details(const std::string& key, const std::string& chat, const std::string& state,
                 const std::string& name = "") {
        CProtocolMessage info;
        info.SetHeader("Key", key);
        info.SetHeader("Chat-Key", chat);
        info.SetHeader("State", state);
        info.SetHeader("DisplayName", name);
        m_model.OnVisitorInfo(info);
    }
    void Request(const std::u16string& chat, const std::u16string& key) {
        m_model.OnNewChatRequest(chat, key, u"Zoe", false, false, std::nullopt, std::nullopt,
                                 std::nullopt);
    }

    std::vector<std::string> asked;
    std::vector<std::string> told;
    CVisitorListModel m_model;
};

TEST_F(VisitorListModel, ARequestIsToldOnceWhenItComesFirst) {
    Details("K1", "", "1");
    Request(u"~U1@DEMO", u"K1");
    Request(u"~U1@DEMO", u"K1");
    EXPECT_EQ(told, (std::vector<std::string>{"Zoe"}));
    EXPECT_EQ(m_model.FindVisitorByChatId("~U1@DEMO"), m_model.FindVisitor(u"K1"));
    EXPECT_EQ(m_model.CellText(0, 1), "Requesting Chat");
}

TEST_F(VisitorListModel, ARequestIsToldWhenTheVisitorsDetailsNamedTheChatFirst) {
    // The details asked for on the visitor's first page already carry the chat that opened since.
    Details("K1", "~U1@DEMO", "8");
    ASSERT_NE(m_model.FindVisitorByChatId("~U1@DEMO"), nullptr);
    Request(u"~U1@DEMO", u"K1");
    EXPECT_EQ(told, (std::vector<std::string>{"Zoe"}));
    EXPECT_EQ(m_model.GetRowCount(), 1);
    // A request of a visitor the list has not seen adds it.
    Request(u"~U2@DEMO", u"K2");
    EXPECT_EQ(m_model.GetRowCount(), 2);
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(VisitorListModel, VisitorsItDoesNotKnowAreAskedAboutOnce) {
    m_model.OnNewVisitor(u"K1", u"S");
    m_model.OnNewVisitor(u"K1", u"S");
    m_model.OnVisitorStatus(u"K2", false);
    EXPECT_EQ(asked, (std::vector<std::string>{"K1", "K2"}));
    EXPECT_EQ(m_model.GetRowCount(), 1);
    // A known visitor going offline leaves the list.
    m_model.OnVisitorStatus(u"K1", true);
    EXPECT_EQ(m_model.GetRowCount(), 0);
}

TEST_F(VisitorListModel, RowsShowTheVisitorsPageAndState) {
    m_model.OnVisitorTrack(u"sid=K1&REMOTE_ADDR=10.0.0.7&url=http%3a%2f%2fshop%2fa");
    Details("K1", "", "1", "Zoe");
    EXPECT_EQ(m_model.CellText(0, 0), "Zoe (K1)");
    EXPECT_EQ(m_model.CellText(0, 1), "Browsing");
    EXPECT_EQ(m_model.CellText(0, 2), "10.0.0.7");
    EXPECT_EQ(m_model.CellText(0, 3), "http://shop/a");
    m_model.SetVisitorState(console::VisitorState::kChatting, u"K1", std::nullopt);
    EXPECT_EQ(m_model.CellText(0, 1), "Chatting");
    m_model.SetVisitorState(console::VisitorState::kNone, u"K1", std::nullopt);
    EXPECT_EQ(m_model.CellText(0, 1), "Offline");
    EXPECT_EQ(m_model.CellText(1, 0), "");
}

TEST_F(VisitorListModel, MegabyteFieldsAreCutWhereTheyEnterNeverInsideACharacter) {
    // "\xc3\xa9" (e acute) two bytes each: the bound falls inside one of them.
    const std::string name(2 * 1024 * 1024, 'x');
    std::string wide = "a";
    for (int i = 0; i < 200000; ++i) {
        wide += "\xc3\xa9";
    }
    Details("K1", "", "1", wide);
    const std::string cell = m_model.CellText(0, 0);
    EXPECT_EQ(
        cell, "a" + [] {
            std::string s;
            for (size_t i = 0; i < (console::kMaxShownName - 1) / 2; ++i) {
                s += "\xc3\xa9";
            }
            return s;
        }() + " (K1)");
    const std::string page = "http%3a%2f%2fshop%2f" + std::string(4 * 1024 * 1024, 'p');
    m_model.OnVisitorTrack(u"sid=K1&REMOTE_ADDR=" + std::u16string(100000, u'9') + u"&url=" +
                           qm::FromUtf8(page));
    EXPECT_EQ(m_model.CellText(0, 2).size(), console::kMaxShownAddress);
    EXPECT_EQ(m_model.CellText(0, 3).size(), console::kMaxShownPage);
    m_model.OnNewChatRequest(u"~U1@DEMO", u"K2", qm::FromUtf8(name), false, false, std::nullopt,
                             std::nullopt, std::nullopt);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].size(), console::kMaxShownName);
}

TEST_F(VisitorListModel, TheSelectionStaysWithItsVisitorAndAnswersTheCommands) {
    Details("K1", "", "1");
    Details("K2", "~U2@DEMO", "8");
    Details("K3", "", "6");
    struct Query {
        size_t row;
        std::string key;
        bool invitable;
        bool ownChat;
        bool requesting;
    };
    for (const Query& q : {Query{0, "K1", true, false, false}, Query{1, "K2", false, true, true},
                           Query{2, "K3", false, false, false}}) {
        m_model.Select(q.row);
        EXPECT_EQ(m_model.GetSelectedVisitorKey(), q.key);
        EXPECT_EQ(m_model.IsInvitableSelected(), q.invitable) << q.key;
        EXPECT_EQ(m_model.IsOwnChatSelected(), q.ownChat) << q.key;
        EXPECT_EQ(m_model.IsRequestingChatSelected(), q.requesting) << q.key;
    }
    // The next answer to give: the visitor requesting a chat.
    m_model.SelectNextResponse();
    EXPECT_EQ(m_model.GetSelectedChatId(), "~U2@DEMO");
    // A visitor before it goes: the selection moves up with its visitor.
    m_model.RemoveVisitor(u"K1");
    EXPECT_EQ(m_model.SelectedRow(), std::optional<size_t>(0));
    // The selected one goes: no selection.
    m_model.RemoveVisitor(u"K2");
    EXPECT_EQ(m_model.SelectedRow(), std::nullopt);
    EXPECT_EQ(m_model.GetSelectedVisitorKey(), "");
    EXPECT_FALSE(m_model.IsInvitableSelected());
}

}  // namespace
