/*
 * Fetches an agent's picture from the gateway and saves it as a BMP file named after the agent in
 * the data folder. The bytes pass through the toolkit's image reader, so other picture formats are
 * converted.
 */
#include "console/ui/AgentPicture.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <filesystem>
#include <system_error>

#include "common/StringUtil.h"
#include "console/core/HttpClient.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/WorkspaceServices.h"

namespace console::ui {

namespace {

// The id becomes part of a file name, so one with a separator, ".." or a null character is
// refused; otherwise the path could lead out of the data folder.
bool IsPlainFileName(const std::string& id) {
    return !id.empty() && id.find_first_of("/\\") == std::string::npos &&
           id.find("..") == std::string::npos && id.find('\0') == std::string::npos;
}

}  // namespace

// Takes ownership of the id. The result is 1 for a missing id and 0 otherwise, even when no
// picture was saved.
unsigned SaveAgentPictureProc(CQuillmereApp& app, const std::string& dataFolder,
                              std::unique_ptr<std::string> agentId) {
    if (!agentId) {
        return 1;
    }
    // Capitals make "anna" and "Anna" share one file, ANNA.bmp.
    const std::string id = qm::ToUpper(*agentId);
    CSettings* settings = app.GetSettings();
    if (!IsPlainFileName(id) || settings == nullptr || dataFolder.empty()) {
        return 0;
    }
    std::string picture = dataFolder;
    if (picture.back() != '/') {
        picture += '/';
    }
    picture += id + ".bmp";
    const std::string address = settings->GetGatewayBaseUrl() + "?gid=" + app.GetSiteId() +
                                "&t=aiu&id=" + console::EscapeUrlText(id);

    CHttpClient client;
    client.Open();
    const bool fetched = client.Fetch(address.c_str(), false, nullptr) != nullptr;
    // The response is copied before the client is closed.
    const std::string bytes = client.GetResponse();
    client.Close();
    if (!fetched || bytes.empty()) {
        return 0;
    }
    // The toolkit would log a picture it cannot read; here that is an ordinary result.
    wxLogNull quiet;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) {
        return 0;
    }
    std::error_code ignored;  // a folder that cannot be made fails the save below
    std::filesystem::create_directories(dataFolder, ignored);
    image.SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_BMP);
    return 0;
}

}  // namespace console::ui
