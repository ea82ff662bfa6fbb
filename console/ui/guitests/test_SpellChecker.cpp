// The spell checker on a real chat input with the system's American English dictionary: misspelt
// words are marked as the agent types (the marks read back from the control), the check dialog
// offers the dictionary's suggestions, changes a word and adds one to the user's word list, and
// an input started again with a new checker over the same data folder no longer marks that word.
// A screenshot of the marked words goes to the output folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/ui/ChatInputCtrl.h"
#include "console/ui/SpellCheckDialog.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiWait.h"
#include "platform/spell/HunspellChecker.h"
#include "tests/support/TempFolder.h"

namespace {

using console::ui::CChatInputCtrl;
using console::ui::CSpellCheckDialog;
using testing::ElementsAre;

using guitest::RunUntil;

// Runs the loop until the widget has been drawn since now, and the display has it.
bool WaitForDrawingOf(GtkWidget* widget) {
    int draws = 0;
    const gulong handler = g_signal_connect_after(
        widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer counter) -> gboolean {
            ++*static_cast<int*>(counter);
            return FALSE;
        }),
        &draws);
    gtk_widget_queue_draw(widget);
    const bool drawn = RunUntil([&] { return draws > 0; });
    g_signal_handler_disconnect(widget, handler);
    gdk_display_sync(gdk_display_get_default());
    return drawn;
}

int RedPixels(const std::string& png) {
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    wxImage image(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG);
    int red = 0;
    for (int y = 0; image.IsOk() && y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            if (image.GetRed(x, y) > 180 && image.GetGreen(x, y) < 110 &&
                image.GetBlue(x, y) < 110) {
                ++red;
            }
        }
    }
    return red;
}

CSpellCheckDialog* OpenCheckDialog() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<CSpellCheckDialog*>(window); dialog && dialog->IsModal()) {
            return dialog;
        }
    }
    return nullptr;
}

// One start of the console's input: a window with the chat input, and the frame's checker set up
// from the settings over the test's data folder.
class InputWindow {
public:
    InputWindow(CSettings& settings, const std::string& dataFolder) {
        frame =
            new wxFrame(nullptr, wxID_ANY, "spell check test", wxDefaultPosition, wxSize(520, 160));
        spelling = console::ui::MakeFrameSpellChecker(*frame, settings, dataFolder,
                                                      [this] { ++nothingFound; });
        spelling->SetUpSpellChecker(console::GetProgramFolder());
        input = new CChatInputCtrl(frame, wxID_ANY, spelling);
        input->SetFont(wxFont(wxFontInfo(16)));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(input, 1, wxEXPAND | wxALL, 8);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Raise();
    }
    ~InputWindow() {
        frame->Destroy();
        RunUntil([] { return wxTopLevelWindows.empty(); });
    }
    // Focuses the input, which links the checker to it.
    bool Focus() {
        return RunUntil([this] {
            if (spelling->GetActiveInputWnd() != input) {
                input->SetFocus();
            }
            return spelling->GetActiveInputWnd() == input;
        });
    }
    bool WaitForDrawing() { return WaitForDrawingOf(input->GetConnectWidget()); }
    // Types the text at the end of the input, one key after the other as the agent would.
    void Type(const std::string& text) {
        for (char32_t c : qm::Utf8ToUtf32(text)) {
            input->SetInsertionPointEnd();
            input->WriteText(wxString::FromUTF8(qm::ToUtf8(std::u32string(1, c))));
        }
    }

    wxFrame* frame = nullptr;
    std::shared_ptr<CFrameSpellChecker> spelling;
    CChatInputCtrl* input = nullptr;
    int nothingFound = 0;
};

class SpellCheckerGui : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists("/usr/share/hunspell/en_US.dic"));
        std::filesystem::create_directories(DataFolder());
    }
    std::string DataFolder() const { return folder.Path() + "/data/"; }

    qmtest::TempFolder folder;
    CSettings settings{folder.File("registry.ini"), folder.File("secret.key")};
};

}  // namespace

TEST_F(SpellCheckerGui, MarksMisspeltWordsOffersEnglishSuggestionsAndKeepsAddedWords) {
    {
        InputWindow window(settings, DataFolder());
        // The program folder has no "SpellUS" pair: the system's American English stands in.
        auto* checker =
            dynamic_cast<platform::spell::HunspellChecker*>(window.spelling->GetSpellChecker());
        ASSERT_NE(checker, nullptr);
        EXPECT_THAT(checker->GetOpenDictionaries(), ElementsAre("/usr/share/hunspell/en_US.aff"));
        ASSERT_TRUE(window.Focus());
        window.Type("Thank you for wating, Quillmerish replies ");
        // The word typed last is marked too once the caret has left it.
        ASSERT_TRUE(RunUntil([&] { return window.input->GetMarkedWords().size() == 2; }));
        EXPECT_THAT(window.input->GetMarkedWords(), ElementsAre("wating", "Quillmerish"));
        // While the caret is in a word it is left alone.
        window.Type("chatt");
        EXPECT_THAT(window.input->GetMarkedWords(), ElementsAre("wating", "Quillmerish"));
        window.Type(" ");
        EXPECT_THAT(window.input->GetMarkedWords(), ElementsAre("wating", "Quillmerish", "chatt"));
        ASSERT_TRUE(window.WaitForDrawing());
        const std::string shot = guitest::OutputFolder() + "/spell-marked-words.png";
        ASSERT_TRUE(guitest::Screenshot(shot)) << shot;
        // The marks are drawn: red wavy lines under the words.
        EXPECT_GT(RedPixels(shot), 20) << shot;

        // F7's check: the dialog walks the words from the start.
        std::vector<std::string> steps;
        bool driven = false;
        wxTheApp->CallAfter([&] {
            CSpellCheckDialog* dialog = OpenCheckDialog();
            if (dialog == nullptr) {
                return;
            }
            steps.push_back(dialog->GetWord());
            EXPECT_TRUE(WaitForDrawingOf(dialog->GetHandle()));
            const std::string dialogShot = guitest::OutputFolder() + "/spell-check-dialog.png";
            EXPECT_TRUE(guitest::Screenshot(dialogShot)) << dialogShot;
            const std::vector<std::string> suggestions = dialog->GetSuggestions();
            const auto waiting = std::find(suggestions.begin(), suggestions.end(), "waiting");
            EXPECT_NE(waiting, suggestions.end());
            dialog->SelectSuggestion(static_cast<int>(waiting - suggestions.begin()));
            dialog->Press(CSpellCheckDialog::kChange);
            steps.push_back(dialog->GetWord());
            dialog->Press(CSpellCheckDialog::kAdd);
            steps.push_back(dialog->GetWord());
            dialog->Press(CSpellCheckDialog::kIgnore);
            driven = true;
        });
        window.spelling->CheckSpelling();
        ASSERT_TRUE(driven);
        EXPECT_THAT(steps, ElementsAre("wating", "Quillmerish", "chatt"));
        EXPECT_EQ(window.input->GetValue().utf8_string(),
                  "Thank you for waiting, Quillmerish replies chatt ");
        EXPECT_THAT(window.input->GetMarkedWords(), ElementsAre("chatt"));
    }
    EXPECT_EQ(qmtest::ReadFileText(DataFolder() + "UserWords.dic"), "Quillmerish\n");

    // The console started again: the added word stays accepted, others are still marked.
    InputWindow again(settings, DataFolder());
    ASSERT_TRUE(again.Focus());
    again.Type("Quillmerish is gret ");
    ASSERT_TRUE(RunUntil([&] { return !again.input->GetMarkedWords().empty(); }));
    EXPECT_THAT(again.input->GetMarkedWords(), ElementsAre("gret"));
}

TEST_F(SpellCheckerGui, CleanTextOpensNoDialogAndADestroyedInputIsForgotten) {
    InputWindow window(settings, DataFolder());
    ASSERT_TRUE(window.Focus());
    window.Type("All is well here ");
    window.spelling->CheckSpelling();
    EXPECT_EQ(window.nothingFound, 1);
    EXPECT_EQ(OpenCheckDialog(), nullptr);
    window.input->Destroy();
    EXPECT_EQ(window.spelling->GetActiveInputWnd(), nullptr);
    window.spelling->CheckSpelling();
    EXPECT_EQ(window.nothingFound, 1);
}
