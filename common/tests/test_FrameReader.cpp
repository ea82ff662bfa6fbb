/*
 * Drives CFrameReader with byte streams cut at chosen or random points and checks which lines and
 * payloads come out. Bytes go in through Append, Process parses what has arrived, and TakeQueue
 * hands over the finished items; Process returns false once the stream breaks a limit. Feed runs
 * that cycle and Describe flattens the items to text, so most tests compare one string. The main
 * rule under test is that the way a stream is cut does not change its items.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/FrameReader.h"

namespace {

using Items = std::vector<CFrameReader::Item>;

// Feeds the stream in chunks of the given size and collects every item.
Items Feed(const std::string& stream, size_t chunk, bool* ok = nullptr,
           CFrameReader* reader = nullptr) {
    // A caller that needs its own limits or form passes a prepared reader; otherwise each call
    // starts with a fresh one, and no state carries over.
    CFrameReader own;
    CFrameReader& r = reader != nullptr ? *reader : own;
    Items all;
    bool good = true;
    // Stops at the first failed Process, so the result holds only items queued up to then, and the
    // rest of the stream is not appended.
    for (size_t pos = 0; pos < stream.size() && good; pos += chunk) {
        // The last chunk may be shorter than the others, so it is cut to the bytes left.
        r.Append(stream.data() + pos, std::min(chunk, stream.size() - pos));
        good = r.Process();
        for (auto& item : r.TakeQueue()) {
            all.push_back(item);
        }
    }
    if (ok != nullptr) {
        *ok = good;
    }
    return all;
}

// Writes each item as "[line|payload]", so a plain command shows an empty right side, as in
// "[PNG|]".
std::string Describe(const Items& items) {
    std::string out;
    for (const auto& item : items) {
        out += "[" + item.line + "|" + item.payload + "]";
    }
    return out;
}

TEST(FrameReader, EverySplitOfTheStreamGivesTheSameItemsOnce) {
    // The declared 26 bytes are 20 for the header text, 4 for the two line ends and 2 for "hi".
    // The next MSG follows with no separator, so a count wrong by one would spoil every later
    // item.
    const std::string stream =
        "CHG 5 NLN\r\nPNG\r\nMSG 6 N 26 SVR\r\nContent-Type: text/x\r\n\r\nhi"
        "MSG 7 N 3 ALL\r\nabcQNG\r\n";
    const std::string expected =
        "[CHG 5 NLN|][PNG|][MSG 6 N 26 SVR|Content-Type: text/x\r\n\r\nhi][MSG 7 N 3 ALL|abc]"
        "[QNG|]";
    // Covers cuts between a carriage return and its line feed, inside a length and inside a
    // payload, up to the whole stream at once.
    for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        EXPECT_EQ(Describe(Feed(stream, chunk)), expected) << "chunk size " << chunk;
    }
}

TEST(FrameReader, TwoLinesAndHalfAFrameQueueTheLinesFirst) {
    CFrameReader reader;
    const std::string first = "USR 1 RSH GET\r\nCVR 2 x\r\nMSG 3 N 10 SVR\r\n12345";
    reader.Append(first.data(), first.size());
    ASSERT_TRUE(reader.Process());
    EXPECT_EQ(Describe(reader.TakeQueue()), "[USR 1 RSH GET|][CVR 2 x|]");
    EXPECT_TRUE(reader.HasPending());
    // Ten payload bytes were announced and five have arrived. The MSG line is held back until the
    // other five come, so that line and payload are queued as one item.
    EXPECT_EQ(reader.GetRemaining(), 5);
    reader.Append("67890", 5);
    ASSERT_TRUE(reader.Process());
    EXPECT_EQ(Describe(reader.TakeQueue()), "[MSG 3 N 10 SVR|1234567890]");
    EXPECT_FALSE(reader.HasPending());
}

struct Case {
    const char* name;
    std::string stream;
    std::string expected;
};

class FrameReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(FrameReaderCases, Items) {
    // Starts as false so that the final check passes only if Feed has really stored a result.
    bool ok = false;
    EXPECT_EQ(Describe(Feed(GetParam().stream, GetParam().stream.size(), &ok)),
              GetParam().expected);
    EXPECT_TRUE(ok);
}

// The expected text shows what is queued, so a dropped header leaves no trace. In
// PayloadMayHoldLineFeeds the four counted bytes are two line ends; they are taken raw, and "Z"
// begins the next line. The last argument supplies the test names, which gtest requires to be
// unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Lines, FrameReaderCases,
    ::testing::Values(Case{"EmptyLineSkipped", "A 1\r\n\r\nB 2\r\n", "[A 1|][B 2|]"},
                      Case{"LoneLineFeed", "\nA\r\n", "[A|]"},
                      // The byte before the line feed is dropped whatever it is.
                      Case{"NoCarriageReturn", "ABC\n", "[AB|]"},
                      Case{"ZeroLengthQueuesNothing", "MSG 1 N 0 SVR\r\nNEXT\r\n", "[NEXT|]"},
                      // Not a number: nothing is collected, the payload bytes read as lines.
                      Case{"LengthNotANumber", "MSG 1 N x SVR\r\nBODY\r\n", "[BODY|]"},
                      Case{"NegativeLength", "MSG 1 N -5 SVR\r\nBODY\r\n", "[BODY|]"},
                      Case{"FourTokensDropped", "MSG SERVER DN 4\r\nabcd\r\n", "[abcd|]"},
                      Case{"MsgPrefixIsAFrameWord", "MSGX 1 N 2 T\r\nab", "[MSGX 1 N 2 T|ab]"},
                      Case{"PayloadMayHoldLineFeeds", "MSG 1 N 4 ALL\r\n\r\n\r\nZ\r\n",
                           "[MSG 1 N 4 ALL|\r\n\r\n][Z|]"},
                      Case{"UnfinishedLineWaits", "PNG\r\nQN", "[PNG|]"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// What the server sends a console: relayed frames have four tokens, and an empty payload is a
// frame too; the rest is read as in the other direction.
TEST(FrameReader, TheConsolesFormTakesFourTokensAndEmptyFrames) {
    CFrameReader reader;
    reader.SetForm(CFrameReader::Form::kToConsole);
    bool ok = false;
    // Chunks of three bytes also cut the headers here. "MSG BOB DN" has too few tokens and "MSG
    // BOB DN x" has no numeric length; both are dropped without failing the stream, and PNG is
    // still read.
    EXPECT_EQ(Describe(Feed("MSG SERVER DN 4\r\nabcdMSG 1 N 0 SVR\r\nMSG BOB DN\r\n"
                            "MSG BOB DN x\r\nPNG\r\n",
                            3, &ok, &reader)),
              "[MSG SERVER DN 4|abcd][MSG 1 N 0 SVR|][PNG|]");
    EXPECT_TRUE(ok);
}

TEST(FrameReader, LineLimitClosesWithAndWithoutLineFeed) {
    CFrameReader reader;
    reader.SetLimits(16, 1024);
    // The limit counts the text without its line end: 16 characters plus CR LF pass, 17 do not.
    std::string exact = std::string(16, 'a') + "\r\n";
    bool ok = false;
    EXPECT_EQ(Feed(exact, exact.size(), &ok, &reader).size(), 1u);
    EXPECT_TRUE(ok);

    CFrameReader longLine;
    longLine.SetLimits(16, 1024);
    std::string tooLong = std::string(17, 'a') + "\r\n";
    Feed(tooLong, tooLong.size(), &ok, &longLine);
    EXPECT_FALSE(ok);

    // A peer that never sends the line feed is refused as soon as the line is too long.
    CFrameReader endless;
    endless.SetLimits(16, 1024);
    Feed(std::string(100, 'a'), 7, &ok, &endless);
    EXPECT_FALSE(ok);
    // No new bytes are added before this call, so the failure is remembered by the reader itself.
    EXPECT_FALSE(endless.Process()) << "a failed reader stays failed";
}

TEST(FrameReader, DefaultLimitsAre64KiBLinesAnd16MiBPayloads) {
    bool ok = false;
    std::string line = std::string(64 * 1024, 'a') + "\r\n";
    // Sixteen chunks of 4095 bytes make 65520, so the line end arrives with the last 18 bytes and
    // the limit has to hold across many Process calls.
    Feed(line, 4095, &ok);
    EXPECT_TRUE(ok);
    Feed(std::string(64 * 1024 + 1, 'a') + "\r\n", 4095, &ok);
    EXPECT_FALSE(ok);

    // 16777216 is 16 * 1024 * 1024. Only the header is sent, so the verdict rests on the announced
    // length alone.
    Feed("MSG 1 N 16777216 SVR\r\n", 100, &ok);
    EXPECT_TRUE(ok);
    Feed("MSG 1 N 16777217 SVR\r\n", 100, &ok);
    EXPECT_FALSE(ok);
}

TEST(FrameReader, OversizedOrOverflowingLengthClosesBeforeAnyPayload) {
    // The first length fits an int but exceeds the limit of 1000. The second does not fit 64 bits.
    // The third is 2^32 + 1, which would wrap to 1 in 32 bits and then pass.
    for (const char* length : {"2000000000", "99999999999999999999999", "4294967297"}) {
        CFrameReader reader;
        reader.SetLimits(1024, 1000);
        bool ok = true;
        Feed(std::string("MSG 1 N ") + length + " SVR\r\n", 64, &ok, &reader);
        EXPECT_FALSE(ok) << length;
    }
}

TEST(FrameReader, DefaultLimitsApplyToLaterReaders) {
    // The defaults are shared by the process and taken over when a reader is constructed. They are
    // put back at once so that other tests are unaffected, while limited keeps its 8 byte payload
    // limit and refuses a length of 9.
    CFrameReader::SetDefaultLimits(64, 8);
    CFrameReader limited;
    CFrameReader::SetDefaultLimits(CFrameReader::kDefaultMaxLine, CFrameReader::kDefaultMaxPayload);
    bool ok = true;
    Feed("MSG 1 N 9 SVR\r\n", 64, &ok, &limited);
    EXPECT_FALSE(ok);
}

TEST(FrameReader, RandomStreamsCutAtRandomPointsGiveBackWhatWasSent) {
    // A fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937 random(20261215);
    for (int round = 0; round < 200; ++round) {
        std::string stream;
        std::string expected;
        int items = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < items; ++i) {
            if (random() % 4 == 0) {
                stream += "\r\n";  // stray empty line
            }
            if (random() % 2 == 0) {
                std::string line =
                    "CMD" + std::to_string(random() % 1000) + " " + std::to_string(i);
                stream += line + "\r\n";
                expected += "[" + line + "|]";
            } else {
                // At least one byte, because a payload of length zero would queue nothing in this
                // form and the expected text would be wrong.
                std::string payload(1 + random() % 3000, '\0');
                for (char& c : payload) {
                    // Picks from 11 characters that include line ends and the letters of MSG, so
                    // payloads can look like commands and must still be passed through by count.
                    c = "\r\nMSG :Az9 "[random() % 11];
                }
                std::string line = "MSG " + std::to_string(i + 1) + " N " +
                                   std::to_string(payload.size()) + " ALL";
                stream += line + "\r\n" + payload;
                expected += "[" + line + "|" + payload + "]";
            }
        }
        CFrameReader reader;
        std::string got;
        for (size_t pos = 0; pos < stream.size();) {
            size_t chunk = std::min<size_t>(1 + random() % 700, stream.size() - pos);
            reader.Append(stream.data() + pos, chunk);
            pos += chunk;
            ASSERT_TRUE(reader.Process());
            got += Describe(reader.TakeQueue());
        }
        ASSERT_EQ(got, expected) << "round " << round;
        // Every stream ends on a complete item, so no frame may be left waiting.
        EXPECT_FALSE(reader.HasPending());
    }
}

}  // namespace
