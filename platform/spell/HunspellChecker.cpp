/*
 * Decides whether words are spelt correctly, first by the word lists and then by the open Hunspell
 * dictionaries, and collects suggestions from both. Words are UTF-32 here and are converted to a
 * dictionary's encoding only around the calls into Hunspell. Opening a dictionary or changing a
 * word list ends in RecheckLinked, so the marks in the linked control follow the new state. The
 * control is not owned: it must stay alive while linked, since unlinking, which the destructor
 * does too, calls into it.
 */
#include "platform/spell/HunspellChecker.h"

#include <iconv.h>
#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace platform::spell {

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    // The comparison starts suffix.size() characters before the end of text, which the length
    // check above keeps inside the string.
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Absolute and empty paths pass unchanged; only a relative one is placed in the folder.
std::string InFolder(const std::string& folder, const std::string& path) {
    if (path.empty() || path.front() == '/' || folder.empty()) {
        return path;
    }
    return (std::filesystem::path(folder) / path).string();
}

// Text from one encoding to another; empty when it does not convert.
std::optional<std::string> Convert(const std::string& text, const std::string& from,
                                   const std::string& to) {
    iconv_t converter = iconv_open(to.c_str(), from.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string in = text;
    // Room for four bytes per input byte and a little more; if the output did not fit, iconv would
    // fail and the word would count as not convertible.
    std::string out(text.size() * 4 + 8, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) {
        return std::nullopt;
    }
    // iconv lowers outLeft by what it wrote. A two-byte UTF-8 "é" gets a buffer of 16, leaves 15
    // when turned into Latin-1, and so gives one byte.
    out.resize(out.size() - outLeft);
    return out;
}

// Counts the insertions, deletions and substitutions that turn a into b, keeping one row of the
// table. For "teh" and "the" the row starts as 0 1 2 3 and becomes 1 0 1 2, then 2 1 1 1, then 3 2
// 1 2, so the distance is 2: a swap of neighbours costs two.
size_t EditDistance(const std::u32string& a, const std::u32string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as it is the diagonal value for the next column.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// One word a line; false when the file cannot be read.
bool ReadWordList(const std::string& path, std::set<std::u32string>& words) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        // getline leaves the carriage return of a Windows line end, and with it the word would
        // never match.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            words.insert(Utf8ToUtf32(line));
        }
    }
    return true;
}

std::u32string Lower(std::u32string word) {
    std::transform(word.begin(), word.end(), word.begin(), ToLower);
    return word;
}

}  // namespace

// Pairs a Hunspell engine with the conversion its words need. Encode gives nothing for a word the
// dictionary's encoding cannot express; Decode gives an empty word on failure, which Suggest
// drops.
struct HunspellChecker::Dictionary {
    std::unique_ptr<Hunspell> engine;
    // The dictionary's own encoding; empty for UTF-8.
    std::string encoding;

    std::optional<std::string> Encode(const std::u32string& word) const {
        const std::string utf8 = Utf32ToUtf8(word);
        return encoding.empty() ? utf8 : Convert(utf8, "UTF-8", encoding);
    }
    std::u32string Decode(const std::string& word) const {
        if (encoding.empty()) {
            return Utf8ToUtf32(word);
        }
        return Utf8ToUtf32(Convert(word, encoding, "UTF-8").value_or(std::string()));
    }
};

HunspellChecker::HunspellChecker(Locations locations) : m_locations(std::move(locations)) {
    // The result is not used: without a readable list the checker starts with no words of the
    // user's.
    ReadWordList(m_locations.userWordList, m_customWords);
}

HunspellChecker::~HunspellChecker() {
    SetLinkedTextControl(nullptr);
}

std::optional<std::pair<std::string, std::string>> HunspellChecker::DictionaryFiles(
    const std::string& given) {
    const std::string path = InFolder(m_locations.programFolder, given);
    std::string base = path;
    const bool lex = EndsWithNoCase(path, ".lex");
    if (lex || EndsWithNoCase(path, ".aff") || EndsWithNoCase(path, ".dic")) {
        // All three endings are four characters long, so "english.lex", "english.aff" and
        // "english" lead to the same pair of files. Both files must exist.
        base = path.substr(0, path.size() - 4);
    }
    if (IsFile(base + ".aff") && IsFile(base + ".dic")) {
        return std::make_pair(base + ".aff", base + ".dic");
    }
    // The console's own dictionary name stands for the system's American English.
    const std::string system = m_locations.systemFolder + "/en_US";
    if (lex && IsFile(system + ".aff") && IsFile(system + ".dic")) {
        return std::make_pair(system + ".aff", system + ".dic");
    }
    return std::nullopt;
}

bool HunspellChecker::OpenDictionary(const std::string& path) {
    const auto files = DictionaryFiles(path);
    if (!files) {
        return false;
    }
    auto dictionary = std::make_unique<Dictionary>();
    dictionary->engine = std::make_unique<Hunspell>(files->first.c_str(), files->second.c_str());
    const std::string encoding = dictionary->engine->get_dict_encoding();
    if (!EndsWithNoCase(encoding, "UTF-8")) {
        dictionary->encoding = encoding;
    }
    m_dictionaries.push_back(std::move(dictionary));
    m_dictionaryNames.push_back(files->first);
    RecheckLinked();
    return true;
}

bool HunspellChecker::OpenCustomDictionary(const std::string& given) {
    const std::string folder =
        std::filesystem::path(m_locations.userWordList).parent_path().string();
    const std::string path = InFolder(folder, given);
    // Remembered even when the file cannot be read, so a list that does not exist yet can still be
    // the one AddWord creates.
    m_customFiles.push_back(path);
    const bool read = ReadWordList(path, m_customWords);
    RecheckLinked();
    return read;
}

std::string HunspellChecker::GetAddTarget() const {
    // The first custom list opened receives new words; later ones are only read.
    return m_customFiles.empty() ? m_locations.userWordList : m_customFiles.front();
}

void HunspellChecker::SetLinkedTextControl(TextControl* control) {
    if (control == m_pLinked) {
        return;
    }
    if (m_pLinked != nullptr) {
        TextControl* previous = m_pLinked;
        // Cleared before the old control is told, so anything it calls back finds no link to
        // itself.
        m_pLinked = nullptr;
        previous->MarkMisspellings({});
        previous->OnSpellCheckerLinked(nullptr);
    }
    m_pLinked = control;
    if (m_pLinked != nullptr) {
        // The control learns of its checker before it gets the first marks.
        m_pLinked->OnSpellCheckerLinked(this);
        Recheck(*m_pLinked);
    }
}

int HunspellChecker::CheckTextControl(int /*owner*/) {
    if (m_pLinked == nullptr || !m_checkDialog) {
        return 0;
    }
    const int changes = m_checkDialog(*this, *m_pLinked);
    // Nothing is being typed after the check: every word left misspelt is marked.
    if (m_pLinked != nullptr) {
        m_pLinked->MarkMisspellings(m_bCheckAsYouType ? FindMisspellings(m_pLinked->GetSpellText())
                                                      : std::vector<WordSpan>());
    }
    return changes;
}

bool HunspellChecker::InWordLists(const std::u32string& word) const {
    if (m_customWords.count(word) != 0 || m_ignoredWords.count(word) != 0) {
        return true;
    }
    // As Hunspell takes a word's case: one in lower case stands for its capitalised form too,
    // and any word for its form in capitals.
    const std::u32string lower = Lower(word);
    // With "quill" in the list, "Quill" passes, as the two differ in the first letter only;
    // "QUill" does not. Ignored words get no such leeway and match exactly.
    if (m_customWords.count(lower) != 0 && word.substr(1) == lower.substr(1)) {
        return true;
    }
    // A word without lower-case letters matches a listed word in any case, so "QUILL" passes for
    // "Quill" as well. The whole list is walked, because its entries are stored in their own case.
    if (std::none_of(word.begin(), word.end(), IsLower)) {
        for (const std::u32string& custom : m_customWords) {
            if (Lower(custom) == lower) {
                return true;
            }
        }
    }
    return false;
}

// One list or dictionary that knows the word is enough. A dictionary that cannot encode it is
// passed over and does not count against it.
bool HunspellChecker::IsCorrect(const std::u32string& word) {
    if (InWordLists(word)) {
        return true;
    }
    for (const auto& dictionary : m_dictionaries) {
        const auto encoded = dictionary->Encode(word);
        if (encoded && dictionary->engine->spell(*encoded)) {
            return true;
        }
    }
    return false;
}

std::vector<std::u32string> HunspellChecker::Suggest(const std::u32string& word) {
    std::vector<std::u32string> suggestions;
    // Keeps the first of equal suggestions, so those from the dictionaries, in the order they were
    // opened, stay ahead of the custom words.
    auto add = [&suggestions](std::u32string suggestion) {
        if (!suggestion.empty() &&
            std::find(suggestions.begin(), suggestions.end(), suggestion) == suggestions.end()) {
            suggestions.push_back(std::move(suggestion));
        }
    };
    for (const auto& dictionary : m_dictionaries) {
        const auto encoded = dictionary->Encode(word);
        if (!encoded) {
            continue;
        }
        for (const std::string& suggestion : dictionary->engine->suggest(*encoded)) {
            add(dictionary->Decode(suggestion));
        }
    }
    if (!m_bSuggestFromMainOnly) {
        const std::u32string lower = Lower(word);
        for (const std::u32string& custom : m_customWords) {
            // Compared without regard to case but offered as the list spells it. Up to two edits
            // count as close, so "teh" still finds "the".
            if (EditDistance(lower, Lower(custom)) <= 2) {
                add(custom);
            }
        }
    }
    return suggestions;
}

std::vector<WordSpan> HunspellChecker::FindMisspellings(const std::u32string& text) {
    if (!IsChecking()) {
        return {};
    }
    std::vector<WordSpan> misspelt;
    for (const WordSpan& span : Tokenize(text, m_rules)) {
        if (!IsCorrect(text.substr(span.begin, span.length))) {
            misspelt.push_back(span);
        }
    }
    return misspelt;
}

std::vector<WordSpan> HunspellChecker::MarksAsYouType(const std::u32string& text, size_t caret) {
    if (!m_bCheckAsYouType) {
        return {};
    }
    std::vector<WordSpan> marks = FindMisspellings(text);
    if (!m_bUnderlineTypedWord) {
        // Leaves out the word at the caret, both ends included: a span from 4 to 7 is unmarked for
        // carets 4 to 7, so a word is not marked while it is being typed.
        std::erase_if(marks, [caret](const WordSpan& span) {
            return span.begin <= caret && caret <= span.End();
        });
    }
    return marks;
}

void HunspellChecker::Recheck(TextControl& control) {
    control.MarkMisspellings(MarksAsYouType(control.GetSpellText(), control.GetSpellCaret()));
}

void HunspellChecker::RecheckLinked() {
    if (m_pLinked != nullptr) {
        Recheck(*m_pLinked);
    }
}

bool HunspellChecker::AddWord(const std::u32string& word) {
    if (word.empty()) {
        return false;
    }
    // A word already in the list counts as written, and the file is not touched, which keeps
    // duplicates out of it. A new word is accepted from here on even if writing it fails below.
    const bool known = !m_customWords.insert(word).second;
    bool written = known;
    if (!known) {
        const std::filesystem::path target = GetAddTarget();
        std::error_code error;
        if (target.has_parent_path()) {
            std::filesystem::create_directories(target.parent_path(), error);
        }
        // A list whose last line has no end gets one first.
        std::string separator;
        {
            std::ifstream in(target, std::ios::binary | std::ios::ate);
            // Opened at its end, so tellg gives the size; an empty or missing file has no last
            // character to look at and needs no separator.
            if (in && in.tellg() > 0) {
                in.seekg(-1, std::ios::end);
                separator = in.get() == '\n' ? "" : "\n";
            }
        }
        std::ofstream out(target, std::ios::binary | std::ios::app);
        out << separator << Utf32ToUtf8(word) << '\n';
        // Flushed before the stream is tested, or a write error could still sit unseen in the
        // buffer.
        out.flush();
        written = static_cast<bool>(out);
    }
    RecheckLinked();
    return written;
}

void HunspellChecker::IgnoreAll(const std::u32string& word) {
    // Kept in memory only; no list file is written.
    m_ignoredWords.insert(word);
    RecheckLinked();
}

}  // namespace platform::spell
