// The status texts of a download: byte counts as people read them, and the progress lines.
#include <gtest/gtest.h>

#include <vector>

#include "qmupdate/ByteSize.h"
#include "qmupdate/Download.h"

namespace {

// Pins the exact texts a download shows: the byte counts first, then the progress lines that a
// callback hands to its listener. Both tests compare whole strings, so a change to a unit, a digit
// or the wording shows up here.
TEST(ByteSize, ThreeSignificantDigitsCutOff) {
    // Digits are cut and never rounded: 1535 / 1024 is 1.499 and gives 1.49, and 1048575 stays at
    // 1023 KB instead of turning into 1.00 MB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {532, "532 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1535, "1.49 KB"},
        {1536, "1.50 KB"},
        {10239, "9.99 KB"},
        {10240, "10.0 KB"},
        {102400, "100 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.00 MB"},
        {21390950, "20.3 MB"},
        {uint64_t{1} << 30, "1.00 GB"},
        {uint64_t{5} << 40, "5.00 TB"},
        {UINT64_MAX, "15.9 EB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(qmupdate::FormatByteSize(bytes), text) << bytes;
    }
}

TEST(DownloadProgress, SaysWhatCameOfWhatIsComingAndNothingBeforeTheFirstByte) {
    std::vector<std::string> texts;
    qmupdate::CDownloadCallback callback([&](const std::string& text) { texts.push_back(text); });
    callback.OnProgress(0, 4096);
    callback.OnProgress(2048, 4096);
    callback.OnProgress(2050, 4096);  // the same text: not passed on again
    callback.OnProgress(4096, 4096);
    // 5000 / 1024 is 4.882, cut to 4.88.
    callback.OnProgress(5000, 0);  // no known total
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Downloaded 2.00 KB of 4.00 KB",
                                        "Downloaded 4.00 KB of 4.00 KB", "Downloaded 4.88 KB"}));
}

}  // namespace
