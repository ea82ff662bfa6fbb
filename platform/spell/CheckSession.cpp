/*
 * Walks a cursor, m_position, through the control's text. Next finds a misspelling at or after it
 * and keeps the span in m_current; an answer then moves the cursor past that word. Give one answer
 * per Next, because m_current stays set afterwards while its span still describes the text before
 * a change.
 */
#include "platform/spell/CheckSession.h"

namespace platform::spell {

CheckSession::CheckSession(HunspellChecker& checker, TextControl& control)
    : m_checker(checker), m_control(control) {}

bool CheckSession::Next() {
    m_current.reset();
    m_word.clear();
    for (;;) {
        // Read afresh in each round, since a replacement below shifts the spans behind it.
        const std::u32string text = m_control.GetSpellText();
        std::optional<WordSpan> found;
        for (const WordSpan& span : m_checker.FindMisspellings(text)) {
            if (span.begin >= m_position) {
                found = span;
                break;
            }
        }
        if (!found) {
            return false;
        }
        const std::u32string word = text.substr(found->begin, found->length);
        const auto change = m_changeAll.find(word);
        if (change != m_changeAll.end()) {
            Replace(*found, change->second);
            continue;
        }
        m_current = found;
        m_word = word;
        m_control.SelectSpan(*found);
        return true;
    }
}

std::vector<std::u32string> CheckSession::Suggestions() {
    return m_current ? m_checker.Suggest(m_word) : std::vector<std::u32string>();
}

void CheckSession::Ignore() {
    if (m_current) {
        m_position = m_current->End();
    }
}

void CheckSession::IgnoreAll() {
    if (m_current) {
        m_checker.IgnoreAll(m_word);
        m_position = m_current->End();
    }
}

void CheckSession::Replace(const WordSpan& span, const std::u32string& replacement) {
    m_control.ReplaceSpan(span, replacement);
    // Continues after the new text, which is therefore not checked itself: a span at 4 replaced by
    // 5 characters goes on at 9.
    m_position = span.begin + replacement.size();
    ++m_nChanges;
}

void CheckSession::Change(const std::u32string& replacement) {
    if (m_current) {
        Replace(*m_current, replacement);
    }
}

void CheckSession::ChangeAll(const std::u32string& replacement) {
    if (m_current) {
        m_changeAll[m_word] = replacement;
        Replace(*m_current, replacement);
    }
}

bool CheckSession::Add() {
    if (!m_current) {
        return false;
    }
    // Moves on even when the word list cannot be written.
    m_position = m_current->End();
    return m_checker.AddWord(m_word);
}

}  // namespace platform::spell
