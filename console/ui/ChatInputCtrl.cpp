/*
 * A multi-line rich-text input that shows spelling mistakes as underlines in its GTK text buffer.
 * Taking the focus asks the frame's shared spell checker to link to this input, and
 * OnSpellCheckerLinked stores the checker to use. From then on each change of text, key release or
 * left click calls Recheck; the checker works from the text and caret it can read here and has its
 * findings drawn by MarkMisspellings. Text positions are counted in whole characters throughout.
 */
#include "console/ui/ChatInputCtrl.h"

#include <gtk/gtk.h>

#include "common/StringUtil.h"
#include "platform/spell/HunspellChecker.h"

namespace console::ui {

namespace {

constexpr char kMisspeltTag[] = "qm-misspelt";

// The marks are a tag of the GTK text buffer under the control: they never become part of the
// text's own style, and taking them off leaves the agent's formatting alone.
GtkTextBuffer* BufferOf(wxTextCtrl& control) {
    GtkWidget* widget = control.GetConnectWidget();
    return widget != nullptr && GTK_IS_TEXT_VIEW(widget)
               ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget))
               : nullptr;
}

GtkTextTag* MisspeltTag(GtkTextBuffer* buffer) {
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
    GtkTextTag* tag = gtk_text_tag_table_lookup(table, kMisspeltTag);
    // Each buffer has one such tag, made at the first use and found by its name afterwards. The
    // tag table owns it, so it is not freed here.
    if (tag == nullptr) {
        const GdkRGBA red = {0.86, 0.08, 0.08, 1.0};
        tag = gtk_text_buffer_create_tag(buffer, kMisspeltTag, "underline", PANGO_UNDERLINE_ERROR,
                                         "underline-rgba", &red, nullptr);
    }
    // Above the tags the control makes for its own styles (they may say "no underline").
    gtk_text_tag_set_priority(tag, gtk_text_tag_table_get_size(table) - 1);
    return tag;
}

wxString FromUtf32(const std::u32string& text) {
    return wxString::FromUTF8(qm::ToUtf8(text));
}

}  // namespace

CChatInputCtrl::CChatInputCtrl(wxWindow* parent, wxWindowID id,
                               std::weak_ptr<CFrameSpellChecker> spelling)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_RICH2),
      m_spelling(std::move(spelling)) {
    Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        Recheck();
        event.Skip();
    });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        // The weak pointer lets the frame's checker go before the input does; the focus then links
        // nothing.
        if (auto spelling = m_spelling.lock()) {
            spelling->LinkSpellChecker(this);
        }
        event.Skip();
    });
    // The word being typed gets its mark once the caret has left it.
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
        Recheck();
        event.Skip();
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        Recheck();
        event.Skip();
    });
}

CChatInputCtrl::~CChatInputCtrl() {
    // The checker side holds a pointer to this input, so both the frame's checker and the linked
    // one are told before it is gone.
    if (auto spelling = m_spelling.lock()) {
        spelling->InputDestroyed(this);
    }
    if (m_pChecker != nullptr) {
        m_pChecker->SetLinkedTextControl(nullptr);
    }
}

void CChatInputCtrl::Recheck() {
    if (m_pChecker != nullptr) {
        m_pChecker->Recheck(*this);
    }
}

std::vector<std::string> CChatInputCtrl::GetMarkedWords() {
    std::vector<std::string> words;
    GtkTextBuffer* buffer = BufferOf(*this);
    if (buffer == nullptr) {
        return words;
    }
    GtkTextTag* tag = MisspeltTag(buffer);
    GtkTextIter at;
    gtk_text_buffer_get_start_iter(buffer, &at);
    while (!gtk_text_iter_is_end(&at)) {
        // Moves to the next marked word unless already on one. In "teh cat wrogn" with both
        // mistakes marked, the first word runs from 0 to 3; from 3 the search moves on to 8, and
        // the second runs to 13, the end of the text. Marked words that touch come back as one.
        if (!gtk_text_iter_has_tag(&at, tag) && !gtk_text_iter_forward_to_tag_toggle(&at, tag)) {
            break;
        }
        GtkTextIter end = at;
        gtk_text_iter_forward_to_tag_toggle(&end, tag);
        // GTK returns a newly allocated UTF-8 string, which must be freed with g_free once copied.
        char* text = gtk_text_buffer_get_text(buffer, &at, &end, FALSE);
        words.emplace_back(text);
        g_free(text);
        at = end;
    }
    return words;
}

void CChatInputCtrl::ReplaceSelection(const std::u16string& text) {
    WriteText(wxString::FromUTF8(qm::ToUtf8(text)));
}

void CChatInputCtrl::SetFocus() {
    wxTextCtrl::SetFocus();
}

// UTF-32 makes one element one character, as GTK's offsets count them: an emoji is 1 here but
// would be 2 in UTF-16 and push every later mark off its word.
std::u32string CChatInputCtrl::GetSpellText() {
    return qm::Utf8ToUtf32(GetValue().utf8_string());
}

size_t CChatInputCtrl::GetSpellCaret() {
    return static_cast<size_t>(GetInsertionPoint());
}

void CChatInputCtrl::MarkMisspellings(const std::vector<platform::spell::WordSpan>& words) {
    GtkTextBuffer* buffer = BufferOf(*this);
    if (buffer == nullptr) {
        return;
    }
    GtkTextTag* tag = MisspeltTag(buffer);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // All old marks go first, so an empty list simply clears them. Tags do not change the text, so
    // no wxEVT_TEXT follows and marking does not set off another Recheck.
    gtk_text_buffer_remove_tag(buffer, tag, &start, &end);
    for (const platform::spell::WordSpan& span : words) {
        // GTK takes an offset beyond the text as its end, so a span that is too long is cut short.
        gtk_text_buffer_get_iter_at_offset(buffer, &start, static_cast<gint>(span.begin));
        gtk_text_buffer_get_iter_at_offset(buffer, &end, static_cast<gint>(span.End()));
        gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
    }
}

void CChatInputCtrl::SelectSpan(const platform::spell::WordSpan& span) {
    SetSelection(static_cast<long>(span.begin), static_cast<long>(span.End()));
    ShowPosition(static_cast<long>(span.begin));
}

void CChatInputCtrl::ReplaceSpan(const platform::spell::WordSpan& span,
                                 const std::u32string& text) {
    // Spans found before this call are out of date after it when the length differs: putting 5
    // characters in place of 3 moves all later words by 2.
    Replace(static_cast<long>(span.begin), static_cast<long>(span.End()), FromUtf32(text));
}

void CChatInputCtrl::OnSpellCheckerLinked(platform::spell::HunspellChecker* checker) {
    // Not owned. Null means no checker is linked, and Recheck then does nothing.
    m_pChecker = checker;
}

}  // namespace console::ui
