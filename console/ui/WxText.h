#pragma once

// The console keeps its texts as UTF-8; the toolkit wants wxString.

#include <wx/string.h>

#include <string>

namespace console::ui {

inline wxString FromUtf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

}  // namespace console::ui
