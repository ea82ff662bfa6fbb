// Which request paths reach which static file: never one outside the folder, a dot-file or a
// settings file.
#include "platform/isapi/host/StaticFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

using platform::isapi::MimeTypeOf;
using platform::isapi::ResolveStaticFile;

namespace {

// Builds a folder with files that may be served, files that may not, and symbolic links, then asks
// ResolveStaticFile about one request path after another. The function gets the folder and the
// path still percent-encoded, and returns the full path of the real file or an empty string for a
// refusal. The refused files exist on disk, so an empty answer for them comes from a rule and not
// from a missing file. A separate test covers the content type chosen from a file name.
class StaticFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        // The results are compared as strings with links resolved, so the root must be resolved
        // too; otherwise a temporary folder that is itself reached through a link would make every
        // expected path differ.
        m_root = std::filesystem::canonical(m_temp.Path()).string();
        m_folder = m_root + "/static";
        std::filesystem::create_directories(m_folder + "/imgs/rounded");
        std::filesystem::create_directories(m_folder + "/.hidden");
        Write(m_folder + "/chat.css");
        Write(m_folder + "/imgs/a b.gif");
        Write(m_folder + "/imgs/rounded/rnd_close.gif");
        Write(m_folder + "/qmvc.config");
        Write(m_folder + "/QMVC.CONFIG");
        Write(m_folder + "/isapihost.ini");
        Write(m_folder + "/.htaccess");
        Write(m_folder + "/.hidden/file.txt");
        Write(m_root + "/secret.txt");
        // The four links differ in where they lead: to a file outside, to a served file inside, to
        // a settings file under a harmless name, and to the parent folder.
        std::filesystem::create_symlink(m_root + "/secret.txt", m_folder + "/out.txt");
        std::filesystem::create_symlink(m_folder + "/chat.css", m_folder + "/in.css");
        std::filesystem::create_symlink(m_folder + "/qmvc.config", m_folder + "/config.txt");
        std::filesystem::create_symlink(m_root, m_folder + "/up");
    }
    static void Write(const std::string& path) { std::ofstream(path) << "x"; }

    qmtest::TempFolder m_temp;
    std::string m_root;
    std::string m_folder;
};

TEST_F(StaticFolder, ServesOnlyRegularFilesInsideTheFolder) {
    struct Case {
        const char* path;
        const char* file;  // nullptr: refused
    };
    // Escapes are decoded before the rules apply: %63 is "c" and gives a served file, while %2e,
    // %2f and %5c stand for a dot, a slash and a backslash and are refused like the climbs and
    // dot-files they spell. "in.css" returns its target, chat.css, whereas "config.txt" is judged
    // by the settings file it leads to. "./chat.css" and the doubled slash are refused although
    // they would lead to a served file. Cut-off or invalid escapes are refused, not taken
    // literally.
    const std::vector<Case> cases = {
        {"chat.css", "/chat.css"},
        {"imgs/rounded/rnd_close.gif", "/imgs/rounded/rnd_close.gif"},
        {"imgs/a%20b.gif", "/imgs/a b.gif"},
        {"%63hat.css", "/chat.css"},
        {"in.css", "/chat.css"},
        {"qmvc.config", nullptr},
        {"QMVC.CONFIG", nullptr},
        {"qmvc%2econfig", nullptr},
        {"config.txt", nullptr},
        {"isapihost.ini", nullptr},
        {".htaccess", nullptr},
        {"%2ehtaccess", nullptr},
        {".hidden/file.txt", nullptr},
        {"../secret.txt", nullptr},
        {"%2e%2e/secret.txt", nullptr},
        {"%2E%2E/secret.txt", nullptr},
        {"imgs/%2e%2e/%2e%2e/secret.txt", nullptr},
        {"imgs/..%2f..%2fsecret.txt", nullptr},
        {"imgs%2f..%2f..%2fsecret.txt", nullptr},
        {"..%5csecret.txt", nullptr},
        {"./chat.css", nullptr},
        {"out.txt", nullptr},
        {"up/secret.txt", nullptr},
        {"imgs", nullptr},
        {"imgs/", nullptr},
        {"imgs//a%20b.gif", nullptr},
        {"", nullptr},
        {"chat.css%00.gif", nullptr},
        {"chat.css%", nullptr},
        {"chat.css%4", nullptr},
        {"chat.css%zz", nullptr},
        {"missing.gif", nullptr},
    };
    for (const Case& c : cases) {
        const std::string expected = c.file != nullptr ? m_folder + c.file : std::string();
        EXPECT_EQ(ResolveStaticFile(m_folder, c.path), expected) << c.path;
    }
}

TEST(StaticFiles, TypesByExtension) {
    EXPECT_EQ(MimeTypeOf("/a/chat.css"), "text/css; charset=utf-8");
    // The extension is matched without regard to case.
    EXPECT_EQ(MimeTypeOf("/a/x.GIF"), "image/gif");
    EXPECT_EQ(MimeTypeOf("/a/x.jpg"), "image/jpeg");
    EXPECT_EQ(MimeTypeOf("/a/x.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(MimeTypeOf("/a/x.html"), "text/html; charset=utf-8");
    EXPECT_EQ(MimeTypeOf("/a/x.png"), "image/png");
    // The dot belongs to the folder, not to the file name, so the file counts as having no
    // extension and gets the general type.
    EXPECT_EQ(MimeTypeOf("/a.d/noext"), "application/octet-stream");
    EXPECT_EQ(MimeTypeOf("/a/x.unknown"), "application/octet-stream");
}

}  // namespace
