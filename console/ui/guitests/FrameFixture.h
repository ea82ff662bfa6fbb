#pragma once
// A test with one frame on the screen, shown before the test and destroyed (and waited for)
// after it.

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>

#include "console/ui/guitests/GuiWait.h"

namespace guitest {

class FrameTest : public ::testing::Test {
protected:
    explicit FrameTest(std::string title) : m_title(std::move(title)) {}

    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, m_title, wxPoint(30, 30), wxSize(900, 520));
        m_frame->Show();
        ASSERT_TRUE(RunUntil([&] { return m_frame->IsShownOnScreen(); }));
    }
    void TearDown() override {
        bool gone = false;
        m_frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            event.Skip();
            if (event.GetEventObject() == m_frame) {
                gone = true;
            }
        });
        m_frame->Destroy();
        EXPECT_TRUE(RunUntil([&] { return gone; }));
    }

    wxFrame* m_frame = nullptr;

private:
    std::string m_title;
};

}  // namespace guitest
