/*
 * Translates between presence words and numbers through one table that both directions share.
 */
#include "switchboard/connections/AgentStatus.h"

namespace switchboard {

namespace {

struct StatusWord {
    const char* Word;
    int32_t Number;
};

// The first four rows must stay in number order from 1, because WordFromStatus indexes with status
// - 1: status 3 reads row 2, "BRB".
constexpr StatusWord kStatusWords[] = {
    {"NLN", kStatusAvailable}, {"AWY", kStatusAway},  {"BRB", kStatusBeRightBack},
    {"BSY", kStatusBusy},      {"OLN", kStatusOther},
};

}  // namespace

int32_t StatusFromWord(const std::string& word, int32_t current) {
    for (const StatusWord& entry : kStatusWords) {
        if (word == entry.Word) {
            return entry.Number;
        }
    }
    return current;
}

std::string WordFromStatus(int32_t status) {
    if (status >= kStatusAvailable && status <= kStatusBusy) {
        return kStatusWords[status - 1].Word;
    }
    return "OLN";
}

}  // namespace switchboard
