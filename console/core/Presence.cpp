/*
 * Translates a presence status to its word, label and picture, and a word back to a status, from
 * one constant table. The lookups by status first ask IsSignedIn and give the offline values for
 * anything else, while the lookup by word searches the whole table.
 */
#include "console/core/Presence.h"

#include <iterator>

namespace console {

namespace {

struct PresenceRow {
    EOnlineStatus status;
    const char* word;
    PictureId picture;
    const char* label;
};

// The one table of the presence's words, pictures and labels.
constexpr PresenceRow kPresence[] = {
    {EOnlineStatus::kAvailable, "NLN", PictureId::kStatusAvailable, "Available"},
    {EOnlineStatus::kAway, "AWY", PictureId::kStatusAway, "Away"},
    {EOnlineStatus::kBeRightBack, "BRB", PictureId::kStatusBeRightBack, "Be Right Back"},
    {EOnlineStatus::kBusy, "BSY", PictureId::kStatusBusy, "Busy"},
    {EOnlineStatus::kOffline, "OLN", PictureId::kStatusOffline, "Offline"},
};

const PresenceRow* RowOf(EOnlineStatus status) {
    for (const PresenceRow& row : kPresence) {
        if (row.status == status) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

bool IsSignedIn(EOnlineStatus status) {
    return status == EOnlineStatus::kAvailable || status == EOnlineStatus::kAway ||
           status == EOnlineStatus::kBeRightBack || status == EOnlineStatus::kBusy;
}

// A status needs both a place in IsSignedIn and a row; lacking either, it comes out as offline.
// The row for kOffline is thus not read here but by StatusFromWord.
const char* StatusWord(EOnlineStatus status) {
    const PresenceRow* row = IsSignedIn(status) ? RowOf(status) : nullptr;
    return row != nullptr ? row->word : "OLN";
}

// Not an exact inverse of StatusWord: kNotSignedIn is written as "OLN", which reads back as
// kOffline.
EOnlineStatus StatusFromWord(const std::string& word) {
    for (const PresenceRow& row : kPresence) {
        if (word == row.word) {
            return row.status;
        }
    }
    return EOnlineStatus::kAvailable;
}

const char* StatusLabel(EOnlineStatus status) {
    const PresenceRow* row = IsSignedIn(status) ? RowOf(status) : nullptr;
    return row != nullptr ? row->label : "Offline";
}

PictureId StatusPicture(EOnlineStatus status) {
    const PresenceRow* row = IsSignedIn(status) ? RowOf(status) : nullptr;
    return row != nullptr ? row->picture : PictureId::kStatusOffline;
}

}  // namespace console
