// The main frame's spell-checker set-up and linking against a recording checker: the order of the
// calls, the "|" lists, the options from the settings, the link made once, the active input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/core/FrameSpellChecker.h"
#include "console/core/Settings.h"
#include "tests/support/TempFolder.h"

using platform::spell::HunspellChecker;
using platform::spell::TextControl;
using platform::spell::WordSpan;
using testing::ElementsAre;

namespace {

// Writes each call as one line of text into a list owned by the test. The checker itself is handed
// over to the object under test, so the list is held by reference and can be read without reaching
// the checker.
class RecordingChecker : public platform::spell::SpellChecker {
public:
    explicit RecordingChecker(std::vector<std::string>& calls) : calls(calls) {}
    // Reports success for any path, so no dictionary file has to exist and the set-up goes on to
    // the next entry.
    bool OpenDictionary(const std::string& path) override {
        calls.push_back("dictionary " + path);
        return true;
    }
    bool OpenCustomDictionary(const std::string& path) override {
        calls.push_back("custom " + path);
        return true;
    }
    // Shared by the option setters below, so that an option reads "name 1" or "name 0" in the
    // list.
    void Option(const char* name, bool on) {
        calls.push_back(name + std::string(on ? " 1" : " 0"));
    }
    void SetCheckSpellingAsYouType(bool on) override { Option("as-you-type", on); }
    void SetAlwaysSuggest(bool on) override { Option("always-suggest", on); }
    void SetSuggestFromMainDictionariesOnly(bool on) override { Option("main-only", on); }
    void SetIgnoreWordsInUppercase(bool on) override { Option("uppercase", on); }
    void SetIgnoreWordsWithNumbers(bool on) override { Option("numbers", on); }
    void SetIgnoreInternetAndFileAddresses(bool on) override { Option("addresses", on); }
    void SetCapitalizeSentence(bool on) override { Option("capitalize", on); }
    void SetUnderlineCurrentlyTypedWord(bool on) override { Option("typed-word", on); }
    void SetLinkedTextControl(TextControl* control) override {
        calls.push_back(control == nullptr ? "link none" : "link " + Name(control));
    }
    int CheckTextControl(int owner) override {
        calls.push_back("check " + std::to_string(owner));
        return 0;
    }
    // Only declared here, because the cast in its body needs the complete Input class, which
    // follows.
    static std::string Name(TextControl* control);

    std::vector<std::string>& calls;
};

// An input that does nothing when called. Only its name matters: it lets the recorded link lines
// tell one input from another.
class Input : public console::ISpellCheckedInput {
public:
    explicit Input(std::string name) : name(std::move(name)) {}
    void ReplaceSelection(const std::u16string&) override {}
    void SetFocus() override {}
    std::u32string GetSpellText() override { return {}; }
    size_t GetSpellCaret() override { return 0; }
    void MarkMisspellings(const std::vector<WordSpan>&) override {}
    void SelectSpan(const WordSpan&) override {}
    void ReplaceSpan(const WordSpan&, const std::u32string&) override {}
    void OnSpellCheckerLinked(HunspellChecker*) override {}
    std::string name;
};

// The cast is unchecked. It holds because the controls linked in these tests are Input objects;
// linking another kind of control would make it undefined.
std::string RecordingChecker::Name(TextControl* control) {
    return static_cast<Input*>(control)->name;
}

// The order of the members matters. spelling uses settings, and its factory writes to calls and
// created, so these are declared before it and outlive it, together with the checker that refers
// to calls.
class FrameSpellChecker : public testing::Test {
protected:
    // Returns a copy of the list, including what was recorded before the set-up; a test that wants
    // only later calls clears the list itself.
    std::vector<std::string> SetUpCalls() {
        spelling.SetUpSpellChecker("/opt/quillmere/");
        return calls;
    }

    qmtest::TempFolder folder;
    CSettings settings{folder.File("registry.ini"), folder.File("secret.key")};
    std::vector<std::string> calls;
    int created = 0;
    // Counts and records each checker it makes. It runs during the set-up and not in the
    // constructor, which is why the list is still empty in a test that links before the set-up.
    CFrameSpellChecker spelling{settings, [this] {
                                    ++created;
                                    calls.push_back("create");
                                    return std::make_unique<RecordingChecker>(calls);
                                }};
};

}  // namespace

// With no dictionary setting, SpellUS.lex is appended directly to the folder, so the folder is
// passed with its final slash. No custom dictionary is opened by default. The dictionaries come
// before the options, and the checker counts as ready only after the set-up.
TEST_F(FrameSpellChecker, DefaultsOpenTheProgramFoldersDictionaryThenSetTheOptionsInOrder) {
    EXPECT_FALSE(spelling.IsSpellCheckingReady());
    EXPECT_THAT(SetUpCalls(),
                ElementsAre("create", "dictionary /opt/quillmere/SpellUS.lex", "as-you-type 1",
                            "always-suggest 1", "main-only 0", "uppercase 1", "numbers 1",
                            "addresses 1", "capitalize 0", "typed-word 0"));
    EXPECT_TRUE(spelling.IsSpellCheckingReady());
    // Once per run.
    spelling.SetUpSpellChecker("/opt/quillmere/");
    // The second call must not reach the factory, since a new checker would lose the dictionaries
    // and the link of the first.
    EXPECT_EQ(created, 1);
}

// The main list is opened before the custom one, each from left to right. The list decides how a
// file is opened, not its ending: "/b.dic" in the main list is still a main dictionary. A listed
// name is passed on unchanged, so "mine.dic" does not get the program folder in front.
TEST_F(FrameSpellChecker, ListsAreSplitAtBarsAndEmptyPiecesSkipped) {
    struct Case {
        const char* dictionary;
        const char* custom;
        std::vector<std::string> opened;
    } cases[] = {
        {"/a.lex|/b.dic", "", {"dictionary /a.lex", "dictionary /b.dic"}},
        {"/a.lex|", "", {"dictionary /a.lex"}},
        {"|/a.lex||/b.lex",
         "mine.dic",
         {"dictionary /a.lex", "dictionary /b.lex", "custom mine.dic"}},
        {"/a.lex", "/x.dic|/y.dic|", {"dictionary /a.lex", "custom /x.dic", "custom /y.dic"}},
    };
    for (const Case& c : cases) {
        calls.clear();
        settings.SetDictionary(c.dictionary);
        settings.SetCustomDictionary(c.custom);
        // The set-up works once per object, so each case needs a new one to read the settings just
        // written.
        CFrameSpellChecker fresh(settings,
                                 [this] { return std::make_unique<RecordingChecker>(calls); });
        fresh.SetUpSpellChecker("/opt/quillmere/");
        std::vector<std::string> opened;
        for (const std::string& call : calls) {
            if (call.starts_with("dictionary ") || call.starts_with("custom ")) {
                opened.push_back(call);
            }
        }
        EXPECT_EQ(opened, c.opened) << c.dictionary << " / " << c.custom;
    }
}

// Each of the six settings gets the opposite of its default, so an option that ignored its setting
// would show. The last two options stay 0, as with the defaults.
TEST_F(FrameSpellChecker, OptionsComeFromTheSettings) {
    settings.SetCheckAsType(0);
    settings.SetAlwaysSuggest(0);
    settings.SetSuggestFrmMain(1);
    settings.SetIgnoreUppercase(0);
    settings.SetIgnoreNumbers(0);
    settings.SetIgnoreInternet(0);
    EXPECT_THAT(SetUpCalls(),
                ElementsAre("create", "dictionary /opt/quillmere/SpellUS.lex", "as-you-type 0",
                            "always-suggest 0", "main-only 1", "uppercase 0", "numbers 0",
                            "addresses 0", "capitalize 0", "typed-word 0"));
}

// A link before the set-up is dropped and not remembered, so group is not active and has to be
// linked again afterwards. After that, null and a repeated link to the same input make no call.
// The change from group to chat releases the old control before it takes the new one.
TEST_F(FrameSpellChecker, LinksOnceAfterTheSetUpAndUnlinksFirst) {
    Input group("group"), chat("chat");
    spelling.LinkSpellChecker(&group);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(spelling.GetActiveInputWnd(), nullptr);
    SetUpCalls();
    calls.clear();
    spelling.LinkSpellChecker(nullptr);
    spelling.LinkSpellChecker(&group);
    spelling.LinkSpellChecker(&group);
    spelling.LinkSpellChecker(&chat);
    EXPECT_THAT(calls, ElementsAre("link none", "link group", "link none", "link chat"));
    EXPECT_EQ(spelling.GetActiveInputWnd(), &chat);
}

// The default input is active while nothing is linked, and a linked one takes its place.
// Destroying the linked input unlinks it at once, so the checker keeps no pointer to it, and the
// default becomes active again.
TEST_F(FrameSpellChecker, ActiveInputFallsBackToTheGroupChatAndForgetsDestroyedInputs) {
    SetUpCalls();
    Input group("group"), chat("chat");
    spelling.SetDefaultChatInput(&group);
    EXPECT_EQ(spelling.GetActiveInputWnd(), &group);
    spelling.LinkSpellChecker(&chat);
    EXPECT_EQ(spelling.GetActiveInputWnd(), &chat);
    calls.clear();
    spelling.InputDestroyed(&chat);
    EXPECT_THAT(calls, ElementsAre("link none"));
    EXPECT_EQ(spelling.GetActiveInputWnd(), &group);
    // A new input at the same place is linked again.
    spelling.LinkSpellChecker(&chat);
    EXPECT_EQ(calls.back(), "link chat");
    spelling.InputDestroyed(&chat);
    // Destroying the default input clears it too, which leaves no active input.
    spelling.InputDestroyed(&group);
    EXPECT_EQ(spelling.GetActiveInputWnd(), nullptr);
}

// Without an input the call does nothing, even though the checker is ready. A default input is
// enough, it need not be linked: the one recorded line shows that neither setting the default nor
// checking makes a link.
TEST_F(FrameSpellChecker, CheckSpellingRunsOnlyWithAChatInput) {
    SetUpCalls();
    calls.clear();
    spelling.CheckSpelling();
    EXPECT_TRUE(calls.empty());
    Input group("group");
    spelling.SetDefaultChatInput(&group);
    spelling.CheckSpelling();
    EXPECT_THAT(calls, ElementsAre("check 0"));
}
