#pragma once

// The console keeps its texts as UTF-8; the toolkit wants wxString.

#include <wx/string.h>

#include <string>

#include "console/core/TextHelpers.h"

namespace console::ui {

inline wxString FromUtf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

// Outside text (a visitor's, a colleague's) as a label: shown as it is, "&" included.
inline wxString LabelFromUtf8(const std::string& text) {
    return FromUtf8(EscapeMnemonics(text));
}

}  // namespace console::ui
