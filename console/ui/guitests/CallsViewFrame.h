#pragma once
// A test with the open-chats view filling a frame on the screen, over the recording services
// and host of ChatPageFakes.h.

#include <string>

#include "console/ui/CallsView.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/ui/guitests/FrameFixture.h"
#include "console/wxport/WxUiThread.h"

namespace guitest {

class CallsViewFrameTest : public FrameTest {
protected:
    explicit CallsViewFrameTest(std::string title) : FrameTest(std::move(title)) {}
    void SetUp() override {
        FrameTest::SetUp();
        m_calls = chatpagetest::PlaceCallsView(m_frame, m_services, m_host, m_ui);
    }

    console::CWxUiThread m_ui;
    chatpagetest::FakeCallsServices m_services;
    chatpagetest::FakeHost m_host;
    console::ui::CCallsView* m_calls = nullptr;
};

}  // namespace guitest
