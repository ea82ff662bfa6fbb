#pragma once

// The main frame's spell checker: one instance for the whole console, set up once from the
// settings while the frame is created, and linked to whichever chat input the agent types in.
// Everything runs on the user-interface thread.

#include <functional>
#include <memory>
#include <string>

#include "console/core/MainFrameServices.h"
#include "platform/spell/SpellChecker.h"

class CSettings;

namespace console {

// A chat input the spell checker can be linked to. It tells the frame's checker when it goes
// away (InputDestroyed), before it unlinks itself from the library.
class ISpellCheckedInput : public IChatInput, public platform::spell::TextControl {};

}  // namespace console

class CFrameSpellChecker {
public:
    using Factory = std::function<std::unique_ptr<platform::spell::SpellChecker>()>;

    // create makes the instance when the set-up runs.
    CFrameSpellChecker(CSettings& settings, Factory create);
    ~CFrameSpellChecker();
    CFrameSpellChecker(const CFrameSpellChecker&) = delete;
    CFrameSpellChecker& operator=(const CFrameSpellChecker&) = delete;

    // Once, before the first input exists: the instance, the dictionaries "Dictionary" names (the
    // program folder's "SpellUS.lex" when it is empty) and those "CustomDictionary" names, each
    // list split at "|", then the options from the settings and the two fixed ones.
    void SetUpSpellChecker(const std::string& programFolder);
    bool IsSpellCheckingReady() const { return m_bReady; }
    platform::spell::SpellChecker* GetSpellChecker() { return m_checker.get(); }

    // Links the checker to the input the agent works in; nothing for null, before the set-up, or
    // for the input already linked.
    void LinkSpellChecker(console::ISpellCheckedInput* input);
    // The agents' group chat's input, the fallback of GetActiveInputWnd.
    void SetDefaultChatInput(console::ISpellCheckedInput* input) { m_pDefaultInput = input; }
    void InputDestroyed(console::ISpellCheckedInput* input);
    // The linked input, else the default one, else null.
    console::IChatInput* GetActiveInputWnd() const;

    // "Check Spelling...": the check of the linked input, when the frame has a chat input.
    void CheckSpelling();

private:
    CSettings& m_settings;
    Factory m_create;
    std::unique_ptr<platform::spell::SpellChecker> m_checker;
    bool m_bReady = false;
    console::ISpellCheckedInput* m_pLinked = nullptr;
    console::ISpellCheckedInput* m_pDefaultInput = nullptr;
};
