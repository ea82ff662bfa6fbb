#pragma once

#include <string>

#include "console/core/WorkspaceServices.h"

namespace console {

// Reads the offline-message list of "application/x-newemails" into the list: every "ticket"
// element's row (found or inserted by its "id") gets "from", "DateCreated", the subject (the
// element's text, base64) and "Department" (base64) in columns 2 to 5, the id in column 6 and
// image 4. A document with a DTD is refused; a malformed one keeps the rows read before the
// fault. Writes the elements it meets to the standard output, as a trace.
void ReadMailTickets(const std::string& xml, IMailQueueListCtrl& list);

}  // namespace console
