#pragma once

// The options dialog without its window: the rows of its grid, the values it reads when it is
// made, and what its OK writes. The dialog turns the rows into grid items and hands each
// Yes/No choice straight to the values; the seven rows with an id are read back from their
// items' texts at OK.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CSettings;

namespace console::workspace {

enum class OptionKind { kCategory, kYesNo, kNumber, kText, kWaveFile, kSkinFile, kGroup };

struct OptionRow {
    OptionKind kind;
    // 0 a category, 1 its item, 2 a child of the item above.
    int depth;
    const char* caption;
    // Yes/No rows: the integer's name ("StartWithWindows" for the desktop's start-up entry).
    const char* value;
    // The item's id for the rows read back at OK; 0 for the others.
    int id;
    // The help area's text; null for none.
    const char* description;
};

// The item ids of the rows read back from their texts.
enum OptionItemId {
    kIdAwayIdleMin = 150,
    kIdSoundFileNewVisitor = 151,
    kIdSoundFile = 152,
    kIdSoundFileNewMsg = 153,
    kIdTimeFormat = 161,
    kIdAgentGroupUrl = 163,
    kIdSkinFile = 210,
};

// Every row of the grid, in the order they are added.
const std::vector<OptionRow>& OptionsTable();

// The number at the start of a text (after blanks, with an optional sign); 0 when there is none.
// "15abc" reads as 15.
int LeadingInteger(const std::string& text);

class CPropertyGridOptions {
public:
    // Reads every value, in the dialog's order.
    explicit CPropertyGridOptions(CSettings& settings);

    int GetYesNo(const std::string& name) const;
    void SetYesNo(const std::string& name, int value);
    // The text an id row shows when the grid is built; the minutes are read at that moment.
    std::string InitialText(int id);

    // The text of an id row's item at OK; none when the grid has no such item.
    using ItemText = std::function<std::optional<std::string>(int id)>;
    // OK: writes every value back in the dialog's order. A non-empty group address is handed
    // to navigate (the agents' group page goes there at once).
    void Apply(const ItemText& itemText, const std::function<void(const std::string&)>& navigate);

private:
    CSettings& m_settings;
    std::map<std::string, int> m_yesNo;
    std::string m_timeFormat;
    std::string m_soundFile;
    std::string m_soundFileNewMsg;
    std::string m_soundFileNewVisitor;
    std::string m_skinFile;
};

}  // namespace console::workspace
