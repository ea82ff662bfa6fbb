/*
 * Compares a content type with a fixed list, exactly and by case, so an unlisted kind is refused,
 * as is a listed one with anything added, such as "text/rtf64;x".
 */
#include "console/core/RelayRule.h"

namespace console {

bool MayComeRelayed(const std::string& contentType) {
    static const char* const kFromAgents[] = {
        "text/rtf64",
        "text/x-qmagenttyping",
        "text/x-urlpush",
        "application/x-supervisorjoin",
        "application/x-conferencejoin",
        "application/x-transfercomplete",
        "application/x-transferrequest",
        "application/x-getips",
        "application/x-getips_r",
    };
    for (const char* kind : kFromAgents) {
        if (contentType == kind) {
            return true;
        }
    }
    return false;
}

}  // namespace console
