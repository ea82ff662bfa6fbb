// The application's state and text helpers, the console's small helpers and small classes: agent
// identity and names, the other agents, text variables, base64 of UTF-16LE, text files as the
// console writes them, query lists, element texts, dates and the version table.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/MD5.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/MapNoCaseStrings.h"
#include "console/core/ModuleVersion.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/core/fakes/ConsoleUiFakes.h"
#include "console/core/fakes/RecordingFakes.h"
#include "tests/support/TempFolder.h"

namespace {

// Gives the given hour and minute on 1 June 2026 in the machine's own time zone: tm_year counts
// from 1900 and tm_mon from 0. Code that turns the value back into local time therefore reads the
// same hour wherever the tests run.
time_t LocalTime(int hour, int minute) {
    std::tm parts{};
    parts.tm_year = 126;
    parts.tm_mon = 5;
    parts.tm_mday = 1;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // A negative value leaves it to mktime to work out whether summer time applies. A fixed 0 or 1
    // could shift the hour in some zones and break the boundary cases.
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// Opened as binary so that carriage returns reach the comparison as they are on disk. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppState, EverySignInPathKeepsOneUpperCasedIdentity) {
    CQuillmereApp app;
    // Before a sign-in the own status counts as not signed in.
    EXPECT_EQ(app.GetOwnStatus(), EOnlineStatus::kNotSignedIn);
    for (const std::string typed : {"anna@demo", "ANNA@Demo"}) {
        // The password holds a blank, a percent sign, a plus and a two-byte UTF-8 letter. The
        // blank has to become %20 rather than a plus, and the letter is escaped byte by byte, as
        // %C3%A9.
        app.SetCredentials(typed, "a b%+\xc3\xa9");
        EXPECT_EQ(app.GetAgentId(), "ANNA@DEMO") << typed;
        EXPECT_EQ(app.GetLogin(), "ANNA@DEMO") << typed;
        EXPECT_EQ(app.GetSiteId(), "DEMO") << typed;
    }
    // The credentials line's form: nothing in it splits the line or is read as another byte.
    EXPECT_EQ(app.GetEscapedPassword(), "a%20b%25%2B%C3%A9");
    // Without an "@" there is no site part, so the site is empty and does not keep DEMO from the
    // sign-in before.
    app.SetCredentials("anna", "");
    EXPECT_EQ(app.GetSiteId(), "");
}

TEST(AppState, OtherAgentsAndTheirNames) {
    console::fakes::FakeMainFrame frame;
    CQuillmereApp app;
    app.SetMainFrame(&frame);
    app.SetCredentials("anna@demo", "pw");
    using S = EOnlineStatus;
    // A word counts only when it matches in full and in upper case. A longer word, an empty one or
    // a lower-case one falls back to kAvailable, so an unknown word shows an agent as available
    // rather than offline.
    const std::pair<std::string, EOnlineStatus> words[] = {
        {"NLN", S::kAvailable}, {"AWY", S::kAway},      {"BRB", S::kBeRightBack},
        {"BSY", S::kBusy},      {"OLN", S::kOffline},   {"AWYX", S::kAvailable},
        {"", S::kAvailable},    {"awy", S::kAvailable},
    };
    for (const auto& [word, status] : words) {
        EXPECT_EQ(CQuillmereApp::StatusFromWord(word), status) << word;
    }

    app.AddOnlineAgent("BOB@DEMO", "Bob", "BSY");
    app.AddOnlineAgent("BOB@DEMO", "Bob", "NLN");  // known: nothing changes
    app.AddOnlineAgent("CAROL@DEMO", "Carol", "AWY");
    EXPECT_EQ(app.GetOnlineAgents(), (std::vector<std::string>{"BOB@DEMO", "CAROL@DEMO"}));
    // Dave was never added, so this must not reach the pane: the calls expected below hold one
    // RemoveAgent, for Bob.
    app.RemoveOnlineAgent("DAVE@DEMO");
    app.RemoveOnlineAgent("BOB@DEMO");
    EXPECT_EQ(frame.agentsPane.Calls(),
              (std::vector<std::string>{"AddAgent(BOB@DEMO,Bob,4)", "AddAgent(CAROL@DEMO,Carol,2)",
                                        "RemoveAgent(BOB@DEMO)"}));
    EXPECT_EQ(GetOnlineAgentCount(app), 1);

    // Sign Out forgets who was online: the next sign-in's list shows Carol again.
    app.SetStatus(S::kAvailable);
    app.SignOut(false);
    EXPECT_TRUE(app.GetOnlineAgents().empty());
    // Drops the calls recorded so far, so that the next comparison sees just what the add after
    // the sign-out sends to the pane.
    frame.agentsPane.Clear();
    app.AddOnlineAgent("CAROL@DEMO", "Carol", "AWY");
    EXPECT_EQ(frame.agentsPane.Calls(), (std::vector<std::string>{"AddAgent(CAROL@DEMO,Carol,2)"}));

    // Names: the own one (its login's user before the server names it), known agents in any
    // case, unknown agents by their user, visitors by the visitor list.
    EXPECT_EQ(app.GetOwnDisplayName(), "ANNA");
    app.SetDisplayName("Anna \xc3\x85");
    // The key is written in mixed case here and asked for as CAROL@DEMO below, which shows that
    // the name map ignores case.
    app.GetAgentDisplayNames().SetAt("Carol@Demo", "Carol C.");
    auto visitor = std::make_unique<console::fakes::FakeVisitor>();
    visitor->chatId = u"~U1@DEMO";
    visitor->displayName = "Zoe";
    frame.visitorsPane.visitors.push_back(std::move(visitor));
    const std::pair<const char*, std::string> names[] = {
        {"anna@DEMO", "Anna \xc3\x85"},
        {"CAROL@DEMO", "Carol C."},
        {"DAVE@DEMO", "DAVE"},
        {"~U1@DEMO", "Zoe"},
        {"~U2@DEMO", ""},
        {nullptr, ""},
    };
    // A leading "~" sends the lookup to the visitor list, where a miss gives an empty name. An
    // agent id that misses falls back to the part before "@", so DAVE@DEMO gives DAVE. A null id
    // gives an empty name.
    for (const auto& [uid, name] : names) {
        EXPECT_EQ(app.GetDisplayNameForUid(uid), name) << (uid ? uid : "none");
    }
    // Visitor names are reached through the main frame, so Zoe's name is gone once it is detached.
    // The agent count is 0 too, although Carol was added again after the sign-out.
    app.SetMainFrame(nullptr);
    EXPECT_EQ(app.GetDisplayNameForUid("~U1@DEMO"), "");
    EXPECT_EQ(GetOnlineAgentCount(app), 0);
}

TEST(AppState, EachPresenceHasItsWordPictureAndLabel) {
    using S = EOnlineStatus;
    using P = console::PictureId;
    struct Row {
        S status;
        const char* word;
        P picture;
        const char* label;
        bool signedIn;
    };
    // kOffline and kNotSignedIn share word, picture and label, so the step to a word loses the
    // difference: OLN read back by StatusFromWord gives kOffline.
    for (const Row& row :
         {Row{S::kAvailable, "NLN", P::kStatusAvailable, "Available", true},
          Row{S::kAway, "AWY", P::kStatusAway, "Away", true},
          Row{S::kBeRightBack, "BRB", P::kStatusBeRightBack, "Be Right Back", true},
          Row{S::kBusy, "BSY", P::kStatusBusy, "Busy", true},
          Row{S::kOffline, "OLN", P::kStatusOffline, "Offline", false},
          Row{S::kNotSignedIn, "OLN", P::kStatusOffline, "Offline", false}}) {
        SCOPED_TRACE(row.label);
        EXPECT_STREQ(console::StatusWord(row.status), row.word);
        EXPECT_EQ(console::StatusPicture(row.status), row.picture);
        EXPECT_STREQ(console::StatusLabel(row.status), row.label);
        EXPECT_EQ(console::IsSignedIn(row.status), row.signedIn);
    }
}

TEST(AppState, TextVariablesAndTheTimeOfDay) {
    CQuillmereApp app;
    app.SetCredentials("anna@demo", "pw");
    // Each pair sits on either side of a change: morning runs from 5:00 to 11:59, afternoon from
    // 12:00 to 16:59, and evening covers the rest, past midnight up to 4:59.
    const std::pair<std::pair<int, int>, std::string> times[] = {
        {{4, 59}, "evening"},   {{5, 0}, "morning"},     {{11, 59}, "morning"},
        {{12, 0}, "afternoon"}, {{16, 59}, "afternoon"}, {{17, 0}, "evening"},
    };
    for (const auto& [time, word] : times) {
        // The init capture copies the hour and minute into the clock, so the clock does not depend
        // on the loop's reference.
        app.SetClock([time = time] { return LocalTime(time.first, time.second); });
        EXPECT_EQ(app.ExpandTextVariables("Good %TIME_OF_DAY%, %USER_NAME%/%DISPLAY_NAME%!"),
                  "Good " + word + ", ANNA/ANNA!")
            << time.first << ":" << time.second;
        // Here the two name variables are removed instead of filled in, while the blank before
        // them stays. That is why the expected text ends in a space.
        EXPECT_EQ(app.ExpandTimeOfDay("Good %TIME_OF_DAY% %USER_NAME%%DISPLAY_NAME%"),
                  "Good " + word + " ");
    }
    // An hour below 5 counts as evening, and that includes a negative one.
    EXPECT_STREQ(console::TimeOfDayWord(-1), "evening");
    app.SetDisplayName("Anna");
    // Once a display name is set, %USER_NAME% gives it in place of the login's user, and each
    // occurrence is replaced, not just the first.
    EXPECT_EQ(app.ExpandTextVariables("%USER_NAME% %USER_NAME%"), "Anna Anna");

    // A quick text goes into the active input, expanded.
    console::fakes::FakeMainFrame frame;
    app.SetMainFrame(&frame);
    console::tagQUICKTEXT item;
    item.ID = 7;
    item.Text = "Hello, I am %DISPLAY_NAME%.";
    frame.quickTextPane.items[7] = item;
    // The command id is 32300 plus the item's ID. An id with no item leaves the input alone, so
    // the calls expected below come from item 7: the text first, then the focus.
    app.OnQuickText(32300 + 8);  // no such item
    app.OnQuickText(32300 + 7);
    EXPECT_EQ(frame.input.Calls(),
              (std::vector<std::string>{"ReplaceSelection(Hello, I am Anna.)", "SetFocus()"}));
}

TEST(AppState, Base64OfUtf16LeBothWays) {
    const std::string text =
        "Zo\xc3\xab \xf0\x9f\x98\x80";  // a letter off ASCII and one off the BMP
    const std::string base64 = console::Base64EncodeText(text);
    // The units are 5A 00, 6F 00, EB 00 and 20 00, then the surrogate pair D83D DE00 as 3D D8 00
    // DE. Those 12 bytes make exactly 16 characters, so there is no padding.
    EXPECT_EQ(base64, "WgBvAOsAIAA92ADe");
    EXPECT_EQ(console::Base64DecodeToCString(base64), text);
    // Up to the first zero unit; nothing for nothing.
    EXPECT_EQ(console::Base64DecodeToCString("QQAAAEIA"), "A");
    EXPECT_EQ(console::Base64DecodeToCString(""), "");
    EXPECT_TRUE(console::IsAgentUid("ANNA@DEMO"));
    // An empty id counts as an agent's because it lacks the leading "~". A caller for whom empty
    // means nobody has to test for that first.
    EXPECT_TRUE(console::IsAgentUid(""));
    EXPECT_FALSE(console::IsAgentUid("~U1@DEMO"));
    EXPECT_EQ(console::TextBeforeAt("anna@demo@x"), "anna");
    EXPECT_EQ(console::TextBeforeAt("anna"), "anna");
}

TEST(AppState, TheConsolesUrlDecodeEntryDecodesAsTheCommonOne) {
    EXPECT_EQ(console::UrlDecode("a+b%2Fc"), "a b/c");
    // A "%" with one digit left ends the text there.
    EXPECT_EQ(console::UrlDecode("ab%4"), "ab");
    EXPECT_EQ(console::UrlDecode(nullptr), "");
}

TEST(SmallClasses, NamesWithoutCaseAndTheVersionTable) {
    CMapNoCaseStrings map;
    map["Bob@Demo"] = "Bob";
    map.SetAt("BOB@DEMO", "Bobby");
    std::string value;
    ASSERT_TRUE(map.Lookup("bob@demo", value));
    EXPECT_EQ(value, "Bobby");
    EXPECT_EQ(map.GetCount(), 1u);
    // One entry is left after both writes, and its key reads BOB@DEMO, not the spelling first
    // used.
    EXPECT_EQ(map.Entries().begin()->first, "BOB@DEMO");
    EXPECT_TRUE(map.RemoveKey("bOb@dEmO"));
    EXPECT_TRUE(map.IsEmpty());

    CModuleVersion own;
    // A null name asks for the running program's own version table. Value names are looked up
    // without regard to case, as "fileversion" here shows.
    ASSERT_TRUE(own.GetFileVersionInfo(nullptr));
    const std::string fileVersion = own.GetValue("fileversion");
    ASSERT_FALSE(fileVersion.empty());
    // "4, 0, 230, 0": four numbers, as the server's version gate reads them.
    EXPECT_EQ(std::count(fileVersion.begin(), fileVersion.end(), ','), 3) << fileVersion;
    EXPECT_EQ(own.GetValue("ProductName"), "Quillmere");
    EXPECT_NE(own.GetFileVersionMS(), 0u);
    EXPECT_EQ(console::GetProgramFileVersion(), "SVR" + fileVersion);
    CModuleVersion other;
    // After a failed load the object can still be asked: values come back empty and the code page
    // is 1252.
    EXPECT_FALSE(other.GetFileVersionInfo("qmupdate"));
    EXPECT_EQ(other.GetValue("FILEVERSION"), "");
    EXPECT_EQ(other.GetCodePage(), 1252);
}

TEST(ConsoleHelpers, TextFilesHaveCrLfOnDiskAndLfInMemory) {
    qmtest::TempFolder dir;
    const std::string path = dir.File("qt.dat");
    ASSERT_TRUE(console::WriteTextFile(path, "one\ntwo\r\nthree"));
    // Each LF gains a CR even where one already stands before it, so "two\r\n" is stored as
    // "two\r\r\n". Reading folds one CR with its LF, which brings back the text as it was given.
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\r\nthree");
    std::string text;
    ASSERT_TRUE(console::ReadTextFile(path, text));
    EXPECT_EQ(text, "one\ntwo\r\nthree");
    // Reading stops at a Ctrl-Z; a lone CR stays.
    std::ofstream(dir.File("z.dat"), std::ios::binary) << "a\rb\r\nc\x1a"
                                                          "d";
    // The temporary stream above is closed at the end of its statement, so the bytes are on disk
    // by now. The CR LF becomes LF, and both the Ctrl-Z and the "d" after it are left out.
    ASSERT_TRUE(console::ReadTextFile(dir.File("z.dat"), text));
    EXPECT_EQ(text, "a\rb\nc");
    EXPECT_FALSE(console::ReadTextFile(dir.File("missing"), text));

    // Digests are of the bytes on disk; a missing file is the digest of no bytes.
    std::string digest;
    console::Md5FileHex(path, digest);
    EXPECT_EQ(digest, qm::ToUpper(qm::Md5Hex("one\r\ntwo\r\r\nthree")));
    // The digest alone cannot tell a missing file from an empty one.
    console::Md5FileHex(dir.File("missing"), digest);
    EXPECT_EQ(digest, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(ConsoleHelpers, QueryListsTokensAndElementTexts) {
    CQueryList list("gid=demo&Url=http%3a%2f%2fa&gid=second&=novalue&x=1");
    // The name is found without regard to case, and the first of two equal names wins. Values stay
    // percent-encoded, as the url below shows, so decoding is left to the caller.
    EXPECT_EQ(list.GetValue("GID"), "demo");
    EXPECT_EQ(list.GetValue("url"), "http%3a%2f%2fa");
    EXPECT_EQ(list.GetValue("x"), "");  // parsing stopped at the pair without a name
    EXPECT_EQ(list.Pairs().size(), 3u);

    // The second argument is a set of separator characters, not one string. Runs of them count as
    // one, so no empty tokens appear.
    EXPECT_EQ(console::SplitTokens(",,a, b,,c,", ", "), (std::vector<std::string>{"a", "b", "c"}));
    // Leading blanks and tabs are cut from each line. An empty line is kept as an empty entry, but
    // the final line break does not start another one.
    EXPECT_EQ(console::SplitLines("  a\n\t b\n\n"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(console::TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(console::TrimSpaces("\r"), "");

    const std::string xml =
        "<r><Text a=\"1\"><![CDATA[<b>bold</b>]]></Text><Short><![CDATA[]]></Short><Open>rest";
    std::string out = "untouched";
    // The start tag matches in spite of its attribute, and the CDATA wrapper is taken off, so
    // markup inside it comes back as plain text.
    ASSERT_TRUE(console::GetXmlElementText(xml, "Text", 0, out));
    EXPECT_EQ(out, "<b>bold</b>");
    ASSERT_TRUE(console::GetXmlElementText(xml, "Short", 0, out));
    EXPECT_EQ(out, "<![CDATA[]]>");  // 12 characters: kept as it is
    // With no end tag, the text runs to the end of the input.
    ASSERT_TRUE(console::GetXmlElementText(xml, "Open", 0, out));
    EXPECT_EQ(out, "rest");
    // A section left open loses its last three characters, never part of one.
    ASSERT_TRUE(console::GetXmlElementText("<T><![CDATA[ab\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80",
                                           "T", 0, out));
    // The last three characters take 2, 3 and 4 bytes, so nine bytes go and "ab" is left. Cutting
    // three bytes instead would leave a broken UTF-8 sequence.
    EXPECT_EQ(out, "ab");
    ASSERT_TRUE(console::GetXmlElementText("<T><![CDATA[\xC3\xA9xy]]></T>", "T", 0, out));
    EXPECT_EQ(out, "\xC3\xA9xy");
    out = "untouched";
    // The search starts at offset 10, past the "<Text" at offset 3, and finds no other. On failure
    // the output keeps its old value.
    EXPECT_FALSE(console::GetXmlElementText(xml, "Text", 10, out));
    EXPECT_EQ(out, "untouched");
}

TEST(ConsoleHelpers, DatesAddressesAndTheExceptionBox) {
    std::string date;
    // The first number is in seconds and the second in minutes: 365 days after the epoch is 1
    // January 1971, and 1440 minutes less gives the day before.
    console::FormatCookieDate(86400 * 365, -24 * 60, date);
    EXPECT_EQ(date, "Thu, 31-Dec-1970 00:00:00 GMT");

    // Every address is a dotted IPv4 address; loopback only when there is no other.
    const std::string addresses = console::GetLocalIpAddress();
    ASSERT_FALSE(addresses.empty());
    const std::vector<std::string> list = console::SplitTokens(addresses, ",");
    bool loopback = false;
    for (const std::string& address : list) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
        loopback = loopback || address.rfind("127.", 0) == 0;
    }
    // If a loopback address turned up, it has to be the sole entry in the list.
    EXPECT_TRUE(!loopback || list.size() == 1) << addresses;

    // The code is shown as an unsigned 32-bit number in upper-case hex, so -2 reads 0xFFFFFFFE.
    // Small codes get no leading zeros: 255 reads 0xFF.
    EXPECT_EQ(console::QMExceptionText(CQMException("Cannot open", -2)),
              "Cannot open\n\nError Code: 0xFFFFFFFE");
    std::vector<console::msg::ShowMessageBox> shown;
    ReportQMException(new CQMException("Bad", 255),
                      [&](console::msg::ShowMessageBox box) { shown.push_back(std::move(box)); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Bad\n\nError Code: 0xFF");
}

TEST(AppState, SignUpOpensTheGatewaysPageWithTheVersionEncodedAndTheSite) {
    qmtest::TempFolder folder;
    CSettings settings(folder.File("settings.ini"), folder.File("key"));
    // The host is given in mixed case on purpose: the address below has it in lower case.
    settings.SetSwitchboard("GW.Example");
    console::fakes::FakeConsoleUi ui;
    CQuillmereApp app;
    app.SetConsoleUi(&ui);
    app.SetSettings(&settings);
    app.SetCredentials("anna@demo", "pw");
    app.OpenSignUpPage();
    const std::vector<std::string> calls = ui.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string prefix = "RunHtmlDialog(http://gw.example/quillmere/?t=rd&rq=esgnup&v=SVR";
    // Checked with ASSERT because the substr below relies on the call being at least as long as
    // the prefix; it throws when the start lies past the end.
    ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
    EXPECT_TRUE(calls[0].ends_with("&gid=DEMO,262)")) << calls[0];
    // The version's blanks and commas are percent-encoded in lower case.
    const std::string version = calls[0].substr(prefix.size());
    // A version such as "4, 0, 230, 0" has to appear as "4%2c%200%2c%20230%2c%200". The rest of
    // the call after it holds no blanks, so the search for a blank can run to the end.
    EXPECT_NE(version.find("%2c%20"), std::string::npos) << version;
    EXPECT_EQ(version.find(' '), std::string::npos) << version;
}

}  // namespace
