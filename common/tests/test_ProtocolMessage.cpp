/*
 * Checks the text form of CProtocolMessage against exact byte strings. Most tests build a message
 * with SetHeader and SetBody or fill it with Parse, then compare what Serialize or FormatFrame
 * writes. The headers act as a sorted map that GetHeader can also add to, so a test that reads a
 * header may change what is written afterwards. No sockets or shared state are involved, so the
 * tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/ProtocolMessage.h"

namespace {

// Names sort by byte value, not by the order of the calls and not without regard to case.
// "ChatKey" comes before "Content-Type" because h is less than o, and "chat" comes last because
// lower-case letters follow upper-case ones in ASCII.
TEST(ProtocolMessage, HeadersSerialiseInByteOrder) {
    CProtocolMessage message;
    message.SetHeader("Type", "1");
    message.SetHeader("Content-Type", "text/x-qm");
    message.SetHeader("ChatKey", "K");
    message.SetHeader("chat", "lower");
    message.SetBody("body");
    EXPECT_EQ(message.Serialize(),
              "ChatKey: K\r\nContent-Type: text/x-qm\r\nType: 1\r\nchat: lower\r\n\r\nbody");
}

TEST(ProtocolMessage, EmptyMessageIsOneEmptyLine) {
    EXPECT_EQ(CProtocolMessage().Serialize(), "\r\n");
}

TEST(ProtocolMessage, ParseReadsHeadersAndBody) {
    CProtocolMessage message;
    message.Parse("Content-Type: text/plain\r\nUID: a b\r\nUID: c\r\n\r\nline1\r\nline2");
    EXPECT_EQ(message.GetHeader("Content-Type"), "text/plain");
    EXPECT_EQ(message.GetHeader("UID"), "c") << "a later value replaces an earlier one";
    EXPECT_EQ(message.GetBody(), "line1\r\nline2");
}

// Both SetHeader overloads must drop CR and LF from names and values, since a line break left in
// either would start a new header when written.
TEST(ProtocolMessage, NoHeaderNameOrValueHoldsALineBreak) {
    struct Case {
        std::string name, value;
        std::string written;  // the header line as it is serialised
    };
    const Case cases[] = {
        // A visitor's display name must not add a header of its own.
        {"DisplayName", "Zoe\r\nAgents: FAKE@DEMO", "DisplayName: ZoeAgents: FAKE@DEMO\r\n"},
        {"A", "\r\nlead", "A: lead\r\n"},
        {"A", "trail\r\n", "A: trail\r\n"},
        {"A", "in\nside", "A: inside\r\n"},
        {"A", "lone\rcr", "A: lonecr\r\n"},
        {"A", "\r", "A: \r\n"},
        {"A", "\n\n\r\r", "A: \r\n"},
        {"Na\r\nme", "v", "Name: v\r\n"},
        {"\nName\r", "v", "Name: v\r\n"},
        {"Name\n", "x\r\ny", "Name: xy\r\n"},
    };
    for (const Case& c : cases) {
        CProtocolMessage fromString;
        fromString.SetHeader(c.name, c.value);
        fromString.SetBody("b");
        EXPECT_EQ(fromString.Serialize(), c.written + "\r\nb") << c.name << "|" << c.value;
        // The declared length is the header line plus 3 bytes: the CR LF of the empty line and the
        // one-byte body. For "A: \r\n" that is 5 + 3 = 8.
        EXPECT_EQ(fromString.FormatFrame(3), "MSG 3 N " + std::to_string(c.written.size() + 3) +
                                                 " ALL\r\n" + c.written + "\r\nb");
        CProtocolMessage fromText;
        fromText.SetHeader(c.name, c.value.c_str());
        EXPECT_EQ(fromText.Serialize(), c.written + "\r\n");
        // What reads back is what goes out, under the name as given or as written.
        const std::string value = c.written.substr(c.written.find(": ") + 2);
        // The text after ": " still ends in the line's CR LF, so two bytes are cut off. The raw
        // name is looked up on purpose, as it must lead to the cleaned entry.
        EXPECT_EQ(fromText.GetHeader(c.name), value.substr(0, value.size() - 2));
        // Counted after the lookup, because GetHeader enters a name it does not find and would
        // show up here as a second header.
        EXPECT_EQ(fromText.GetHeaders().size(), 1u);
    }
    // Reading a missing name enters it without its line breaks.
    CProtocolMessage read;
    EXPECT_EQ(read.GetHeader("X\r\nY: z"), "");
    EXPECT_EQ(read.Serialize(), "XY: z: \r\n\r\n");
}

TEST(ProtocolMessage, ParsedHeadersLoseLoneCarriageReturnsBeforeTheyAreWrittenAgain) {
    CProtocolMessage message;
    // The line "End: \r\r\n" first loses its CR LF, then the CR that remains, which leaves an
    // empty value. The line break that ends the body stays untouched.
    message.Parse("Con\rtent-Type: text/plain\r\nUID: a\rAgents: FAKE\r\nEnd: \r\r\n\r\nbody\r\n");
    EXPECT_EQ(message.Serialize(),
              "Content-Type: text/plain\r\nEnd: \r\nUID: aAgents: FAKE\r\n\r\nbody\r\n");
    EXPECT_EQ(message.GetHeader("UID"), "aAgents: FAKE");
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string serialised;  // after parsing into a message with body "old"
};

class ProtocolMessageParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ProtocolMessageParse, Result) {
    CProtocolMessage message;
    // The earlier body shows whether Parse reached the end of the headers: without an empty line
    // "old" stays, otherwise it is replaced, even by an empty body.
    message.SetBody("old");
    message.Parse(GetParam().text);
    EXPECT_EQ(message.Serialize(), GetParam().serialised);
}

// In "A: xyz\n" the last two bytes are "z\n", so "xy" remains. In "Ab c" the first blank is at
// index 2, and one character less gives the name "A". A last line without a line feed is not read
// as a header.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolMessageParse,
    ::testing::Values(
        // A header without the blank after its colon is lost.
        ParseCase{"NoBlankSkipped", "A:1\r\nB: 2\r\n\r\nx", "B: 2\r\n\r\nx"},
        ParseCase{"NoEmptyLineKeepsBody", "A: 1\r\n", "A: 1\r\n\r\nold"},
        ParseCase{"LineFeedOnlyEndsHeaders", "A: 1\r\n\nrest", "A: 1\r\n\r\nrest"},
        ParseCase{"EmptyBody", "A: 1\r\n\r\n", "A: 1\r\n\r\n"},
        ParseCase{"BodyOnly", "\r\nall body", "\r\nall body"},
        // The value loses the line's last two bytes, whatever they are.
        ParseCase{"ValueWithoutCarriageReturn", "A: xyz\n\r\n", "A: xy\r\n\r\n"},
        ParseCase{"EmptyValue", "A: \r\n\r\n", "A: \r\n\r\n"},
        // The name is what comes before the first blank less one character.
        ParseCase{"NameWithoutColon", "Ab c\r\n\r\n", "A: c\r\n\r\n"},
        ParseCase{"TrailingFragmentIgnored", "A: 1\r\nB: 2", "A: 1\r\n\r\nold"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ProtocolMessage, ParseOfNullDoesNothingAndZeroTerminatedStopsAtTheZero) {
    CProtocolMessage message;
    message.SetBody("old");
    // The cast selects the overload for zero-terminated text; the message must keep its body.
    message.Parse(static_cast<const char*>(nullptr));
    EXPECT_EQ(message.Serialize(), "\r\nold");
    const char text[] = "A: 1\r\n\r\nbo\0dy";
    message.Parse(text);
    EXPECT_EQ(message.GetBody(), "bo");
}

TEST(ProtocolMessage, GetHeaderOfAMissingNameEntersItEmpty) {
    CProtocolMessage message;
    message.SetHeader("Content-Type", "x");
    EXPECT_EQ(message.GetHeader("Chat-Page"), "");
    EXPECT_EQ(message.Serialize(), "Chat-Page: \r\nContent-Type: x\r\n\r\n");
}

TEST(ProtocolMessage, SetHeaderWithNullValueIsIgnored) {
    CProtocolMessage message;
    message.SetHeader("A", "1");
    // A null value neither clears the existing "A" nor enters "B".
    message.SetHeader("A", static_cast<const char*>(nullptr));
    message.SetHeader("B", static_cast<const char*>(nullptr));
    EXPECT_EQ(message.Serialize(), "A: 1\r\n\r\n");
}

TEST(ProtocolMessage, FrameCarriesIdFlagByteLengthAndTarget) {
    CProtocolMessage message;
    message.SetHeader("Content-Type", "text/plain");
    // The last letter takes two bytes in UTF-8, so this body counts as 3 bytes although it shows
    // two characters.
    message.SetBody("h\xc3\xa9");
    std::string payload = "Content-Type: text/plain\r\n\r\nh\xc3\xa9";
    EXPECT_EQ(message.FormatFrame(7),
              "MSG 7 N " + std::to_string(payload.size()) + " ALL\r\n" + payload);
    message.SetTarget("SVR");
    message.SetFlag("A");
    // 24 bytes of header, 4 bytes for two line breaks and 3 of body make 31. The prefix up to the
    // blank after it is 15 characters long.
    EXPECT_EQ(message.FormatFrame(32000).substr(0, 15), "MSG 32000 A 31 ");
}

TEST(ProtocolMessage, SerialiseThenParseRoundTrips) {
    CProtocolMessage original;
    original.SetHeader("Content-Type", "application/x-qm");
    original.SetHeader("Key", "value with blanks: and colons");
    // The body holds an empty line of its own. Only the first one in the text ends the headers, so
    // this one must survive the trip.
    original.SetBody("a\r\n\r\nb");
    CProtocolMessage copy;
    copy.Parse(original.Serialize());
    EXPECT_EQ(copy.GetHeaders(), original.GetHeaders());
    EXPECT_EQ(copy.GetBody(), original.GetBody());
}

}  // namespace
