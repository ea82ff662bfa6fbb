// The visitor pane as a view of the live visitor list: its rows show the model's texts as they
// change, and a selection made on either side shows on the other.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <memory>
#include <string>
#include <utility>

#include "common/ProtocolMessage.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/ui/PanePictures.h"
#include "console/ui/VisitorListCtrl.h"
#include "console/ui/guitests/ChatPageFakes.h"

namespace {

using chat::CSiteVisitorsModel;
using CVisitorsPane = console::ui::CVisitorListCtrl;

class VisitorsPane : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = new wxFrame(nullptr, wxID_ANY, "visitors");
        m_pane = new CVisitorsPane(m_window, m_model);
    }
    void TearDown() override { delete m_window; }

    void Details(const std::string& key, const std::string& state, const std::string& name) {
        CProtocolMessage info;
        info.SetHeader("Key", key);
        info.SetHeader("State", state);
        info.SetHeader("DisplayName", name);
        m_model->OnVisitorInfo(info);
    }
    // The picture the row's cell shows, as the list holds it.
    int Picture(long row, int column) {
        wxListItem item;
        item.SetId(row);
        item.SetColumn(column);
        item.SetMask(wxLIST_MASK_IMAGE);
        return m_pane->GetItem(item) ? item.GetImage() : -2;
    }
    std::string Cell(long row, int column) {
        wxListItem item;
        item.SetId(row);
        item.SetColumn(column);
        item.SetMask(wxLIST_MASK_TEXT);
        return m_pane->GetItem(item) ? item.GetText().ToStdString(wxConvUTF8) : "?";
    }

    chatpagetest::QuietVisitorServices m_services;
    std::shared_ptr<CSiteVisitorsModel> m_model = std::make_shared<CSiteVisitorsModel>(m_services);
    wxFrame* m_window = nullptr;
    CVisitorsPane* m_pane = nullptr;
};

TEST_F(VisitorsPane, ItsRowsAreTheModelsAsTheyChange) {
    Details("K1", "1", "Zoe");
    Details("K2", "8", "");
    ASSERT_EQ(m_pane->GetItemCount(), 2);
    EXPECT_EQ(m_pane->GetColumnCount(), chat::kVisitorColumns);
    EXPECT_EQ(Cell(0, chat::kColVisitor), "Zoe");
    EXPECT_EQ(Cell(1, chat::kColVisitor), "Visitor");
    EXPECT_EQ(Cell(1, chat::kColStatus), "Requesting Chat");
    m_model->RemoveVisitor(u"K1");
    ASSERT_EQ(m_pane->GetItemCount(), 1);
    EXPECT_EQ(Cell(0, chat::kColStatus), "Requesting Chat");
    m_model->ClearAll();
    EXPECT_EQ(m_pane->GetItemCount(), 0);
}

TEST_F(VisitorsPane, ItsPictureColumnsShowTheChatAndTheHistoryOfTheModelsRows) {
    // The picture columns' headers show their pictures instead of a text.
    for (const auto& [column, picture] : {std::pair{0, console::ui::kHeaderChatPicture},
                                          std::pair{1, console::ui::kHeaderHistoryPicture}}) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(m_pane->GetColumn(column, header));
        EXPECT_EQ(header.GetText(), "") << column;
        EXPECT_EQ(m_pane->HeaderPicture(column), picture) << column;
    }
    EXPECT_EQ(m_pane->HeaderPicture(2), -1);
    EXPECT_EQ(m_pane->GetImageList(wxIMAGE_LIST_SMALL)->GetImageCount(), 6);

    CProtocolMessage info;
    info.SetHeader("Key", "K1");
    info.SetHeader("State", "1");
    info.SetHeader("CurrentPageMap", "URL=http%3A%2F%2Fshop%2F&LastChat=2024-05-01");
    m_model->OnVisitorInfo(info);
    Details("K2", "1", "");
    Details("K3", "1", "");
    ASSERT_EQ(m_pane->GetItemCount(), 3);
    // A browsing visitor shows no chat picture; one who chatted before shows the history one.
    EXPECT_EQ(Picture(0, chat::kColIcon), -1);
    EXPECT_EQ(Picture(0, chat::kColHistory), chat::kHistoryImage);
    EXPECT_EQ(Picture(1, chat::kColIcon), -1);
    EXPECT_EQ(Picture(1, chat::kColHistory), -1);
    EXPECT_EQ(Picture(1, chat::kColVisitor), -1);
    // Chatting (7) or requesting a chat (8) shows the chat picture.
    Details("K2", "7", "");
    Details("K3", "8", "");
    EXPECT_EQ(Picture(1, chat::kColIcon), chat::kChatImage);
    EXPECT_EQ(Picture(2, chat::kColIcon), chat::kChatImage);
    EXPECT_EQ(Picture(2, chat::kColHistory), -1);
}

TEST_F(VisitorsPane, ASelectionMadeOnEitherSideShowsOnTheOther) {
    Details("K1", "1", "");
    Details("K2", "1", "");
    m_model->OnNewChatRequest(u"~U2@DEMO", u"K2", u"Zoe", false, false, std::nullopt, std::nullopt,
                              std::nullopt);
    // The model's (the next chat request to answer) shows on the rows.
    m_model->SelectNextResponse();
    EXPECT_EQ(m_pane->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
    // The rows' (the user's) reaches the model.
    m_pane->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(m_model->GetSelectedVisitorKey(), "K1");
    // Its visitor gone, no row stays selected.
    m_model->RemoveVisitor(u"K1");
    EXPECT_EQ(m_pane->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), -1);
    EXPECT_EQ(m_model->GetSelectedVisitorKey(), "");
}

}  // namespace
