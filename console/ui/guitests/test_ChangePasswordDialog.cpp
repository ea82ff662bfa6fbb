// The change-password dialog on a real display: the header band with its title, description and
// the console's icon across the top, the two labelled password fields and the "Submit" and
// "Close" buttons below it; "Submit" hands both entries on as typed and closes only when they
// are taken. Its screenshot goes to the output folder.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "console/ui/ChangePasswordDlg.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/FrameFixture.h"

namespace {

using console::ui::CChangePasswordDlg;
using guitest::RunUntil;

class ChangePasswordDialog : public guitest::FrameTest {
protected:
    ChangePasswordDialog() : FrameTest("Change password") {}

    // A dialog whose submit records the entries and answers with m_take.
    CChangePasswordDlg* Open() {
        auto* dialog = new CChangePasswordDlg(
            m_frame, [this](const std::u16string& first, const std::u16string& second) {
                m_submitted.emplace_back(qm::ToUtf8(first), qm::ToUtf8(second));
                return m_take;
            });
        dialog->Show();
        EXPECT_TRUE(RunUntil([&] { return dialog->IsShownOnScreen(); }));
        return dialog;
    }

    static std::vector<std::string> Labels(wxWindow& dialog) {
        std::vector<std::string> labels;
        for (wxWindow* child : dialog.GetChildren()) {
            if (dynamic_cast<wxStaticText*>(child) != nullptr ||
                dynamic_cast<wxButton*>(child) != nullptr) {
                labels.push_back(child->GetLabel().utf8_string());
            }
        }
        return labels;
    }

    bool m_take = false;
    std::vector<std::pair<std::string, std::string>> m_submitted;
};

TEST_F(ChangePasswordDialog, ShowsItsHeaderBandAboveTheFieldsAndButtons) {
    CChangePasswordDlg* dialog = Open();
    EXPECT_EQ(dialog->GetTitle(), "Change Password");
    EXPECT_EQ(Labels(*dialog), (std::vector<std::string>{
                                   "New Password:", "Retype New Password:", "Submit", "Close"}));
    EXPECT_EQ(dialog->FindWindow(1039), &dialog->NewPassword());
    EXPECT_EQ(dialog->FindWindow(1040), &dialog->RetypedPassword());
    EXPECT_TRUE(dialog->NewPassword().HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(dialog->RetypedPassword().HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK))->GetLabel(), "Submit");
    EXPECT_EQ(dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL))->GetLabel(), "Close");

    // The band spans the top; every control sits below it.
    const console::ui::CDialogHeader& header = dialog->Header();
    ASSERT_TRUE(header.IsShownOnScreen());
    // (Its edge lies over the dialog's own, as the band is drawn.)
    EXPECT_LE(header.GetPosition().y, 0);
    EXPECT_LE(header.GetPosition().x, 0);
    EXPECT_GE(header.GetRect().GetRight(), dialog->GetClientSize().x - 2);
    for (wxWindow* child : dialog->GetChildren()) {
        if (child != &header) {
            EXPECT_GE(child->GetPosition().y, header.GetHeaderHeight())
                << child->GetLabel().utf8_string();
            EXPECT_LE(child->GetRect().GetBottom(), dialog->GetClientSize().y);
        }
    }

    // On the screen once the band has painted: the shot has the band's colour where it lies.
    int painted = 0;
    const_cast<console::ui::CDialogHeader&>(header).Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++painted;
        event.Skip();
    });
    // Clear of the test's frame, which the window manager may keep above it.
    dialog->Move(60, 560);
    dialog->Raise();
    dialog->Refresh();
    ASSERT_TRUE(RunUntil([&] { return painted >= 1; }));
    const std::string path = guitest::OutputFolder() + "/change-password.png";
    wxPoint inBand;
    const wxColour band = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    wxColour shot;
    EXPECT_TRUE(RunUntil([&] {
        wxTheApp->Yield(true);
        inBand = header.ClientToScreen(wxPoint(3, 3));
        const wxImage screen(guitest::Screenshot(path) ? wxString::FromUTF8(path) : wxString(),
                             wxBITMAP_TYPE_PNG);
        shot = screen.IsOk() ? wxColour(screen.GetRed(inBand.x, inBand.y),
                                        screen.GetGreen(inBand.x, inBand.y),
                                        screen.GetBlue(inBand.x, inBand.y))
                             : wxColour();
        return shot == band;
    })) << shot.GetAsString().utf8_string()
        << " " << path;
    dialog->Destroy();
}

TEST_F(ChangePasswordDialog, SubmitHandsOnBothEntriesAndClosesOnlyWhenTheyAreTaken) {
    CChangePasswordDlg* dialog = Open();
    dialog->NewPassword().SetValue(wxString::FromUTF8(" neues Passwört "));
    dialog->RetypedPassword().SetValue(wxString::FromUTF8("neues passwört"));
    m_take = false;
    dialog->OnOK();
    ASSERT_EQ(m_submitted.size(), 1u);
    EXPECT_EQ(m_submitted[0],
              std::make_pair(std::string(" neues Passwört "), std::string("neues passwört")));
    EXPECT_TRUE(dialog->IsShown());

    m_take = true;
    dialog->OnOK();
    EXPECT_EQ(m_submitted.size(), 2u);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
    dialog->Destroy();
}

}  // namespace
