// The checker on the system's en_US dictionary and on small dictionaries of the tests' own: the
// dictionary names, the word lists, the options, the linked control and the check dialog's run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/spell/CheckSession.h"
#include "platform/spell/HunspellChecker.h"
#include "tests/support/TempFolder.h"

using namespace platform::spell;

namespace {

// A text control in memory.
class MemoryControl : public TextControl {
public:
    // The caret at the end, as after typing.
    explicit MemoryControl(const std::string& text)
        : text(Utf8ToUtf32(text)), caret(this->text.size()) {}
    // The tests declare the control after the checker, so it is destroyed first and the checker is
    // still there to be unlinked. Without this the checker would keep a pointer to a dead control.
    ~MemoryControl() override {
        if (linkedTo != nullptr) {
            linkedTo->SetLinkedTextControl(nullptr);
        }
    }
    std::u32string GetSpellText() override { return text; }
    size_t GetSpellCaret() override { return caret; }
    void MarkMisspellings(const std::vector<WordSpan>& words) override {
        // Each call replaces the marks of the one before. The words are kept as text rather than
        // positions, so the spans must fit the text as it is now.
        marks.clear();
        for (const WordSpan& span : words) {
            marks.push_back(Utf32ToUtf8(text.substr(span.begin, span.length)));
        }
    }
    void SelectSpan(const WordSpan& span) override { selected = span; }
    void ReplaceSpan(const WordSpan& span, const std::u32string& with) override {
        // The caret stays where it was. The tests' replacements have the length of the word they
        // replace, so it remains valid.
        text.replace(span.begin, span.length, with);
    }
    void OnSpellCheckerLinked(HunspellChecker* to) override { linkedTo = to; }

    std::u32string text;
    size_t caret = 0;
    std::vector<std::string> marks;
    WordSpan selected;
    HunspellChecker* linkedTo = nullptr;
};

using List = std::vector<std::string>;

void WriteFile(const std::string& path, const std::string& text) {
    // Binary mode keeps "\r\n" as given. The stream is a temporary that closes at the end of the
    // statement, so the file is complete before a checker opens it. The folder must exist already,
    // since a failed opening is not reported here.
    std::ofstream(path, std::ios::binary) << text;
}

// A dictionary that knows two words only.
void WriteTinyDictionary(const std::string& base) {
    WriteFile(base + ".aff", "SET UTF-8\n");
    // A Hunspell ".dic" starts with its word count, so the 2 is not an entry.
    WriteFile(base + ".dic", "2\nzork\nfrobnicate\n");
}

List Utf8(const std::vector<std::u32string>& words) {
    List out;
    for (const auto& word : words) {
        out.push_back(Utf32ToUtf8(word));
    }
    return out;
}

// Each test has its own temporary folder. Only "program" is made beforehand; "data" is left out,
// so that a checker has to create it when it first writes the user's list.
class HunspellCheckerTest : public testing::Test {
protected:
    HunspellChecker::Locations Where() const {
        // The system folder keeps its default, so the fallback to English uses the installed
        // dictionary.
        return {folder.Path() + "/program", folder.Path() + "/data/UserWords.dic"};
    }
    void SetUp() override {
        std::filesystem::create_directories(folder.Path() + "/program");
        // A failure here keeps the test's body from running, which shows the missing package
        // instead of a row of unclear failures.
        ASSERT_TRUE(std::filesystem::exists("/usr/share/hunspell/en_US.dic"))
            << "the hunspell-en-us package is missing";
    }
    qmtest::TempFolder folder;
};

}  // namespace

TEST_F(HunspellCheckerTest, ConsoleDictionaryNameMapsToThePairBesideItElseToSystemEnglish) {
    {
        HunspellChecker checker(Where());
        // No "SpellUS.aff" beside it: American English.
        ASSERT_TRUE(checker.OpenDictionary(folder.Path() + "/program/SpellUS.lex"));
        EXPECT_EQ(checker.GetOpenDictionaries(), (List{"/usr/share/hunspell/en_US.aff"}));
        EXPECT_TRUE(checker.IsCorrect(U"color"));
    }
    // The pair is written only now, so the same name that fell back to English above has to find
    // it.
    WriteTinyDictionary(folder.Path() + "/program/SpellUS");
    HunspellChecker checker(Where());
    // Relative: in the program folder.
    ASSERT_TRUE(checker.OpenDictionary("SpellUS.lex"));
    EXPECT_EQ(checker.GetOpenDictionaries(), (List{folder.Path() + "/program/SpellUS.aff"}));
    EXPECT_TRUE(checker.IsCorrect(U"zork"));
    // The pair stands in for the system's English and is not added to it: a word that only English
    // has is now wrong.
    EXPECT_FALSE(checker.IsCorrect(U"color"));
}

TEST_F(HunspellCheckerTest, HunspellNamesAreTakenAsTheyAreAndMissingOnesDoNotOpen) {
    HunspellChecker checker(Where());
    EXPECT_TRUE(checker.OpenDictionary("/usr/share/hunspell/en_US.dic"));
    EXPECT_FALSE(checker.OpenDictionary(folder.Path() + "/none.dic"));
    EXPECT_FALSE(checker.OpenDictionary(folder.Path() + "/none"));
    // The two failed openings leave no entry behind.
    EXPECT_EQ(checker.GetOpenDictionaries().size(), 1u);
}

TEST_F(HunspellCheckerTest, MisspeltWordsAndTheirSuggestionsComeFromEnglish) {
    HunspellChecker checker(Where());
    ASSERT_TRUE(checker.OpenDictionary("SpellUS.lex"));
    // The space at the end keeps the caret off the last word, which would otherwise count as being
    // typed.
    MemoryControl control("Thank you for waitng, the recieve button is here ");
    checker.SetLinkedTextControl(&control);
    EXPECT_EQ(control.linkedTo, &checker);
    // Linking alone marks the control; no Recheck is needed first.
    EXPECT_EQ(control.marks, (List{"waitng", "recieve"}));
    const List suggestions = Utf8(checker.Suggest(U"recieve"));
    ASSERT_FALSE(suggestions.empty());
    // Only the first suggestion is compared, since the others depend on the installed dictionary.
    EXPECT_EQ(suggestions.front(), "receive");
}

TEST_F(HunspellCheckerTest, WithoutAMainDictionaryNothingIsMarked) {
    HunspellChecker checker(Where());
    EXPECT_FALSE(checker.OpenDictionary(folder.Path() + "/missing.dic"));
    MemoryControl control("qwzx vbnm ");
    checker.SetLinkedTextControl(&control);
    EXPECT_EQ(control.marks, List{});
    // The search itself finds nothing, so the empty marks do not come from the caret or the
    // as-you-type option.
    EXPECT_TRUE(checker.FindMisspellings(control.text).empty());
}

TEST_F(HunspellCheckerTest, TheWordBeingTypedIsLeftAloneUntilTheCaretLeavesIt) {
    HunspellChecker checker(Where());
    checker.OpenDictionary("SpellUS.lex");
    MemoryControl control("helo wrld");
    control.caret = control.text.size();
    checker.SetLinkedTextControl(&control);
    // "wrld" covers 5 to 9 and the caret is at 9, so a caret just behind a word still counts as in
    // it.
    EXPECT_EQ(control.marks, (List{"helo"}));
    // The caret at 0 touches the start of "helo", which is now spared in its turn. Moving the
    // caret tells the checker nothing, hence the Recheck.
    control.caret = 0;
    checker.Recheck(control);
    EXPECT_EQ(control.marks, (List{"wrld"}));
    checker.SetUnderlineCurrentlyTypedWord(true);
    checker.Recheck(control);
    EXPECT_EQ(control.marks, (List{"helo", "wrld"}));
    // This option outweighs the underlining of the typed word, which is still on.
    checker.SetCheckSpellingAsYouType(false);
    checker.Recheck(control);
    EXPECT_EQ(control.marks, List{});
}

TEST_F(HunspellCheckerTest, IgnoreOptionsReachTheCheck) {
    HunspellChecker checker(Where());
    checker.OpenDictionary("SpellUS.lex");
    const std::u32string text = U"QWZX abc123 www.exmaple.com ";
    // Each of the three runs is covered by a different rule: uppercase, numbers and addresses.
    EXPECT_TRUE(checker.FindMisspellings(text).empty());
    checker.SetIgnoreWordsWithNumbers(false);
    checker.SetIgnoreWordsInUppercase(false);
    checker.SetIgnoreInternetAndFileAddresses(false);
    // With the rules off there are five words, as the address splits into "www", "exmaple" and
    // "com". Four are expected to be wrong, so one of the five is accepted.
    EXPECT_EQ(checker.FindMisspellings(text).size(), 4u);
}

TEST_F(HunspellCheckerTest, AddedWordsAreKeptInTheUserListAndReadByTheNextChecker) {
    {
        // This checker ends with the block, so the next one can know the word only from the file.
        HunspellChecker checker(Where());
        checker.OpenDictionary("SpellUS.lex");
        MemoryControl control("Welcome to Quillmerely ");
        checker.SetLinkedTextControl(&control);
        EXPECT_EQ(control.marks, (List{"Quillmerely"}));
        EXPECT_TRUE(checker.AddWord(U"Quillmerely"));
        // AddWord marks the linked control again by itself.
        EXPECT_EQ(control.marks, List{});
    }
    EXPECT_EQ(qmtest::ReadFileText(folder.Path() + "/data/UserWords.dic"), "Quillmerely\n");
    HunspellChecker next(Where());
    next.OpenDictionary("SpellUS.lex");
    // The user's list is read without any call to open it.
    EXPECT_TRUE(next.IsCorrect(U"Quillmerely"));
    // A near custom word is offered too, unless suggestions come from the main dictionaries only.
    EXPECT_THAT(Utf8(next.Suggest(U"Quillmerly")), testing::Contains("Quillmerely"));
    // The option takes effect on the next Suggest, with no dictionary opened again.
    next.SetSuggestFromMainDictionariesOnly(true);
    EXPECT_THAT(Utf8(next.Suggest(U"Quillmerly")), testing::Not(testing::Contains("Quillmerely")));
}

TEST_F(HunspellCheckerTest, CustomDictionariesAreReadAndTheFirstTakesAddedWords) {
    const std::string first = folder.Path() + "/data/first.dic";
    std::filesystem::create_directories(folder.Path() + "/data");
    // CRLF lines, and no line end at the end.
    WriteFile(first, "frobnitz\r\nQMX");
    WriteFile(folder.Path() + "/second.txt", "grommet\n");
    HunspellChecker checker(Where());
    checker.OpenDictionary("SpellUS.lex");
    // Relative: in the user's data folder.
    EXPECT_TRUE(checker.OpenCustomDictionary("first.dic"));
    EXPECT_TRUE(checker.OpenCustomDictionary(folder.Path() + "/second.txt"));
    EXPECT_TRUE(checker.IsCorrect(U"frobnitz"));
    EXPECT_TRUE(checker.IsCorrect(U"grommet"));
    // Case as Hunspell takes it: a word in lower case also in capitals.
    EXPECT_TRUE(checker.IsCorrect(U"Frobnitz"));
    EXPECT_TRUE(checker.IsCorrect(U"FROBNITZ"));
    // Capitals in the list are binding: "QMX" does not let "qmx" pass, while "frobnitz" passes in
    // any of the three forms above.
    EXPECT_FALSE(checker.IsCorrect(U"qmx"));
    EXPECT_TRUE(checker.AddWord(U"blorptastic"));
    // The old line ends stay as they were; the new word gets a line break before it and one after.
    EXPECT_EQ(qmtest::ReadFileText(first), "frobnitz\r\nQMX\nblorptastic\n");
    // The first custom dictionary took the word, so the user's own list was never created.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/data/UserWords.dic"));
    // A list that is not there yet still takes the added words when it comes first.
    HunspellChecker other(Where());
    // False because there is nothing to read, yet the path is still remembered as the place for
    // added words. AddWord then creates both the folder and the file.
    EXPECT_FALSE(other.OpenCustomDictionary(folder.Path() + "/new/words.dic"));
    EXPECT_TRUE(other.AddWord(U"blorp"));
    EXPECT_EQ(qmtest::ReadFileText(folder.Path() + "/new/words.dic"), "blorp\n");
}

TEST_F(HunspellCheckerTest, LinkingAnotherControlClearsTheFirstOne) {
    HunspellChecker checker(Where());
    checker.OpenDictionary("SpellUS.lex");
    MemoryControl first("wrng one");
    MemoryControl second("anothr one");
    checker.SetLinkedTextControl(&first);
    EXPECT_EQ(first.marks, (List{"wrng"}));
    checker.SetLinkedTextControl(&second);
    // The first control is cleared by an empty marking and told of a null checker, so it will not
    // unlink the second one when it is destroyed.
    EXPECT_EQ(first.marks, List{});
    EXPECT_EQ(first.linkedTo, nullptr);
    EXPECT_EQ(second.marks, (List{"anothr"}));
    checker.SetLinkedTextControl(nullptr);
    EXPECT_EQ(second.linkedTo, nullptr);
    // With no control linked there is nothing to check and the count is 0.
    EXPECT_EQ(checker.CheckTextControl(0), 0);
}

TEST_F(HunspellCheckerTest, CheckRunIgnoresChangesAndAdds) {
    HunspellChecker checker(Where());
    checker.OpenDictionary("SpellUS.lex");
    MemoryControl control("teh cat saw teh dgo and a zorp, helo helo zorp");
    // The run is given the control directly; it does not have to be linked to the checker.
    CheckSession run(checker, control);
    ASSERT_TRUE(run.Next());
    EXPECT_EQ(Utf32ToUtf8(run.CurrentWord()), "teh");
    EXPECT_EQ(control.selected, (WordSpan{0, 3}));
    EXPECT_FALSE(run.Suggestions().empty());
    // This covers later occurrences too, but they are replaced only as Next reaches them.
    run.ChangeAll(U"the");
    ASSERT_TRUE(run.Next());
    // The second "teh" was changed on the way.
    EXPECT_EQ(Utf32ToUtf8(run.CurrentWord()), "dgo");
    run.Change(U"dog");
    ASSERT_TRUE(run.Next());
    EXPECT_EQ(Utf32ToUtf8(run.CurrentWord()), "zorp");
    // The added word is accepted from here on, so the "zorp" at the end does not stop the run.
    run.Add();
    ASSERT_TRUE(run.Next());
    EXPECT_EQ(Utf32ToUtf8(run.CurrentWord()), "helo");
    // Ignore passes over this one occurrence only, which is why the next stop is "helo" again.
    run.Ignore();
    ASSERT_TRUE(run.Next());
    EXPECT_EQ(Utf32ToUtf8(run.CurrentWord()), "helo");
    run.IgnoreAll();
    EXPECT_FALSE(run.Next());
    EXPECT_EQ(Utf32ToUtf8(control.text), "the cat saw the dog and a zorp, helo helo zorp");
    // Two of "teh" and one "dgo" make 3; adding and ignoring do not count as changes.
    EXPECT_EQ(run.GetChangeCount(), 3);
    // IgnoreAll is kept in the checker, so it also covers the "helo" that was passed over once.
    EXPECT_TRUE(checker.FindMisspellings(control.text).empty());
}

TEST_F(HunspellCheckerTest, CheckTextControlRunsTheDialogOnTheLinkedControl) {
    HunspellChecker checker(Where());
    checker.OpenDictionary("SpellUS.lex");
    MemoryControl control("we recieve it ");
    int runs = 0;
    // This stands in for the dialog: it takes the first suggestion for each word until none is
    // left. front() needs a suggestion to exist, which holds for "recieve".
    checker.SetCheckDialog([&](HunspellChecker& with, TextControl& on) {
        ++runs;
        EXPECT_EQ(&with, &checker);
        CheckSession run(with, on);
        while (run.Next()) {
            run.Change(run.Suggestions().front());
        }
        return run.GetChangeCount();
    });
    // The dialog is set but no control is linked, so it must not run.
    EXPECT_EQ(checker.CheckTextControl(0), 0);
    EXPECT_EQ(runs, 0);
    checker.SetLinkedTextControl(&control);
    // The dialog's own count comes back unchanged.
    EXPECT_EQ(checker.CheckTextControl(0), 1);
    EXPECT_EQ(Utf32ToUtf8(control.text), "we receive it ");
    EXPECT_EQ(control.marks, List{});
    // After a check nothing is being typed: the word at the caret is marked as well.
    control.text = U"a wrng";
    // The text was set directly, so the old caret at 14 would lie beyond its 6 characters, and the
    // checker learns of the change only through Recheck.
    control.caret = control.text.size();
    checker.Recheck(control);
    EXPECT_EQ(control.marks, List{});
    // A dialog that changes nothing shows that the marking afterwards comes from CheckTextControl
    // and not from a replacement.
    checker.SetCheckDialog([](HunspellChecker&, TextControl&) { return 0; });
    checker.CheckTextControl(0);
    EXPECT_EQ(control.marks, (List{"wrng"}));
}
