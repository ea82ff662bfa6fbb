#pragma once

class CGatewayRequest;

// Small services for the console and the diagnostics page: named redirects, the map page and the
// product logo.
namespace qmvc {

// "RD" (rq, optional gid): the redirect that the key names; an unknown key gets "File not found".
void HandleRedirect(CGatewayRequest& request);
// "MAP" (lat, long, both decimal numbers): a page with a map centred there.
void HandleMapPage(CGatewayRequest& request);
// "LG": the logo image.
void HandleLogo(CGatewayRequest& request);

}  // namespace qmvc
