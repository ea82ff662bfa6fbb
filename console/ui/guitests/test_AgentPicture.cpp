// An agent's picture from a gateway on this machine: the address carries the site and the
// upper-cased, escaped id, the gateway's redirect is followed, the picture is saved as a bitmap in
// the data folder; no id, an id that names another folder and an answer that is no picture end
// without a file.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/ui/AgentPicture.h"
#include "tests/support/OneHttpExchange.h"
#include "tests/support/TempFolder.h"

namespace {

using console::ui::SaveAgentPictureProc;
using consoletest::OneExchange;
using consoletest::Response;

std::string PngOfThreeByTwo() {
    wxImage image(3, 2);
    image.SetRGB(0, 0, 200, 10, 30);
    image.SetRGB(2, 1, 5, 150, 250);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

class AgentPicture : public ::testing::Test {
protected:
    void SetUp() override {
        // As the program does at its start.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
            wxInitAllImageHandlers();
        }
        m_settings =
            std::make_unique<CSettings>(m_config.File("settings.ini"), m_config.File("key"));
        m_app.SetSettings(m_settings.get());
        m_app.SetCredentials("anna@demo", "pw");
    }
    void UseGateway(int port) {
        m_settings->SetSBMain("http://127.0.0.1:" + std::to_string(port) + "/quillmere/");
    }
    unsigned Save(const char* id) {
        return SaveAgentPictureProc(m_app, m_folder.File("data"),
                                    id != nullptr ? std::make_unique<std::string>(id) : nullptr);
    }
    // Every file under the folder that holds the data folder, by its relative path.
    std::set<std::string> WrittenFiles() {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Path())) {
            const std::string name =
                std::filesystem::relative(entry.path(), m_folder.Path()).string();
            if (entry.is_regular_file()) {
                files.insert(name);
            }
        }
        return files;
    }

    qmtest::TempFolder m_config;
    qmtest::TempFolder m_folder;
    CQuillmereApp m_app;
    std::unique_ptr<CSettings> m_settings;
};

TEST_F(AgentPicture, FollowsTheGatewaysRedirectAndSavesABitmapOnlyForAPlainId) {
    OneExchange picture(Response("200 OK", PngOfThreeByTwo(), "Content-Type: image/png\r\n"),
                        false);
    OneExchange gateway(
        Response("302 Found", "",
                 "Location: http://127.0.0.1:" + std::to_string(picture.Port()) + "/p.png\r\n"),
        false);
    UseGateway(gateway.Port());

    EXPECT_EQ(Save(nullptr), 1u);
    // Ids that would write outside the folder fetch nothing: the one exchange is left for the
    // plain id after them.
    for (const char* unsafe : {"../evil", "a/b", "c\\d", ".."}) {
        EXPECT_EQ(Save(unsafe), 0u) << unsafe;
    }
    EXPECT_EQ(Save("bob@demo"), 0u);

    const std::string request = gateway.Request();
    EXPECT_EQ(request.rfind("GET /quillmere/?gid=DEMO&t=aiu&id=BOB%40DEMO HTTP/1.1\r\n", 0), 0u)
        << request;
    EXPECT_EQ(picture.Request().rfind("GET /p.png HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(WrittenFiles(), std::set<std::string>{"data/BOB@DEMO.bmp"});
    wxImage saved;
    ASSERT_TRUE(saved.LoadFile(m_folder.File("data/BOB@DEMO.bmp"), wxBITMAP_TYPE_BMP));
    EXPECT_EQ(saved.GetWidth(), 3);
    EXPECT_EQ(saved.GetHeight(), 2);
    EXPECT_EQ(saved.GetRed(0, 0), 200);
    EXPECT_EQ(saved.GetBlue(2, 1), 250);
}

TEST_F(AgentPicture, AnAnswerThatIsNoPictureLeavesNoFile) {
    OneExchange gateway(Response("404 Not Found", "<html>no such agent</html>"), false);
    UseGateway(gateway.Port());
    EXPECT_EQ(Save("bob"), 0u);
    EXPECT_EQ(gateway.Request().rfind("GET /quillmere/?gid=DEMO&t=aiu&id=BOB HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(WrittenFiles().empty());
}

}  // namespace
