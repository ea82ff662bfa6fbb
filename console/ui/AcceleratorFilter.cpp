/*
 * Catches key presses ahead of the windows and turns those with a quick-text command into that
 * command. The constructor registers the filter and the destructor removes it. In between,
 * FilterEvent translates the key, collects the modifiers and asks the lookup; a hit is fired and
 * consumed, anything else travels on untouched.
 */
#include "console/ui/AcceleratorFilter.h"

#include <wx/event.h>

#include <utility>

#include "console/core/QuickTextMenu.h"

namespace console::ui {

namespace {

struct KeyPair {
    int wxKey;
    unsigned virtualKey;
};

// Holds the keys whose codes follow no range. Several toolkit keys may share one code, as Return
// and the keypad's Enter do with 0x0D, so the table cannot be read backwards without a choice.
constexpr KeyPair kKeys[] = {
    {WXK_BACK, 0x08},
    {WXK_TAB, 0x09},
    {WXK_RETURN, 0x0D},
    {WXK_NUMPAD_ENTER, 0x0D},
    {WXK_SHIFT, 0x10},
    {WXK_CONTROL, 0x11},
    {WXK_ALT, 0x12},
    {WXK_PAUSE, 0x13},
    {WXK_CAPITAL, 0x14},
    {WXK_ESCAPE, 0x1B},
    {WXK_SPACE, 0x20},
    {WXK_PAGEUP, 0x21},
    {WXK_PAGEDOWN, 0x22},
    {WXK_END, 0x23},
    {WXK_HOME, 0x24},
    {WXK_LEFT, 0x25},
    {WXK_UP, 0x26},
    {WXK_RIGHT, 0x27},
    {WXK_DOWN, 0x28},
    {WXK_SNAPSHOT, 0x2C},
    {WXK_INSERT, 0x2D},
    {WXK_DELETE, 0x2E},
    {WXK_HELP, 0x2F},
    {WXK_WINDOWS_LEFT, 0x5B},
    {WXK_WINDOWS_RIGHT, 0x5C},
    {WXK_WINDOWS_MENU, 0x5D},
    {WXK_NUMPAD_MULTIPLY, 0x6A},
    {WXK_MULTIPLY, 0x6A},
    {WXK_NUMPAD_ADD, 0x6B},
    {WXK_ADD, 0x6B},
    {WXK_NUMPAD_SEPARATOR, 0x6C},
    {WXK_NUMPAD_SUBTRACT, 0x6D},
    {WXK_SUBTRACT, 0x6D},
    {WXK_NUMPAD_DECIMAL, 0x6E},
    {WXK_DECIMAL, 0x6E},
    {WXK_NUMPAD_DIVIDE, 0x6F},
    {WXK_DIVIDE, 0x6F},
    {WXK_NUMLOCK, 0x90},
    {WXK_SCROLL, 0x91},
    {';', 0xBA},
    {'=', 0xBB},
    {',', 0xBC},
    {'-', 0xBD},
    {'.', 0xBE},
    {'/', 0xBF},
    {'`', 0xC0},
    {'[', 0xDB},
    {'\\', 0xDC},
    {']', 0xDD},
    {'\'', 0xDE},
};

}  // namespace

// Letters of either case give the capital's code, 'a' and 'A' both 0x41. Ranges are computed, and
// the table is searched last.
unsigned VirtualKeyFromWx(int keyCode) {
    if ((keyCode >= '0' && keyCode <= '9') || (keyCode >= 'A' && keyCode <= 'Z')) {
        return static_cast<unsigned>(keyCode);
    }
    if (keyCode >= 'a' && keyCode <= 'z') {
        return static_cast<unsigned>(keyCode - 'a' + 'A');
    }
    if (keyCode >= WXK_F1 && keyCode <= WXK_F24) {
        // F5 is four after F1, so it gives 0x74.
        return 0x70 + static_cast<unsigned>(keyCode - WXK_F1);
    }
    if (keyCode >= WXK_NUMPAD0 && keyCode <= WXK_NUMPAD9) {
        return 0x60 + static_cast<unsigned>(keyCode - WXK_NUMPAD0);
    }
    for (const KeyPair& pair : kKeys) {
        if (pair.wxKey == keyCode) {
            return pair.virtualKey;
        }
    }
    return 0;
}

CAcceleratorFilter::CAcceleratorFilter(
    std::function<std::optional<unsigned>(unsigned, unsigned)> lookup,
    std::function<bool()> suspended, std::function<void(unsigned)> fire)
    : m_lookup(std::move(lookup)), m_suspended(std::move(suspended)), m_fire(std::move(fire)) {
    wxEvtHandler::AddFilter(this);
}

CAcceleratorFilter::~CAcceleratorFilter() {
    wxEvtHandler::RemoveFilter(this);
}

int CAcceleratorFilter::FilterEvent(wxEvent& event) {
    // The top-level window's key hook comes first for every key press, in dialogs too.
    if (event.GetEventType() != wxEVT_CHAR_HOOK || m_suspended()) {
        return Event_Skip;
    }
    auto& key = static_cast<wxKeyEvent&>(event);
    const unsigned virtualKey = VirtualKeyFromWx(key.GetKeyCode());
    if (virtualKey == 0) {
        return Event_Skip;
    }
    unsigned modifiers = 0;
    if (key.ShiftDown()) {
        modifiers |= kHotKeyShift;
    }
    // On macOS ControlDown reports the Command key; the raw form means the Control key itself on
    // each platform.
    if (key.RawControlDown()) {
        modifiers |= kHotKeyControl;
    }
    if (key.AltDown()) {
        modifiers |= kHotKeyAlt;
    }
    // Ctrl+Shift+A, for example, asks for 0x41 with modifiers 3.
    const std::optional<unsigned> command = m_lookup(virtualKey, modifiers);
    if (!command) {
        return Event_Skip;
    }
    m_fire(*command);
    // Ends the event here, so the focused window does not also receive the key.
    return Event_Processed;
}

}  // namespace console::ui
