// The quick-text library without a window: the files' byte format and the reader's rules, the
// built-in set, saving and uploading the two sets, and add, edit and delete kept in step with
// the tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/MD5.h"
#include "console/chat/QuickTextFile.h"
#include "console/chat/ShortcutPaneFolders.h"
#include "console/chat/tests/QuickTextFakes.h"
#include "console/core/ConsoleHelpers.h"
#include "tests/support/TempFolder.h"

using chat::CShortcutPaneFolders;
using chat::QuickTextTable;
using console::tagQUICKTEXT;

namespace {

// "id parent share shortcut [title] [text]" per entry, one line each.
std::string Describe(const QuickTextTable& items) {
    // Gives a whole table as one string, so a single comparison covers every field. Share prints
    // as 0 or 1 and the shortcut in decimal: 0x0674 shows as 1652.
    std::string out;
    for (const auto& [id, item] : items) {
        out += std::to_string(id) + " " + std::to_string(item.ParentID) + " " +
               std::to_string(item.Share) + " " + std::to_string(item.Shortcut) + " [" +
               item.Title + "] [" + item.Text + "]\n";
    }
    return out;
}

// The table's key is separate from the id in the entry, so callers have to give the same number
// twice, as in {1, Entry(1, ...)}.
tagQUICKTEXT Entry(uint32_t id, uint32_t parent, std::string title, std::string text,
                   bool share = false, uint32_t shortcut = 0) {
    return tagQUICKTEXT{id, parent, std::move(title), std::move(text), share, shortcut};
}

// Has no header or root element around it, so cases built from it alone also prove that the reader
// takes a bare run of entries.
std::string Element(const std::string& inner) {
    return "<QUICKTEXT>" + inner + "</QUICKTEXT>";
}

// The last field is the reader's return value. It's separate from the entries because a broken
// file returns false and may still deliver those read before the fault.
struct FileCase {
    const char* name;
    std::string text;
    std::string entries;
    bool complete;
};

TEST(QuickTextFile, ReadsByTheReadersRules) {
    // For the cases that need a real document; they close the root element themselves.
    const std::string header = "<?xml version='1.0'?>\n<qt>";
    // Numbers are read from their leading digits: "12abc" gives 12, "x" gives 0, and 99999999999
    // is held at 4294967295, the largest 32-bit value. Of the shortcuts 65, 321 and 577, which are
    // 0x41, 0x141 and 0x241, only the last survives. Titles lose the blanks around them, while
    // texts keep theirs.
    const FileCase cases[] = {
        {"written file",
         chat::WriteQuickTexts({{1, Entry(1, 0, "Caf\xC3\xA9", "")},
                                {2, Entry(2, 1, "Two lines", "one\ntwo  ", true, 0x0674)}}),
         "1 0 0 0 [Caf\xC3\xA9] []\n2 1 1 1652 [Two lines] [one\ntwo  ]\n", true},
        {"fragment", Element("<ID>7</ID><PID>1</PID><TITLE><![CDATA[Hi]]></TITLE><TEXT>Hi </TEXT>"),
         "7 1 0 0 [Hi] [Hi ]\n", true},
        {"no id, empty id, blank title, lower-case name are dropped",
         Element("<PID>0</PID><TITLE>a</TITLE>") + Element("<ID></ID><TITLE>b</TITLE>") +
             Element("<ID>3</ID><TITLE>   </TITLE>") + Element("<id>4</id><TITLE>c</TITLE>") +
             Element("<ID>5</ID><TITLE>  kept  </TITLE>"),
         "5 0 0 0 [kept] []\n", true},
        {"a later id replaces an earlier one",
         Element("<ID>9</ID><TITLE>first</TITLE>") + Element("<ID>9</ID><TITLE>second</TITLE>"),
         "9 0 0 0 [second] []\n", true},
        {"SHARE only when exactly 1",
         Element("<ID>1</ID><TITLE>a</TITLE><SHARE>1</SHARE>") +
             Element("<ID>2</ID><TITLE>b</TITLE><SHARE>true</SHARE>") +
             Element("<ID>3</ID><TITLE>c</TITLE><SHARE> 1</SHARE>") +
             Element("<ID>4</ID><TITLE>d</TITLE><SHARE>01</SHARE>"),
         "1 0 1 0 [a] []\n2 0 0 0 [b] []\n3 0 0 0 [c] []\n4 0 0 0 [d] []\n", true},
        {"leading digits",
         Element("<ID>12abc</ID><PID>x</PID><TITLE>t</TITLE><SHORTCUT>627 </SHORTCUT>") +
             Element("<ID>99999999999</ID><TITLE>big</TITLE>"),
         "12 0 0 627 [t] []\n4294967295 0 0 0 [big] []\n", true},
        {"a key that types is no hot key",
         Element("<ID>1</ID><TITLE>a</TITLE><SHORTCUT>13</SHORTCUT>") +
             Element("<ID>2</ID><TITLE>b</TITLE><SHORTCUT>65</SHORTCUT>") +
             Element("<ID>3</ID><TITLE>c</TITLE><SHORTCUT>321</SHORTCUT>") +
             Element("<ID>4</ID><TITLE>d</TITLE><SHORTCUT>577</SHORTCUT>"),
         "1 0 0 0 [a] []\n2 0 0 0 [b] []\n3 0 0 0 [c] []\n4 0 0 577 [d] []\n", true},
        {"]]> kept", chat::WriteQuickTexts({{4, Entry(4, 0, "a]]>b", "]]>x]]>]]>")}}),
         "4 0 0 0 [a]]>b] []]>x]]>]]>]\n", true},
        {"a fault keeps the entries before it",
         header + Element("<ID>1</ID><TITLE>a</TITLE>") + Element("<ID>2</ID><TITLE>b</TITLE") +
             "</qt>",
         "1 0 0 0 [a] []\n", false},
        {"a document type is refused",
         "<?xml version='1.0'?>\n<!DOCTYPE qt [<!ENTITY x \"boom\">]><qt>" +
             Element("<ID>1</ID><TITLE>&x;</TITLE>") + "</qt>",
         "", false},
    };
    for (const FileCase& c : cases) {
        // A new table for each case, so entries of an earlier one can't hide a missing entry.
        QuickTextTable items;
        EXPECT_EQ(chat::ParseQuickTexts(c.text, items), c.complete) << c.name;
        EXPECT_EQ(Describe(items), c.entries) << c.name;
    }
}

// Pins the output byte by byte, since the uploaded digest depends on it. An empty text still gets
// its element, the blank after "Hello" survives inside CDATA, and 0x0370 is written as 880.
TEST(QuickTextFile, WritesTheByteFormat) {
    const std::string content = chat::WriteQuickTexts(
        {{1, Entry(1, 0, "Cat", "")}, {140, Entry(140, 1, "Hi", "Hello ", true, 0x0370)}});
    EXPECT_EQ(content,
              "<?xml version='1.0'?>\n<qt>"
              "<QUICKTEXT><ID>1</ID><PID>0</PID><TITLE><![CDATA[Cat]]></TITLE><TEXT><![CDATA[]]>"
              "</TEXT><SHARE>0</SHARE><SHORTCUT>0</SHORTCUT></QUICKTEXT>\n"
              "<QUICKTEXT><ID>140</ID><PID>1</PID><TITLE><![CDATA[Hi]]></TITLE><TEXT><![CDATA["
              "Hello ]]></TEXT><SHARE>1</SHARE><SHORTCUT>880</SHORTCUT></QUICKTEXT>\n</qt>");
    // "]]>" would end a CDATA section, so it is split over two: the first ends after "a]]" and the
    // second begins with ">b". A reader joins them to "a]]>b" again.
    EXPECT_NE(chat::WriteQuickTexts({{7, Entry(7, 0, "x", "a]]>b")}}).find("a]]]]><![CDATA[>b"),
              std::string::npos);
}

TEST(QuickTextFile, TheBuiltInSetIsTheTwentySevenEntries) {
    QuickTextTable items;
    ASSERT_TRUE(chat::ParseQuickTexts(chat::GetDefaultQuickTexts(), items));
    // Must hold before the entries are picked out below, because items[n] would quietly create a
    // missing one.
    ASSERT_EQ(items.size(), 27u);
    int categories = 0;
    for (const auto& [id, item] : items) {
        EXPECT_FALSE(item.Share);
        EXPECT_EQ(item.Shortcut, 0u);
        // An entry without text is a category. With three of them, the other 24 of the 27 are
        // phrases.
        categories += item.Text.empty() ? 1 : 0;
    }
    EXPECT_EQ(categories, 3);
    // Samples with their trailing blanks, which are part of the phrases. Entry 15 lies under 17,
    // so a parent may have a higher id than its child and come later in the file.
    EXPECT_EQ(
        Describe({{2, items[2]}, {3, items[3]}, {15, items[15]}, {22, items[22]}, {25, items[25]}}),
        "2 1 0 0 [Welcome!] [Welcome!  ]\n3 1 0 0 [Hello] [Hello ]\n"
        "15 17 0 0 [Feel free in the future to chat with us.] [Feel free in the future "
        "to chat with us.  ]\n"
        "22 8 0 0 [About our chat service] [Our chat service is powered by our live chat "
        "software.  ]\n"
        "25 8 0 0 [Please hold while your call is transferred.] [Please hold while your "
        "call is transferred.  ]\n");
}

// Every test gets a new folder, host and tree, so nothing is loaded until the test calls
// LoadQuickTexts, and files written before that call are what the pane starts from.
class QuickTextLibrary : public ::testing::Test {
protected:
    // Writes with the product's own writer, so the tests needn't spell out the format. A failed
    // assertion here only leaves this helper; the test itself goes on.
    void Write(const std::string& name, const QuickTextTable& items) {
        ASSERT_TRUE(
            console::WriteTextFile(m_folder.File(name), chat::WriteQuickTexts(items).c_str()));
    }
    std::string OnDisk(const std::string& name) {
        return qmtest::ReadFileText(m_folder.File(name));
    }
    // The data types of the messages sent.
    std::vector<std::string> Uploads() {
        // In the order of sending. "3" is the shared set, kept in qts.dat, and "4" the personal
        // one, kept in qt.dat.
        std::vector<std::string> out;
        for (CProtocolMessage& m : host.sent) {
            out.push_back(m.GetHeader("DataType"));
        }
        return out;
    }

    qmtest::TempFolder m_folder;
    chattest::FakeQuickTextHost host;
    chattest::FakeQuickTextTree tree;
    // Has to stay the last member: it is built from the three above, and members are constructed
    // in the order they are declared.
    CShortcutPaneFolders pane{host, tree, m_folder.Path()};
};

TEST_F(QuickTextLibrary, AFirstStartHasTheBuiltInSetAndTheTreeShowsItsCategories) {
    pane.LoadQuickTexts();
    ASSERT_EQ(pane.GetQuickTexts().size(), 27u);
    // Loading fills only the table; the tree is empty until it is built from that table in a
    // second step.
    pane.RebuildTree();
    ASSERT_EQ(tree.nodes.size(), 27u);
    int topLevel = 0;
    for (const auto& node : tree.nodes) {
        // Parent 0 means the top level. The three entries there are the categories, which start
        // closed.
        if (node.parent == 0) {
            ++topLevel;
            EXPECT_EQ(node.image, chat::kQuickTextCategoryImage) << node.caption;
            EXPECT_FALSE(node.expanded);
        } else {
            EXPECT_EQ(node.image, chat::kQuickTextPhraseImage) << node.caption;
        }
    }
    EXPECT_EQ(topLevel, 3);
    EXPECT_EQ(tree.Path(pane.TreeItemOf(7)), "Introductions/Hello my name is Anna.");
    // Personal and shared entries draw their ids from separate ranges. The built-in set occupies 1
    // to 27, so the next personal id is 28, while the first shared one is 140.
    EXPECT_EQ(pane.NextFreeId(false), 28u);
    EXPECT_EQ(pane.NextFreeId(true), 140u);
}

TEST_F(QuickTextLibrary, TheBuiltInSetNeverReplacesAnEntryOfTheFiles) {
    // A personal file: no built-in entries at all, even with its ids taken from 1 to 27.
    Write("qt.dat", {{3, Entry(3, 0, "Mine", "my hello")}, {20, Entry(20, 0, "Twenty", "t")}});
    // Two personal entries are enough to keep the whole built-in set out, including the 25 ids
    // they leave free.
    pane.LoadQuickTexts();
    EXPECT_EQ(Describe(pane.GetQuickTexts()), "3 0 0 0 [Mine] [my hello]\n20 0 0 0 [Twenty] [t]\n");
    // No personal file but a shared one: the built-in set fills only the ids still free.
    std::filesystem::remove(m_folder.File("qt.dat"));
    Write("qts.dat", {{5, Entry(5, 0, "Shared", "ours", true)}});
    pane.LoadQuickTexts();
    // 26 built-in entries plus the shared one, which holds id 5 and keeps its own text.
    EXPECT_EQ(pane.GetQuickTexts().size(), 27u);
    EXPECT_EQ(pane.GetQuickTexts().at(5).Text, "ours");
    EXPECT_TRUE(pane.GetQuickTexts().at(5).Share);
}

TEST_F(QuickTextLibrary, SavingWritesEachChangedSetAndUploadsItWithTheDigestOfItsFile) {
    Write("qt.dat", {{1, Entry(1, 0, "Cat", "")}, {20, Entry(20, 1, "Mine", "m")}});
    pane.LoadQuickTexts();
    pane.RebuildTree();
    // A shared phrase in a personal category: the category goes to both files.
    pane.AddItem(20, "Caf\xC3\xA9", "Un caf\xC3\xA9 ]]> ?  ", true, 0x0341);
    ASSERT_EQ(Uploads(), (std::vector<std::string>{"3"}));
    CProtocolMessage& put = host.sent[0];
    EXPECT_EQ(put.GetTarget(), "SVR");
    EXPECT_EQ(put.GetHeader("Content-Type"), "application/x-putdata");
    EXPECT_EQ(put.GetHeader("Notify"), "1");
    EXPECT_EQ(put.GetHeader("SubType"), "");
    // Category 1 travels with the shared set although it isn't shared itself; without it the
    // parent id of entry 140 would point to nothing for whoever reads this set alone.
    EXPECT_EQ(put.GetBody(),
              chat::WriteQuickTexts(
                  {{1, Entry(1, 0, "Cat", "")},
                   {140, Entry(140, 1, "Caf\xC3\xA9", "Un caf\xC3\xA9 ]]> ?  ", true, 0x0341)}}));
    // The body and the file's bytes are related through TextFileBytes, and the digest below is
    // that of the file, not of the body as sent.
    EXPECT_EQ(OnDisk("qts.dat"), console::TextFileBytes(put.GetBody()));
    std::string digest;
    console::Md5FileHex(m_folder.File("qts.dat"), digest);
    EXPECT_EQ(put.GetHeader("Digest"), digest);
    EXPECT_EQ(digest, qm::Md5Hex(OnDisk("qts.dat")));
    EXPECT_EQ(host.menuRebuilds, 1);
    // An edit of the personal phrase sends the personal set alone, under the agent's id.
    pane.EditItem(20, "Mine", "changed", false, 0);
    ASSERT_EQ(Uploads(), (std::vector<std::string>{"3", "4"}));
    CProtocolMessage& own = host.sent[1];
    // The personal set names its owner here and carries no Notify; the shared set does the
    // reverse.
    EXPECT_EQ(own.GetHeader("SubType"), "ANNA@DEMO");
    EXPECT_EQ(own.GetHeader("Notify"), "");
    std::string ownDigest;
    console::Md5FileHex(m_folder.File("qt.dat"), ownDigest);
    EXPECT_EQ(own.GetHeader("Digest"), ownDigest);
    // Read back, both files give one category and the two phrases.
    CShortcutPaneFolders again(host, tree, m_folder.Path());
    again.LoadQuickTexts();
    EXPECT_EQ(Describe(again.GetQuickTexts()), Describe(pane.GetQuickTexts()));
}

TEST_F(QuickTextLibrary, AFileThatCannotBeWrittenIsShownAndItsUploadMatchesItsBody) {
    pane.LoadQuickTexts();
    pane.RebuildTree();
    // A directory with the name of the file makes the write fail without depending on access
    // rights.
    std::filesystem::create_directory(m_folder.File("qts.dat"));
    pane.AddItem(0, "Shared", "s", true, 0);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("qts.dat"), std::string::npos);
    // The failed write holds up neither upload: the shared set still goes out first, then the
    // personal one, which on this first start had no file yet.
    ASSERT_EQ(Uploads(), (std::vector<std::string>{"3", "4"}));
    // There is no file to take a digest of, so it is worked out from the body itself.
    EXPECT_EQ(host.sent[0].GetHeader("Digest"), chat::QuickTextDigest(host.sent[0].GetBody()));
}

TEST_F(QuickTextLibrary, ANewEntrysParentFollowsTheSelection) {
    Write("qt.dat", {{1, Entry(1, 0, "Open", "")},
                     {2, Entry(2, 1, "In open", "x")},
                     {3, Entry(3, 0, "Closed", "")},
                     {4, Entry(4, 3, "In closed", "y")},
                     {5, Entry(5, 0, "Empty", "")}});
    pane.LoadQuickTexts();
    pane.RebuildTree();
    // Category 1 is the only open one; 3 stays closed, so the two can be told apart in the cases
    // below.
    tree.Expand(pane.TreeItemOf(1));
    struct {
        uint32_t selection;
        uint32_t parent;
    } const cases[] = {{0, 0}, {2, 1}, {1, 1}, {3, 0}, {5, 5}};
    for (const auto& c : cases) {
        // Asked for before the add, because it is the id the new entry will get.
        const uint32_t id = pane.NextFreeId(false);
        pane.AddItem(c.selection, "New", "n", false, 0);
        ASSERT_EQ(pane.GetQuickTexts().count(id), 1u) << c.selection;
        EXPECT_EQ(pane.GetQuickTexts().at(id).ParentID, c.parent) << c.selection;
        EXPECT_NE(pane.TreeItemOf(id), 0u);
    }
    // Tree items count from 1, with 0 for none, hence the minus one for the index. Category 5 has
    // been opened to show its first entry.
    EXPECT_TRUE(tree.nodes.at(pane.TreeItemOf(5) - 1).expanded);
    // Every add is saved, the one without a selection too.
    EXPECT_EQ(Uploads().size(), 5u);
    // A selection the table does not know adds nothing.
    pane.AddItem(77, "New", "n", false, 0);
    EXPECT_EQ(Uploads().size(), 5u);
}

TEST_F(QuickTextLibrary, AHotKeyMovesToTheEntryThatTakesIt) {
    Write("qt.dat", {{1, Entry(1, 0, "a", "a", false, 0x0270)}, {2, Entry(2, 0, "b", "b")}});
    pane.LoadQuickTexts();
    pane.RebuildTree();
    // The key belongs to entry 1 until now. A hot key can stand for only one entry, so giving it
    // to 2 has to clear it on 1.
    pane.EditItem(2, "b", "b", false, 0x0270);
    EXPECT_EQ(pane.GetQuickTexts().at(1).Shortcut, 0u);
    EXPECT_EQ(pane.GetQuickTexts().at(2).Shortcut, 0x0270u);
    // Adding takes a key away just as editing does.
    pane.AddItem(0, "c", "c", false, 0x0270);
    EXPECT_EQ(pane.GetQuickTexts().at(2).Shortcut, 0u);
    // The caption is the title as typed, variables unreplaced.
    pane.EditItem(1, "Hi %DISPLAY_NAME%", "a", false, 0);
    EXPECT_EQ(tree.Path(pane.TreeItemOf(1)), "Hi %DISPLAY_NAME%");
}

TEST_F(QuickTextLibrary, ChangesWhileSignedOutAreSavedAtTheNextSignIn) {
    Write("qt.dat", {{1, Entry(1, 0, "a", "a")}});
    pane.LoadQuickTexts();
    pane.RebuildTree();
    // Kept to show that a change made while signed out leaves the file alone as well, not only the
    // server.
    const std::string before = OnDisk("qt.dat");
    host.signedIn = false;
    pane.EditItem(1, "a", "edited offline", false, 0);
    pane.AddItem(0, "b", "added offline", false, 0);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(OnDisk("qt.dat"), before);
    // The menu follows the table at once, once per change, whether signed in or not.
    EXPECT_EQ(host.menuRebuilds, 2);
    host.signedIn = true;
    // Both waiting changes go out in one upload, and the shared set, which didn't change, isn't
    // sent.
    pane.OnSignedIn();
    ASSERT_EQ(Uploads(), (std::vector<std::string>{"4"}));
    EXPECT_NE(host.sent[0].GetBody().find("edited offline"), std::string::npos);
    EXPECT_NE(host.sent[0].GetBody().find("added offline"), std::string::npos);
    // Nothing waits any more.
    pane.OnSignedIn();
    EXPECT_EQ(Uploads().size(), 1u);
}

TEST_F(QuickTextLibrary, DeletingACategoryRemovesItsWholeSubtree) {
    Write("qt.dat", {{1, Entry(1, 0, "Top", "")},
                     {2, Entry(2, 1, "Mid", "")},
                     {3, Entry(3, 2, "Deep", "d")},
                     {4, Entry(4, 0, "Other", "o")}});
    pane.LoadQuickTexts();
    pane.RebuildTree();
    // Entry 3 hangs two levels below the deleted one, so removing only the direct children would
    // leave it behind without a parent.
    pane.DeleteItem(1);
    EXPECT_EQ(Describe(pane.GetQuickTexts()), "4 0 0 0 [Other] [o]\n");
    EXPECT_EQ(tree.Paths(), (std::vector<std::string>{"Other"}));
    // 0 is the answer for an entry without a tree item, so the pane must also have dropped its own
    // link to it.
    EXPECT_EQ(pane.TreeItemOf(3), 0u);
}

TEST_F(QuickTextLibrary, ACycleOfParentsEndsAtTheTopLevel) {
    // Entries 50 and 51 are each other's parent, 52 is its own, and the parent of 53 doesn't
    // exist. Following parents without a stop would never end for the first three.
    Write("qts.dat", {{50, Entry(50, 51, "A", "a", true)},
                      {51, Entry(51, 50, "B", "b", true)},
                      {52, Entry(52, 52, "Self", "s", true)},
                      {53, Entry(53, 99, "Orphan", "o", true)}});
    // One personal entry keeps the built-in set away, which would otherwise fill up the tree
    // compared below.
    Write("qt.dat", {{1, Entry(1, 0, "x", "x")}});
    pane.LoadQuickTexts();
    pane.RebuildTree();
    // Starting from A, the chain goes to B and back to A, so it is cut at B: B lands at the top
    // level with A under it. Self and Orphan go to the top level too.
    EXPECT_EQ(tree.Paths(), (std::vector<std::string>{"x", "B", "B/A", "Self", "Orphan"}));
    // Saving walks the same chains.
    pane.EditItem(52, "Self", "s2", true, 0);
    ASSERT_EQ(Uploads(), (std::vector<std::string>{"3"}));
    QuickTextTable back;
    ASSERT_TRUE(chat::ParseQuickTexts(host.sent[0].GetBody(), back));
    // The four shared entries, cycle included, without the personal "x". None is lost because its
    // chain of parents has no proper end.
    EXPECT_EQ(back.size(), 4u);
    // Deleting one of the cycle takes the other with it.
    pane.DeleteItem(50);
    EXPECT_EQ(pane.GetQuickTexts().count(51), 0u);
}

TEST_F(QuickTextLibrary, InsertingAPhrasePutsItsTextWithVariablesReplaced) {
    pane.LoadQuickTexts();
    // Works from the table alone; no tree has been built here.
    pane.InsertText(7);
    // An id the table doesn't hold inserts nothing, not even an empty string, so the host has
    // exactly one text. Its two blanks at the end are kept.
    pane.InsertText(500);
    EXPECT_EQ(host.inserted, (std::vector<std::string>{"Hello my name is Anna.  "}));
}

}  // namespace
