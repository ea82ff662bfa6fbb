// The sound player on the real GStreamer: what it plays reaches the sink (a file here, in place of
// the desktop's output), and a missing file or one that is no sound plays nothing and harms
// nothing after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/sound/SoundPlayer.h"
#include "tests/support/TempFolder.h"

namespace {

// A mono 16-bit WAV file of the samples; the bytes of its samples.
uintmax_t WriteWav(const std::string& path, uint32_t samples) {
    const uint32_t rate = 8000;
    const uint32_t data = samples * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    for (uint32_t i = 0; i < samples; ++i) {
        u16(static_cast<uint16_t>((i % 40) * 400));
    }
    return data;
}

uintmax_t Recorded(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

class SoundPlayer : public ::testing::Test {
protected:
    std::string Sink() const {
        return "filesink append=true location=" + folder.File("played.raw");
    }
    qmtest::TempFolder folder;
};

TEST_F(SoundPlayer, PlaysTheFileIntoTheSink) {
    const uintmax_t bytes = WriteWav(folder.File("beep.wav"), 4000);
    qm::CSoundPlayer player(Sink());
    player.Play(folder.File("beep.wav"));
    ASSERT_TRUE(player.WaitUntilQuiet(30000));
    EXPECT_EQ(Recorded(folder.File("played.raw")), bytes);
    player.Play(folder.File("beep.wav"));
    ASSERT_TRUE(player.WaitUntilQuiet(30000));
    EXPECT_EQ(Recorded(folder.File("played.raw")), 2 * bytes);
}

TEST_F(SoundPlayer, AMissingFileOrOneThatIsNoSoundPlaysNothing) {
    const uintmax_t bytes = WriteWav(folder.File("beep.wav"), 800);
    std::ofstream(folder.File("notes.wav")) << "not a sound at all\n";
    qm::CSoundPlayer player(Sink());
    for (const std::string& file :
         {folder.File("none.wav"), folder.File("notes.wav"), folder.Path(), std::string()}) {
        player.Play(file);
        ASSERT_TRUE(player.WaitUntilQuiet(30000)) << file;
        EXPECT_EQ(Recorded(folder.File("played.raw")), 0u) << file;
    }
    // The player still plays.
    player.Play(folder.File("beep.wav"));
    ASSERT_TRUE(player.WaitUntilQuiet(30000));
    EXPECT_EQ(Recorded(folder.File("played.raw")), bytes);
}

}  // namespace
