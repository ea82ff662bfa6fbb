#pragma once

#include <string>
#include <vector>

#include "common/ProductVersion.h"

class CGatewayRequest;

// "VER": the installation check of the gateway for a site's administrator.
namespace qmvc {

// The product version as the library's version resource writes it ("4, 0, 497, 4").
inline constexpr const char* kProductVersionText = qm::kProductVersionCommas;

// The page: version, configuration, SMTP server, server pipe, and with "gid" the database and the
// site's offline address; with "e" as well a test mail, sent only for a client on this host or
// its local network. Every value written is HTML-escaped. "DisableVersionInfo" = "1" or "TRUE"
// leaves an empty page.
void WriteDiagnosticsPage(CGatewayRequest& request);

// The page's table pieces, each written through the request.
void BeginTable(CGatewayRequest& request);
void EndTable(CGatewayRequest& request);
void WriteHeaderRow(CGatewayRequest& request, const std::vector<std::string>& columns);
void WriteRow(CGatewayRequest& request, const std::vector<std::string>& columns,
              const char* rowClass);
void WriteValueRow(CGatewayRequest& request, const std::vector<std::string>& columns);
void WriteErrorRow(CGatewayRequest& request, const std::vector<std::string>& columns);

}  // namespace qmvc
