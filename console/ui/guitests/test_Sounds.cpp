// The notification sounds as the agent hears them: the console's own files from the program
// folder, played on GStreamer into a recording sink (QM_AUDIO_SINK) by the desktop services the
// program uses, with the quiet periods of the notification rules on a clock of the test's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/core/NotificationRules.h"
#include "console/core/Settings.h"
#include "console/core/fakes/ConsoleUiFakes.h"
#include "console/ui/DesktopServices.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kSoundsFolder = guitest::ProgramFolder();

class Sounds : public ::testing::Test {
protected:
    Sounds() : settings(folder.File("settings.ini"), folder.File("key")) {
        setenv("QM_AUDIO_SINK", ("filesink append=true location=" + Recording()).c_str(), 1);
        settings.SetSoundFile(kSoundsFolder + "newcall.wav");
        settings.SetSoundFileNewMsg(kSoundsFolder + "newmsg.wav");
        settings.SetSoundFileNewVisitor(kSoundsFolder + "newvisitor.wav");
        rules.SetPorts({&ui, &settings, &desktop, &clock});
    }
    ~Sounds() override { unsetenv("QM_AUDIO_SINK"); }

    std::string Recording() const { return folder.File("heard.raw"); }

    // What the sink has been given once the clock moved on and the notice's sound ended.
    uintmax_t HeardAfter(int64_t ms, console::NoticeKind kind) {
        clock.monotonicMs += ms;
        rules.Notify(kind, u"Zoe", u"shop");
        EXPECT_TRUE(desktop.WaitUntilSoundsEnd(30000));
        std::error_code error;
        const uintmax_t size = fs::file_size(Recording(), error);
        return error ? 0 : size;
    }

    qmtest::TempFolder folder;
    CSettings settings;
    console::fakes::FakeConsoleUi ui;
    console::fakes::FakeClock clock;
    console::fakes::RecordingSpawner spawner;
    console::ui::CDesktopServices desktop{spawner};
    console::CNotificationRules rules;
};

TEST_F(Sounds, EachNoticePlaysItsFileAndTheNewVisitorsSoundKeepsItsQuietPeriod) {
    const uintmax_t visitor = guitest::WavSampleBytes(kSoundsFolder + "newvisitor.wav");
    const uintmax_t message = guitest::WavSampleBytes(kSoundsFolder + "newmsg.wav");
    const uintmax_t call = guitest::WavSampleBytes(kSoundsFolder + "newcall.wav");
    ASSERT_GT(visitor, 0u);
    ASSERT_GT(message, 0u);
    ASSERT_GT(call, 0u);

    EXPECT_EQ(HeardAfter(0, console::NoticeKind::kNewVisitor), visitor);
    // Visitors 5 and 20 seconds after the sound: told, but silently.
    EXPECT_EQ(HeardAfter(5000, console::NoticeKind::kNewVisitor), visitor);
    EXPECT_EQ(HeardAfter(15000, console::NoticeKind::kNewVisitor), visitor);
    // More than 20 seconds after it (and 3 after the last visitor's notice), the sound again.
    EXPECT_EQ(HeardAfter(3000, console::NoticeKind::kNewVisitor), 2 * visitor);

    // A new message has no quiet period.
    EXPECT_EQ(HeardAfter(0, console::NoticeKind::kNewMessage), 2 * visitor + message);
    EXPECT_EQ(HeardAfter(0, console::NoticeKind::kNewMessage), 2 * visitor + 2 * message);

    // A chat request rings; not again within a second, nor for 10 seconds after a sign-in.
    uintmax_t heard = 2 * visitor + 2 * message;
    EXPECT_EQ(HeardAfter(0, console::NoticeKind::kChatRequest), heard += call);
    EXPECT_EQ(HeardAfter(999, console::NoticeKind::kChatRequest), heard);
    rules.SignedIn();
    EXPECT_EQ(HeardAfter(9999, console::NoticeKind::kChatRequest), heard);
    EXPECT_EQ(HeardAfter(1, console::NoticeKind::kChatRequest), heard += call);
}

}  // namespace
