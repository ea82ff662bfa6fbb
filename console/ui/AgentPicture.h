#pragma once

// An agent's picture from the web gateway, kept as a bitmap file in the per-user data folder.
// Nothing in the console starts it yet.

#include <memory>
#include <string>

class CQuillmereApp;

namespace console::ui {

// A worker thread's procedure; it owns the agent id its starter gives it. The id is upper-cased;
// the gateway's "aiu" address for the application's site and that id is fetched (the gateway
// redirects to the picture), read as an image of any type the toolkit knows and saved as
// "<data folder><ID>.bmp". Returns 1 when given no id, else 0; a failed download, an answer that
// is no image, a failed save and an id that is no plain file name (a "/", "\" or "..", which
// peers could use to write elsewhere) all end quietly with 0.
unsigned SaveAgentPictureProc(CQuillmereApp& app, const std::string& dataFolder,
                              std::unique_ptr<std::string> agentId);

}  // namespace console::ui
