// The notification rules, one row per kind: the quiet periods on the monotonic clock (after the
// last signal of the kind, after a sign-in, and of the new visitor's sound), the popup's form,
// and the settings that switch each signal on.
#include <gtest/gtest.h>

#include "console/core/NotificationRules.h"
#include "console/core/Settings.h"
#include "console/core/fakes/ConsoleUiFakes.h"
#include "tests/support/TempFolder.h"

using console::NoticeKind;

namespace {

class NotificationRules : public ::testing::Test {
protected:
    NotificationRules() : settings(folder.File("settings.ini"), folder.File("key")) {
        settings.SetSoundFile("call.wav");
        settings.SetSoundFileNewMsg("msg.wav");
        settings.SetSoundFileNewVisitor("visitor.wav");
        rules.SetPorts({&ui, &settings, &sound, &clock});
    }

    // What one notice did, after the clock moved on by the milliseconds.
    std::vector<std::string> After(int64_t ms, NoticeKind kind,
                                   std::optional<std::u16string> first = u"Zoe",
                                   const std::u16string& second = u"Incoming Chat Request") {
        clock.monotonicMs += ms;
        ui.Clear();
        sound.Clear();
        rules.Notify(kind, first, second);
        std::vector<std::string> calls = ui.Calls();
        for (const std::string& played : sound.Calls()) {
            calls.push_back(played);
        }
        return calls;
    }

    qmtest::TempFolder folder;
    CSettings settings;
    console::fakes::FakeConsoleUi ui;
    console::fakes::FakeSoundPort sound;
    console::fakes::FakeClock clock;
    console::CNotificationRules rules;
};

using Calls = std::vector<std::string>;

TEST_F(NotificationRules, AChatRequestSignalsOnceASecondAndNotRightAfterTheSignIn) {
    const Calls told = {"Popup(Zoe,New caller,Incoming Chat Request)", "RaiseWindow()",
                        "FlashTrayIcon()", "Play(call.wav)"};
    EXPECT_EQ(After(0, NoticeKind::kChatRequest), told);
    EXPECT_EQ(After(999, NoticeKind::kChatRequest), Calls{});
    // Another agent's call is told as a chat request: its quiet period too.
    EXPECT_EQ(After(500, NoticeKind::kAgentCall), told);
    EXPECT_EQ(After(1, NoticeKind::kAgentCall), Calls{});
    rules.SignedIn();
    EXPECT_EQ(After(9999, NoticeKind::kChatRequest), Calls{});
    EXPECT_EQ(After(1, NoticeKind::kChatRequest), told);
    // Without a first text there is no popup; the other signals stay.
    EXPECT_EQ(After(1000, NoticeKind::kChatRequest, std::nullopt),
              (Calls{"RaiseWindow()", "FlashTrayIcon()", "Play(call.wav)"}));
}

TEST_F(NotificationRules, EachKindHasItsPopupItsSettingsAndItsQuietPeriods) {
    // A new message: no quiet period, and only the popup and the sound by default.
    const Calls message = {"Popup(New message,Hello,Zoe)", "Play(msg.wav)"};
    EXPECT_EQ(After(0, NoticeKind::kNewMessage, u"Zoe", u"Hello"), message);
    EXPECT_EQ(After(0, NoticeKind::kNewMessage, u"Zoe", u"Hello"), message);
    // A new visitor: 3 seconds between signals, 20 between sounds; no popup by default.
    EXPECT_EQ(After(0, NoticeKind::kNewVisitor, u"K1", u"shop"), Calls{"Play(visitor.wav)"});
    EXPECT_EQ(After(2999, NoticeKind::kNewVisitor, u"K1", u"shop"), Calls{});
    settings.SetPopupWindowVisitor(1);
    settings.SetFlashWndVisitor(1);
    EXPECT_EQ(After(1, NoticeKind::kNewVisitor, u"K2", u"shop"),
              (Calls{"Popup(New visitor,shop,K2)", "FlashWindow()"}));
    EXPECT_EQ(After(17001, NoticeKind::kNewVisitor, u"K3", u"shop"),
              (Calls{"Popup(New visitor,shop,K3)", "FlashWindow()", "Play(visitor.wav)"}));
}

TEST_F(NotificationRules, AnActiveWindowIsLeftAloneUnlessTheKindAsksOtherwise) {
    ui.active = true;
    // Chat requests are told also to an active window by default; new messages are not.
    EXPECT_FALSE(After(0, NoticeKind::kChatRequest).empty());
    EXPECT_EQ(After(0, NoticeKind::kNewMessage, u"Zoe", u"Hi"), Calls{});
    settings.SetNotifyWhenActiveNewMsg(1);
    EXPECT_FALSE(After(0, NoticeKind::kNewMessage, u"Zoe", u"Hi").empty());
    // A chat request left alone still starts its quiet period.
    settings.SetNotifyWhenActive(0);
    EXPECT_EQ(After(1000, NoticeKind::kChatRequest), Calls{});
    ui.active = false;
    EXPECT_EQ(After(999, NoticeKind::kChatRequest), Calls{});
}

}  // namespace
