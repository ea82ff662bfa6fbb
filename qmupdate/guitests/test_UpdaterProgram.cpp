// The updater program under a display, against the tests' HTTPS host and a stand-in
// installation: a good signed archive is installed and its console started once; a tampered
// archive, a wrong signature, a genuine archive that is not newer, unsafe entries, a cut download
// and a failure during the move each end in the failure box with the installation byte-identical
// and no console started; a second updater ends at once without a window; Esc ends an update that
// has not moved anything yet; the dialog's screenshot.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "console/ui/guitests/ConsoleProcess.h"
#include "qmupdate/UpdateTexts.h"
#include "qmupdate/guitests/UpdaterProcess.h"
#include "qmupdate/tests/UpdateServer.h"
#include "tests/support/FolderSnapshot.h"

namespace {

namespace fs = std::filesystem;
using updatetest::UpdaterProcess;
using updatetest::WriteFile;

class UpdaterProgram : public updatetest::UpdateServerSuite {
protected:
    void SetUp() override {
        ASSERT_NE(s_server, nullptr);
        ASSERT_TRUE(m_keys.ok);
        s_server->SetArchiveMode("");
        fs::remove(s_server->Root() + "/release");
        m_install = m_temp.File("install");
        updatetest::MakeInstallation(m_install);
        m_keyFile = m_temp.File("release.pub");
        ASSERT_TRUE(WriteFile(m_keyFile, m_keys.pair.publicPem));
        m_runtime = m_temp.File("run");
        fs::create_directories(m_runtime);
        chmod(m_runtime.c_str(), 0700);
        m_mark = m_temp.File("started");
    }

    std::unique_ptr<UpdaterProcess> NewUpdater(const std::string& name) {
        auto updater =
            std::make_unique<UpdaterProcess>(QMUPDATE_TESTING_BINARY, m_temp.File(name + ".log"));
        updater->SetEnv("QM_MODULE_DIR", m_install + "/");
        updater->SetEnv("QM_TEST_UPDATE_HOST", s_server->Host());
        updater->SetEnv("QM_TEST_UPDATE_KEY", m_keyFile);
        updater->SetEnv("QM_TEST_UPDATE_CA", updatetest::TestAuthority::Get().caFile);
        updater->SetEnv("QM_STANDIN_MARK", m_mark);
        updater->SetEnv("XDG_RUNTIME_DIR", m_runtime);
        return updater;
    }

    // Publishes the archive with the test key's signature.
    void PublishSigned(const std::string& archive) {
        ASSERT_TRUE(s_server->Publish(archive, m_keys.Sign(archive)));
    }

    std::string Install() const { return qmtest::FolderSnapshot(m_install); }

    std::string FailureBoxLine() const {
        return "MessageBox Quillmere Update|An error occurred while updating Quillmere.\\r\\n\\r\\n"
               "Please download the latest version at https://" +
               s_server->Host() + "/QuillmereSetup.exe";
    }

    updatetest::TestKeys m_keys;
    qmtest::TempFolder m_temp;
    std::string m_install;
    std::string m_keyFile;
    std::string m_runtime;
    std::string m_mark;
};

TEST_F(UpdaterProgram, InstallsAGoodArchiveAndStartsTheNewConsoleOnce) {
    const std::string archive = m_temp.File("good.zip");
    ASSERT_TRUE(updatetest::MakeGoodArchive(archive));
    PublishSigned(archive);

    auto updater = NewUpdater("updater");
    ASSERT_TRUE(updater->Start());
    EXPECT_EQ(updater->WaitForExit(), 0) << updater->Log();
    std::vector<std::string> steps;
    for (const std::string& line : updater->LogLines()) {
        if (line.rfind("Status Downloaded ", 0) != 0 && line.rfind("Dialog painted ", 0) != 0) {
            steps.push_back(line);
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"Status Installing update...", "Status Update complete",
                                        "Started " + m_install + "/Quillmere", "Done"}))
        << updater->Log();
    EXPECT_FALSE(updater->LineStarting("Status Downloaded ").empty());
    EXPECT_EQ(Install(), updatetest::UpdatedInstallation());
    // The new console (a script that notes its start) ran, and only it.
    ASSERT_TRUE(updatetest::WaitUntil([&] { return !qmtest::ReadFileText(m_mark).empty(); }));
    EXPECT_EQ(qmtest::ReadFileText(m_mark), "new console started\n");
}

TEST_F(UpdaterProgram, AFailedUpdateShowsTheBoxLeavesTheInstallationAndStartsNothing) {
    const std::string good = m_temp.File("good.zip");
    ASSERT_TRUE(updatetest::MakeGoodArchive(good));
    struct Case {
        const char* what;
        // Publishes the case's archive; may change the installation first.
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"a tampered archive",
         [&] {
             const std::string signature = m_keys.Sign(good);
             std::string bytes = qmtest::ReadFileText(good);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             const std::string tampered = m_temp.File("tampered.zip");
             ASSERT_TRUE(WriteFile(tampered, bytes));
             ASSERT_TRUE(s_server->Publish(tampered, signature));
         }},
        {"a wrong signature",
         [&] { ASSERT_TRUE(s_server->Publish(good, m_keys.SignWithOther(good))); }},
        {"a genuine archive of an older version",
         [&] { ASSERT_TRUE(s_server->Publish(good, m_keys.Sign(good, "3.9"))); }},
        {"a genuine archive of the installed version",
         [&] {
             ASSERT_TRUE(s_server->Publish(good, m_keys.Sign(good, updatetest::kInstalledVersion)));
         }},
        {"an entry reaching the parent folder",
         [&] {
             const std::string archive = m_temp.File("parent.zip");
             qmtest::ZipWriter zip(archive);
             zip.File("Quillmere", updatetest::kStandInConsole, std::nullopt)
                 .File("../escaped.txt", "outside the installation");
             ASSERT_TRUE(zip.Close());
             PublishSigned(archive);
         }},
        {"a link",
         [&] {
             const std::string archive = m_temp.File("link.zip");
             qmtest::ZipWriter zip(archive);
             zip.File("Quillmere", updatetest::kStandInConsole, std::nullopt)
                 .File("settings.dat", "/etc/passwd", S_IFLNK | 0777);
             ASSERT_TRUE(zip.Close());
             PublishSigned(archive);
         }},
        {"a download cut half-way",
         [&] {
             PublishSigned(good);
             s_server->SetArchiveMode("cut");
         }},
        {"a failure during the move",
         [&] {
             // A folder of the installation where the archive's last entry is a file: the
             // entries before it are in place when the move fails.
             fs::create_directories(m_install + "/zz-data");
             ASSERT_TRUE(WriteFile(m_install + "/zz-data/inside", "kept"));
             const std::string archive = m_temp.File("conflict.zip");
             ASSERT_TRUE(updatetest::MakeGoodArchive(
                 archive, [](qmtest::ZipWriter& zip) { zip.File("zz-data", "a file"); }));
             PublishSigned(archive);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_install);
        updatetest::MakeInstallation(m_install);
        s_server->SetArchiveMode("");
        c.prepare();
        if (HasFatalFailure()) {
            return;
        }
        const std::string before = Install();

        auto updater = NewUpdater("failing");
        ASSERT_TRUE(updater->Start());
        EXPECT_EQ(updater->WaitForExit(), 0) << updater->Log();
        EXPECT_FALSE(
            updater->LineStarting(std::string("Status ") + qmupdate::kFailedStatusText).empty())
            << updater->Log();
        EXPECT_EQ(updater->LineStarting("MessageBox "), FailureBoxLine()) << updater->Log();
        EXPECT_EQ(updater->LineStarting("Status Update complete"), "");
        EXPECT_EQ(updater->LineStarting("Started "), "");
        EXPECT_EQ(updater->LogLines().back(), "Done");
        EXPECT_EQ(Install(), before);
        EXPECT_FALSE(fs::exists(m_mark));
        EXPECT_FALSE(fs::exists(m_temp.File("escaped.txt")));
    }
}

// The windows of the display that carry the updater's caption, as the X server lists them.
int UpdaterWindowCount(const std::string& scratch) {
    if (std::system(("xwininfo -root -tree > '" + scratch + "' 2>/dev/null").c_str()) != 0) {
        return -1;
    }
    const std::string list = qmtest::ReadFileText(scratch);
    int count = 0;
    for (size_t at = list.find("\"Quillmere Update\""); at != std::string::npos;
         at = list.find("\"Quillmere Update\"", at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(UpdaterProgram, ASecondUpdaterEndsAtOnceWithoutAWindow) {
    const std::string archive = m_temp.File("good.zip");
    ASSERT_TRUE(updatetest::MakeGoodArchive(archive));
    PublishSigned(archive);
    // The first updater stays in its download until the test lets it go on.
    s_server->SetArchiveMode("hold");
    auto first = NewUpdater("first");
    ASSERT_TRUE(first->Start());
    ASSERT_TRUE(first->WaitForLineStarting("Dialog painted ")) << first->Log();
    ASSERT_TRUE(first->WaitForLineStarting("Status Downloaded ")) << first->Log();
    const std::string shot = guitest::OutputFolder() + "/updater-dialog.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    const int windows = UpdaterWindowCount(m_temp.File("windows"));
    EXPECT_GE(windows, 1);

    auto second = NewUpdater("second");
    ASSERT_TRUE(second->Start());
    EXPECT_EQ(second->WaitForExit(), 0);
    // It showed nothing and wrote nothing: it ended before it opened the display.
    EXPECT_FALSE(fs::exists(m_temp.File("second.log"))) << second->Log();
    EXPECT_EQ(UpdaterWindowCount(m_temp.File("windows")), windows);

    s_server->Release();
    EXPECT_EQ(first->WaitForExit(), 0) << first->Log();
    EXPECT_FALSE(first->LineStarting("Status Update complete").empty()) << first->Log();
    EXPECT_EQ(Install(), updatetest::UpdatedInstallation());
}

TEST_F(UpdaterProgram, EscEndsTheUpdateBeforeAnythingMoves) {
    const std::string archive = m_temp.File("good.zip");
    ASSERT_TRUE(updatetest::MakeGoodArchive(archive));
    PublishSigned(archive);
    s_server->SetArchiveMode("hold");
    const std::string before = Install();
    auto updater = NewUpdater("updater");
    ASSERT_TRUE(updater->Start());
    ASSERT_TRUE(updater->WaitForLineStarting("Dialog painted ")) << updater->Log();
    ASSERT_TRUE(updater->WaitForLineStarting("Status Downloaded ")) << updater->Log();
    // A key of the keyboard as a user presses it, once the window has the focus (a key sent to
    // a named window would be a synthetic event, which the toolkit ignores).
    ASSERT_EQ(std::system("xdotool search --name '^Quillmere Update$' windowactivate --sync "
                          ">/dev/null 2>&1"),
              0);
    ASSERT_EQ(std::system("xdotool key Escape >/dev/null 2>&1"), 0);
    EXPECT_EQ(updater->WaitForExit(), 0) << updater->Log();
    s_server->Release();
    EXPECT_FALSE(updater->LineStarting("Close requested").empty()) << updater->Log();
    EXPECT_EQ(updater->LogLines().back(), "Done");
    EXPECT_EQ(updater->LineStarting("MessageBox "), "");
    EXPECT_EQ(updater->LineStarting("Status Installing"), "");
    EXPECT_EQ(Install(), before);
    EXPECT_FALSE(fs::exists(m_mark));
}

}  // namespace
