/*
 * Holds the option grid's rows and carries their values from the settings to the dialog and back.
 * The constructor reads the Yes/No values and most texts into members; the minutes and the group
 * address are read only when their initial text is asked for. Yes/No changes collect in a map
 * keyed by setting name and reach the settings only in Apply. Edited texts never pass through the
 * members: Apply fetches them from the grid by item id.
 */
#include "console/workspace/PropertyGridOptions.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "console/core/Settings.h"

namespace console::workspace {

namespace {

// Shared by the "Notify when active window" rows of the caller, message and visitor groups.
constexpr char kNotifyWhenActiveText[] =
    "Show the notifications even when the Quillmere window is the active topmost window.";

// The Yes/No values with their defaults, in the order the dialog reads them.
struct YesNoDefault {
    // Both the name in the settings and the key in m_yesNo, so it must match the value field of
    // the grid row that shows it.
    const char* name;
    int value;
};
// The order matters: the constructor walks this table and reads the texts when it meets certain
// names. Renaming or removing "AwayIdle", "FlashWnd", "WndToTopNewMsg" or "PlaySoundNewVisitor"
// would also drop the reads tied to it.
constexpr YesNoDefault kYesNoDefaults[] = {
    {"ShowOnTaskbar", 0},
    {"TimeStamps", 0},
    {"AwayIdle", 1},
    {"FlashIcon", 1},
    {"SkinTitleBar", 1},
    {"ShowNotifyWnd", 1},
    {"PlayNotifySound", 1},
    {"FlashWnd", 0},
    {"NotifyWhenActive", 1},
    {"WndToTop", 1},
    {"NotifyWhenActiveNewMsg", 0},
    {"FlashTrayIconNewMsg", 0},
    {"FlashWndNewMsg", 0},
    {"PopupWindowNewMsg", 1},
    {"PlaySoundNewMsg", 1},
    {"WndToTopNewMsg", 0},
    {"PlaySoundNewVisitor", 1},
    {"NotifyWhenActiveVisitor", 0},
    {"WndToTopVisitor", 0},
    {"FlashWndVisitor", 0},
    {"PopupWindowVisitor", 0},
    {"FlashTrayIconVisitor", 0},
    {"CheckAsType", 1},
    {"AlwaysSuggest", 1},
    {"IgnoreUppercase", 1},
    {"IgnoreNumbers", 1},
    {"IgnoreInternet", 1},
};

// The integers OK writes last, in its order.
constexpr const char* kWrittenLast[] = {
    "ShowNotifyWnd",
    "FlashIcon",
    "FlashWnd",
    "WndToTop",
    "NotifyWhenActive",
    "PlayNotifySound",
    "ShowOnTaskbar",
    "NotifyWhenActiveNewMsg",
    "FlashTrayIconNewMsg",
    "FlashWndNewMsg",
    "PopupWindowNewMsg",
    "PlaySoundNewMsg",
    "WndToTopNewMsg",
    "PlaySoundNewVisitor",
    "NotifyWhenActiveVisitor",
    "WndToTopVisitor",
    "FlashWndVisitor",
    "PopupWindowVisitor",
    "FlashTrayIconVisitor",
    "CheckAsType",
    "AlwaysSuggest",
    "IgnoreUppercase",
    "IgnoreNumbers",
    "IgnoreInternet",
};

// Kept in the same map as the integers, but missing from the defaults table because it has its own
// getter and setter in the settings.
constexpr char kStartWithWindows[] = "StartWithWindows";

}  // namespace

// A Yes/No row is tied to its value by name, a text row by its id. Depth gives the nesting, so a
// row's place matters: "Theme title bar" at depth 2 belongs to "Skin File" at depth 1 just above
// it, and moving it would hang it under another item.
const std::vector<OptionRow>& OptionsTable() {
    using K = OptionKind;
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference and to the row pointers.
    static const std::vector<OptionRow> table = {
        {K::kCategory, 0, "General Settings", nullptr, 0, nullptr},
        {K::kYesNo, 1, "Automatically start Quillmere", kStartWithWindows, 0,
         "Automatically start Quillmere when your computer is restarted."},
        {K::kYesNo, 1, "Automatically set to 'Away' when inactive", "AwayIdle", 0,
         "When your status is set to 'Away', new calls will be handled as if you are offline."},
        {K::kNumber, 2, "Number of minutes", "AwayIdleMin", kIdAwayIdleMin,
         "The number of minutes to consider the computer inactive."},
        {K::kYesNo, 1, "Display Timestamps", "TimeStamps", 0, nullptr},
        {K::kText, 2, "Format", "TimeFormat", kIdTimeFormat,
         "The format of the time stamp.  See the documentation for more information."},
        {K::kSkinFile, 1, "Skin File", "SkinFile", kIdSkinFile,
         "The location of the custom skin file"},
        {K::kYesNo, 2, "Theme title bar", "SkinTitleBar", 0,
         "Apply the theme to the main window title bar"},
        {K::kText, 1, "URL for 'All Online Agents' tab", "AgentGrpURL", kIdAgentGroupUrl,
         "The URL to display on the 'Agents Group Chat' window."},
        {K::kYesNo, 1, "Show Quillmere on the taskbar", "ShowOnTaskbar", 0, nullptr},

        {K::kCategory, 0, "Notification Settings", nullptr, 0, nullptr},
        {K::kGroup, 1, "New Caller", nullptr, 0, nullptr},
        {K::kYesNo, 2, "Flash tray", "FlashIcon", 0,
         "Flash the tray icon when a call is requested."},
        {K::kYesNo, 2, "Show alert window", "ShowNotifyWnd", 0,
         "Show the alert window when a call is requested."},
        {K::kYesNo, 2, "Flash window", "FlashWnd", 0,
         "Flash the Quillmere window when a call is requested."},
        {K::kYesNo, 2, "Bring window to top", "WndToTop", 0,
         "Bring the Quillmere window to the foreground when a new call is requested."},
        {K::kYesNo, 2, "Notify when active window", "NotifyWhenActive", 0, kNotifyWhenActiveText},
        {K::kYesNo, 2, "Play sound", "PlayNotifySound", 0,
         "Play a sound when a call is requested."},
        {K::kWaveFile, 2, "Sound file", "SoundFile", kIdSoundFile,
         "This file is played when a call is requested."},
        {K::kGroup, 1, "New Message", nullptr, 0, nullptr},
        {K::kYesNo, 2, "Flash tray", "FlashTrayIconNewMsg", 0,
         "Flash the tray icon when a new message arrives."},
        {K::kYesNo, 2, "Show alert window", "PopupWindowNewMsg", 0,
         "Show the alert window when a new message arrives."},
        {K::kYesNo, 2, "Flash window", "FlashWndNewMsg", 0,
         "Flash the Quillmere window when a new message arrives."},
        {K::kYesNo, 2, "Bring window to top", "WndToTopNewMsg", 0,
         "Bring the Quillmere window to the foreground when a new new message arrives."},
        {K::kYesNo, 2, "Notify when active window", "NotifyWhenActiveNewMsg", 0,
         kNotifyWhenActiveText},
        {K::kYesNo, 2, "Play sound", "PlaySoundNewMsg", 0,
         "Play a sound when a new message arrives."},
        {K::kWaveFile, 2, "Sound file", "SoundFileNewMsg", kIdSoundFileNewMsg,
         "This file is played when a new message arrives."},
        {K::kGroup, 1, "New Visitor", nullptr, 0, nullptr},
        {K::kYesNo, 2, "Flash tray", "FlashTrayIconVisitor", 0,
         "Flash the tray icon when a new visitor arrives."},
        {K::kYesNo, 2, "Show alert window", "PopupWindowVisitor", 0,
         "Show the alert window when a new visitor arrives."},
        {K::kYesNo, 2, "Flash window", "FlashWndVisitor", 0,
         "Flash the Quillmere window when a new visitor arrives."},
        {K::kYesNo, 2, "Bring window to top", "WndToTopVisitor", 0,
         "Bring the Quillmere window to the foreground when a new new visitor arrives."},
        {K::kYesNo, 2, "Notify when active window", "NotifyWhenActiveVisitor", 0,
         kNotifyWhenActiveText},
        {K::kYesNo, 2, "Play sound", "PlaySoundNewVisitor", 0,
         "Play a sound when a new visitor arrives."},
        {K::kWaveFile, 2, "Sound file", "SoundFileNewVisitor", kIdSoundFileNewVisitor,
         "This file is played when a new visitor arrives."},

        {K::kCategory, 0, "Spell Checker Settings", nullptr, 0, nullptr},
        {K::kYesNo, 1, "Check spelling as you type", "CheckAsType", 0,
         "Automatically check the spelling as you type.  Misspelled words will be underlined.  "},
        {K::kYesNo, 1, "Always suggest corrections", "AlwaysSuggest", 0,
         "Automatically show suggestions when correcting a misspelled word during a spell "
         "check.  "},
        {K::kYesNo, 1, "Ignore words in uppercase", "IgnoreUppercase", 0,
         "Ignore words with all uppercase letters when checking the spelling.  "},
        {K::kYesNo, 1, "Ignore words with numbers", "IgnoreNumbers", 0,
         "Ignore words that contain numbers when checking the spelling.  "},
        {K::kYesNo, 1, "Ignore Internet and file addresses", "IgnoreInternet", 0,
         "Ignore Internet and file paths when checking the spelling.  "},
    };
    return table;
}

// Parses by hand so that odd input gives a number instead of an exception: " -15abc" gives -15,
// while an empty text or a lone sign gives 0.
int LeadingInteger(const std::string& text) {
    size_t i = 0;
    // The cast to unsigned char is needed because the character tests are undefined for negative
    // values, which bytes above 127 can be where char is signed.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Wider than the result so that a step cannot overflow: the value is capped before each new
    // digit, so it stays below about 22 thousand million. "99999999999" ends at 2147483647.
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // A longer run of digits stays at the largest number the value holds.
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    }
    // The cap applies before the sign, so the lowest result is -2147483647 and the cast always
    // fits.
    return static_cast<int>(negative ? -value : value);
}

CPropertyGridOptions::CPropertyGridOptions(CSettings& settings) : m_settings(settings) {
    // In the dialog's reading order: the two first integers, the time format, the start-up
    // entry, then the rest with the texts between them.
    for (const YesNoDefault& value : kYesNoDefaults) {
        // Made a std::string so that the comparisons below look at the characters and not at
        // pointers.
        const std::string name = value.name;
        // Each branch runs before the integer of the same name is read, which puts the text reads
        // between the right integers. The start-up entry becomes 1 or 0 to fit the map.
        if (name == "AwayIdle") {
            m_timeFormat = m_settings.GetTimeFormat();
            m_yesNo[kStartWithWindows] = m_settings.GetStartWithWindows() ? 1 : 0;
        } else if (name == "FlashWnd") {
            m_soundFile = m_settings.GetSoundFile();
        } else if (name == "WndToTopNewMsg") {
            m_soundFileNewMsg = m_settings.GetSoundFileNewMsg();
        } else if (name == "PlaySoundNewVisitor") {
            m_skinFile = m_settings.GetSkinFile();
            m_soundFileNewVisitor = m_settings.GetSoundFileNewVisitor();
        }
        // Stored as read: a setting of 2 stays 2 until SetYesNo replaces it, and Apply would write
        // it back as 2.
        m_yesNo[name] = m_settings.GetInt(name, value.value);
    }
}

// A name that was never read or set counts as No, and asking for it adds no entry to the map.
int CPropertyGridOptions::GetYesNo(const std::string& name) const {
    auto found = m_yesNo.find(name);
    return found == m_yesNo.end() ? 0 : found->second;
}

// Any non-zero choice becomes 1. Only the map changes here, so closing the dialog without Apply
// leaves the settings as they were.
void CPropertyGridOptions::SetYesNo(const std::string& name, int value) {
    m_yesNo[name] = value != 0 ? 1 : 0;
}

// The file names and the time format come from the members filled at construction, which Apply
// does not update. An id without a text row gives an empty text.
std::string CPropertyGridOptions::InitialText(int id) {
    switch (id) {
        case kIdAwayIdleMin:
            // Ten minutes is the default when the setting has no value.
            return std::to_string(m_settings.GetInt("AwayIdleMin", 10));
        case kIdSoundFile:
            return m_soundFile;
        case kIdSoundFileNewMsg:
            return m_soundFileNewMsg;
        case kIdSoundFileNewVisitor:
            return m_soundFileNewVisitor;
        case kIdTimeFormat:
            return m_timeFormat;
        case kIdSkinFile:
            return m_skinFile;
        case kIdAgentGroupUrl: {
            // The reports page stands in for a missing address; it shows as no address.
            const std::string group = m_settings.GetAgentGroupUrl();
            // Apply stores this row's text even when it is empty, so an untouched row does not
            // save the reports address as if the agent had chosen it.
            return group == m_settings.GetAgentReportsUrl() ? std::string() : group;
        }
        default:
            return std::string();
    }
}

// Item texts come in two kinds: for most rows an empty text leaves the stored setting alone, while
// for the group address it is stored.
void CPropertyGridOptions::Apply(const ItemText& itemText,
                                 const std::function<void(const std::string&)>& navigate) {
    // Calling an empty std::function throws, so without a reader every row counts as missing and
    // only the Yes/No values are written.
    auto text = [&](int id) { return itemText ? itemText(id) : std::nullopt; };
    // Joins two cases, no such item and an item with empty text, into none, so that the callers
    // below need a single test.
    auto nonEmpty = [&](int id) -> std::optional<std::string> {
        std::optional<std::string> value = text(id);
        return value && !value->empty() ? value : std::nullopt;
    };

    m_settings.SetStartWithWindows(GetYesNo(kStartWithWindows) != 0);
    m_settings.SetTimeStamps(GetYesNo("TimeStamps"));
    m_settings.SetAwayIdle(GetYesNo("AwayIdle"));
    if (std::optional<std::string> minutes = nonEmpty(kIdAwayIdleMin)) {
        // The field is free text, so only its leading number counts: "15 min" stores 15.
        m_settings.SetAwayIdleMin(LeadingInteger(*minutes));
    }
    if (std::optional<std::string> file = nonEmpty(kIdSoundFile)) {
        m_settings.SetSoundFile(*file);
    }
    if (std::optional<std::string> file = nonEmpty(kIdSoundFileNewMsg)) {
        m_settings.SetSoundFileNewMsg(*file);
    }
    if (std::optional<std::string> file = nonEmpty(kIdSoundFileNewVisitor)) {
        m_settings.SetSoundFileNewVisitor(*file);
    }
    if (std::optional<std::string> skin = nonEmpty(kIdSkinFile)) {
        m_settings.SetSkinFile(*skin);
    }
    if (std::optional<std::string> format = nonEmpty(kIdTimeFormat)) {
        m_settings.SetTimeFormat(*format);
    }
    // Uses text and not nonEmpty, so that clearing the field removes the address. Only a missing
    // item leaves the setting untouched.
    if (std::optional<std::string> group = text(kIdAgentGroupUrl)) {
        m_settings.SetAgentGrpURL(*group);
        // The address is stored before the page is sent there. Both an empty address and an empty
        // callback skip the navigation.
        if (!group->empty() && navigate) {
            navigate(*group);
        }
    }
    m_settings.SetSkinTitleBar(GetYesNo("SkinTitleBar"));
    // Covers the Yes/No values that have no setter call above; "TimeStamps", "AwayIdle" and
    // "SkinTitleBar" are absent from the list because they are already written. A new Yes/No
    // option needs an entry here as well as in the defaults and the grid table, or its choice is
    // lost at OK.
    for (const char* name : kWrittenLast) {
        m_settings.SetInt(name, GetYesNo(name));
    }
}

}  // namespace console::workspace
