// The worker's road with a dialog that records what it is told, against the real HTTPS host:
// the update from download to the console's start, the wait for a running console, the ways to
// stop it before anything moves (and that closing waits once files move), and failures that
// need no archive of their own (the program's tests run the archive cases).
#include "qmupdate/UpdateWorker.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "qmupdate/Download.h"
#include "qmupdate/Signature.h"
#include "qmupdate/UpdateTexts.h"
#include "qmupdate/UpdateVersion.h"
#include "qmupdate/tests/UpdateServer.h"
#include "tests/support/FolderSnapshot.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the dialog and turns each call of the worker into one line of text, so that a test
// can compare the whole exchange, order included. The list is guarded by m_lock; answers and
// onStatus are set by the tests before a run.
class RecordingDialog : public qmupdate::IUpdateDialog {
public:
    void OnStatus(const std::string& text) override {
        // The hook below runs with m_lock still held, and std::mutex is not recursive: an onStatus
        // callback may call the worker, but calling Calls, Steps or Clear on this same dialog
        // would deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back("Status " + text);
        if (onStatus) {
            onStatus(text);
        }
    }
    void OnFailed(const std::string& setupAddress) override { Add("Failed " + setupAddress); }
    bool AskRetryWhileConsoleRuns() override {
        // Add takes m_lock itself and has let go of it before the guard on the next line takes it
        // again; swapping the two lines would lock the mutex twice in one thread.
        Add("AskRetry");
        std::lock_guard<std::mutex> guard(m_lock);
        // Each question uses up one prepared answer. With none left the answer is false, that is
        // Cancel, so a worker that asks more often than a test expects ends instead of looping.
        const bool retry = !answers.empty() && answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return retry;
    }
    void PostDone() override { Add("Done"); }

    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // The calls without the download's progress lines.
    std::vector<std::string> Steps() {
        std::vector<std::string> steps;
        for (const std::string& call : Calls()) {
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // number of progress lines depends on how the transfer is cut up, which is why exact
            // comparisons go through Steps.
            if (call.rfind("Status Downloaded ", 0) != 0) {
                steps.push_back(call);
            }
        }
        return steps;
    }

    std::deque<bool> answers;
    std::function<void(const std::string&)> onStatus;

private:
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// Each test publishes a signed archive on the suite's server, builds an old installation in a
// temporary folder and runs the worker with its surroundings replaced: sleeping and starting
// programs are only recorded, while download, signature check and file moves are real.
class UpdateWorker : public updatetest::UpdateServerSuite {
protected:
    void SetUp() override {
        ASSERT_NE(s_server, nullptr);
        ASSERT_TRUE(m_keys.ok);
        // The server outlives a single test, so a mode or a request log left by the test before
        // would otherwise show up in this one.
        s_server->SetArchiveMode("");
        fs::remove(s_server->Root() + "/requests.log");
        const std::string archive = m_temp.File("good.zip");
        ASSERT_TRUE(updatetest::MakeGoodArchive(archive));
        ASSERT_TRUE(s_server->Publish(archive, m_keys.Sign(archive)));

        m_install = m_temp.File("install") + "/";
        updatetest::MakeInstallation(m_install);
        // Taken after the installation is complete and before any run; ExpectUntouched compares
        // against it, so a test that rebuilds the installation differently has to take it again.
        m_before = Install();
        m_surroundings.installFolder = m_install;
        m_surroundings.source.host = s_server->Host();
        // The key must be the counterpart of the one m_keys signs with, and the CA file the one
        // behind the server's certificate; otherwise every run would end in the failure road.
        m_surroundings.source.publicKeyPem = m_keys.pair.publicPem;
        m_surroundings.source.caFile = updatetest::TestAuthority::Get().caFile;
        m_surroundings.consoleRunning = [] { return false; };
        m_surroundings.sleep = [this](int ms) { m_sleeps.push_back(ms); };
        m_surroundings.startProgram = [this](const std::string& path) {
            m_started.push_back(path);
            return true;
        };
    }

    // A new worker for each run, so that a cancel requested in one run cannot carry over to the
    // next.
    void Run() { qmupdate::CUpdateWorker(m_surroundings, m_dialog).RunUpdate(); }
    std::string Install() const { return qmtest::FolderSnapshot(m_install); }
    std::string Failed() const {
        return "Failed https://" + s_server->Host() + "/QuillmereSetup.exe";
    }
    // Nothing changed, nothing started, no work folder left.
    void ExpectUntouched() {
        // The work folder is made inside the installation, so one left behind would show up in
        // this snapshot too.
        EXPECT_EQ(Install(), m_before);
        EXPECT_TRUE(m_started.empty());
    }

    updatetest::TestKeys m_keys;
    qmtest::TempFolder m_temp;
    std::string m_install;
    std::string m_before;
    qmupdate::UpdateSurroundings m_surroundings;
    RecordingDialog m_dialog;
    std::vector<int> m_sleeps;
    std::vector<std::string> m_started;
};

TEST_F(UpdateWorker, InstallsTheSignedArchiveAndStartsTheConsole) {
    Run();
    // Only the end of the road is compared here; the next check shows that the download reported
    // progress before any of these steps.
    EXPECT_EQ(m_dialog.Steps(), (std::vector<std::string>{"Status Installing update...",
                                                          "Status Update complete", "Done"}));
    EXPECT_EQ(m_dialog.Calls().front().rfind("Status Downloaded ", 0), 0u);
    EXPECT_EQ(Install(), updatetest::UpdatedInstallation());
    EXPECT_EQ(m_started, (std::vector<std::string>{m_install + "Quillmere"}));
    EXPECT_TRUE(m_sleeps.empty());
    // One request each for the archive and its manifest, the archive first.
    EXPECT_EQ(s_server->Requests(), "/qmupdate.dat\n/qmupdate.dat.sig\n");
}

TEST_F(UpdateWorker, WaitsASecondForARunningConsoleThenAsksUntilItHasGone) {
    // The console goes within the second: nobody is asked.
    std::deque<bool> running = {true, false};
    m_surroundings.consoleRunning = [&] {
        // Each poll takes one value from the queue, and an empty queue means the console is gone.
        // With {true, false} the first poll finds it running, the worker sleeps 1000 ms once, and
        // the second poll lets it go on.
        const bool now = running.empty() ? false : running.front();
        if (!running.empty()) {
            running.pop_front();
        }
        return now;
    };
    Run();
    EXPECT_EQ(m_sleeps, (std::vector<int>{1000}));
    EXPECT_EQ(m_dialog.Steps().front(), "Status Installing update...");

    // It stays: Retry while it runs, then on.
    updatetest::MakeInstallation(m_install);
    m_started.clear();
    m_sleeps.clear();
    // Poll 1 is true and leads to the sleep, poll 2 is true and leads to the first question, poll
    // 3 is true and leads to the second, poll 4 is false. Retry polls again at once, hence a
    // single sleep for two questions.
    running = {true, true, true, false};
    m_dialog.answers = {true, true};
    RecordingDialog& dialog = m_dialog;
    Run();
    EXPECT_EQ(m_sleeps, (std::vector<int>{1000}));
    const std::vector<std::string> calls = dialog.Calls();
    // The dialog was not cleared, so this count covers both runs: the first one added no question.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AskRetry"), 2);
    EXPECT_EQ(m_started.size(), 1u);
}

TEST_F(UpdateWorker, CancelWhileTheConsoleRunsChangesNothing) {
    m_surroundings.consoleRunning = [] { return true; };
    m_dialog.answers = {false};
    Run();
    // Calls instead of Steps, so that even a progress line would fail the test. A cancel is no
    // failure: Done comes without a failed status or a setup address.
    EXPECT_EQ(m_dialog.Calls(), (std::vector<std::string>{"AskRetry", "Done"}));
    ExpectUntouched();
    // The wait for the console comes before the download, so the server has seen no request.
    EXPECT_EQ(s_server->Requests(), "");
}

TEST_F(UpdateWorker, ClosingEndsTheUpdateWhileItDownloadsButWaitsOnceFilesMove) {
    s_server->SetArchiveMode("hold");
    std::unique_ptr<qmupdate::CUpdateWorker> worker;
    bool accepted = false;
    // The hook is called from inside RunUpdate, when worker has already been set; it captures the
    // pointer by reference because the worker is made only afterwards. Once a cancel was accepted
    // it is not requested again.
    m_dialog.onStatus = [&](const std::string& text) {
        if (text.rfind("Downloaded ", 0) == 0 && !accepted) {
            accepted = worker->RequestCancel();
        }
    };
    worker = std::make_unique<qmupdate::CUpdateWorker>(m_surroundings, m_dialog);
    worker->RunUpdate();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(m_dialog.Steps(), (std::vector<std::string>{"Done"}));
    ExpectUntouched();
    // The held transfer was left; the next request is served whole again.
    s_server->SetArchiveMode("");
    s_server->Release();

    // While files move, closing is refused and the update goes to its end.
    RecordingDialog dialog;
    bool refused = false;
    m_surroundings.rename = [&](const std::string& from, const std::string& to) {
        // Asks to close at each rename until one request is refused; after that the short circuit
        // skips the call. The rename itself is still carried out, so the update can reach its end.
        refused = refused || !worker->RequestCancel();
        return std::rename(from.c_str(), to.c_str());
    };
    worker = std::make_unique<qmupdate::CUpdateWorker>(m_surroundings, dialog);
    worker->RunUpdate();
    EXPECT_TRUE(refused);
    EXPECT_EQ(dialog.Steps().back(), "Done");
    EXPECT_EQ(Install(), updatetest::UpdatedInstallation());
}

TEST_F(UpdateWorker, AnArchiveWithNothingButSystemFilesFails) {
    const std::string archive = m_temp.File("system.zip");
    {
        qmtest::ZipWriter zip(archive);
        zip.File("_system_/driver.sys", "left out");
        ASSERT_TRUE(zip.Close());
    }
    ASSERT_TRUE(s_server->Publish(archive, m_keys.Sign(archive)));
    Run();
    // The signature is good, so unpacking begins and "Installing update..." is shown. The mover
    // counts nothing for such an archive and still reports success; it is the worker that makes a
    // failure of it.
    EXPECT_EQ(m_dialog.Steps(),
              (std::vector<std::string>{"Status Installing update...",
                                        std::string("Status ") + qmupdate::kFailedStatusText,
                                        Failed(), "Done"}));
    ExpectUntouched();
}

TEST_F(UpdateWorker, OnlyAManifestOfThisArchiveNamingANewerVersionIsInstalled) {
    const std::string good = m_temp.File("good.zip");
    ASSERT_TRUE(updatetest::MakeGoodArchive(good));
    const std::string other = m_temp.File("other.zip");
    // The extra entry makes the bytes differ from good.zip, so a manifest signed for this archive
    // cannot fit the other one.
    ASSERT_TRUE(updatetest::MakeGoodArchive(
        other, [](qmtest::ZipWriter& zip) { zip.File("more.txt", "more"); }));
    struct Case {
        const char* what;
        std::string manifest;
        // Written as the installation's record of its version; empty: no record.
        std::string installed = updatetest::kInstalledVersion;
    };
    const Case cases[] = {
        {"an older version", m_keys.Sign(good, "3.9.9.9")},
        {"the installed version", m_keys.Sign(good, updatetest::kInstalledVersion)},
        {"the installed version written shorter", m_keys.Sign(good, "4")},
        {"a version older than a newer installation's", m_keys.Sign(good), "4.2"},
        // Without a record the updater's own version is the installed one.
        {"a version older than the updater's own", m_keys.Sign(good, "1.0"), ""},
        {"the manifest of another archive", m_keys.Sign(other)},
        {"the archive's bare signature",
         qmupdate::Sign(m_keys.pair.privatePem, qmtest::ReadFileText(good)).value_or("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied first, so that each case starts from the same files whatever the
        // one before did to the version record.
        fs::remove_all(m_install);
        updatetest::MakeInstallation(m_install);
        if (c.installed.empty()) {
            fs::remove(m_install + qmupdate::kInstalledVersionFile);
        } else {
            ASSERT_TRUE(updatetest::WriteFile(m_install + qmupdate::kInstalledVersionFile,
                                              c.installed + "\n"));
        }
        m_before = Install();
        m_dialog.Clear();
        ASSERT_TRUE(s_server->Publish(good, c.manifest));
        Run();
        // Refused before anything was unpacked.
        EXPECT_EQ(m_dialog.Steps(),
                  (std::vector<std::string>{std::string("Status ") + qmupdate::kFailedStatusText,
                                            Failed(), "Done"}));
        ExpectUntouched();
    }

    // A newer one than the record goes in, and is recorded.
    fs::remove_all(m_install);
    updatetest::MakeInstallation(m_install);
    ASSERT_TRUE(s_server->Publish(good, m_keys.Sign(good, "4.0.0.1")));
    m_dialog.Clear();
    Run();
    EXPECT_EQ(m_dialog.Steps().back(), "Done");
    EXPECT_EQ(qmtest::ReadFileText(m_install + qmupdate::kInstalledVersionFile), "4.0.0.1\n");
    // The refused cases started nothing, as ExpectUntouched checked each time, so the one start
    // belongs to this last run.
    EXPECT_EQ(m_started.size(), 1u);
}

TEST_F(UpdateWorker, InstalledFilesTakeTheInstallationsModesWhateverTheArchiveSays) {
    const std::string archive = m_temp.File("modes.zip");
    {
        qmtest::ZipWriter zip(archive);
        // 06777 is set-user-id and set-group-id on top of 0777; the installed file has to come out
        // as plain 0755. The split "\x7f" "ELF" literals below are needed because a hex escape
        // would swallow the E as another digit.
        zip.File("Quillmere", updatetest::kStandInConsole, S_IFREG | 06777)
            .File("qmupdate",
                  "\x7f"
                  "ELF the updater",
                  S_IFREG | 0600)
            .File("helper", "#!/bin/sh\n", std::nullopt)
            .File("shared.txt", "world-writable", S_IFREG | 0666)
            .File("group.txt", "group-writable", S_IFREG | 0775)
            .File("secret.dat", "private", S_IFREG | 0400)
            .Folder("open/", S_IFDIR | 0777)
            .File("open/sticky.dat", "sticky", S_IFREG | 01777)
            .Folder("closed/", S_IFDIR | 0500)
            .File("closed/inside.so",
                  "\x7f"
                  "ELF",
                  S_IFREG | 0644);
        ASSERT_TRUE(zip.Close());
    }
    ASSERT_TRUE(s_server->Publish(archive, m_keys.Sign(archive)));
    Run();
    ASSERT_EQ(m_dialog.Steps().back(), "Done");
    // Done also ends a failed run, so it is this start that proves the update went through.
    ASSERT_EQ(m_started.size(), 1u);
    // The archive's modes leave no trace: group.txt came with 0775 and ends as 0644, inside.so
    // came with 0644 and ends as 0755, and helper came with none. The files here that begin with
    // the ELF mark or "#!" get 0755. A doubled line end is the file's own plus the snapshot's.
    EXPECT_EQ(Install(), std::string("Quillmere 0755 file ") + updatetest::kStandInConsole +
                             "\n"
                             "closed 0755 folder\n"
                             "closed/inside.so 0755 file \x7f"
                             "ELF\n"
                             "group.txt 0644 file group-writable\n"
                             "helper 0755 file #!/bin/sh\n\n"
                             "open 0755 folder\n"
                             "open/sticky.dat 0644 file sticky\n"
                             "qmupdate 0755 file \x7f"
                             "ELF the updater\n"
                             "qmupdate.version 0644 file 4.1.0.0\n\n"
                             "readme.txt 0644 file old readme\n"
                             "secret.dat 0644 file private\n"
                             "settings.dat 0644 file kept\n"
                             "shared.txt 0644 file world-writable\n");
}

TEST_F(UpdateWorker, WithoutAnInstallationFolderNothingIsFetched) {
    m_surroundings.installFolder.clear();
    Run();
    // The setup address is still offered, since it depends on the host and not on the folder.
    EXPECT_EQ(m_dialog.Steps(),
              (std::vector<std::string>{std::string("Status ") + qmupdate::kFailedStatusText,
                                        Failed(), "Done"}));
    EXPECT_EQ(s_server->Requests(), "");
}

TEST_F(UpdateWorker, OldFilesThatCannotBePutBackStayInTheBackup) {
    // The third step fails, and so does every step of putting things back.
    int calls = 0;
    m_surroundings.rename = [&](const std::string& from, const std::string& to) {
        ++calls;
        // Calls 1 and 2 succeed, so the old console is already aside when call 3 fails. The undo
        // uses the same function and fails from its first rename on.
        if (calls >= 3) {
            errno = EIO;
            return -1;
        }
        return std::rename(from.c_str(), to.c_str());
    };
    Run();
    EXPECT_EQ(m_dialog.Steps().back(), "Done");
    // An installation left half moved must not be started.
    EXPECT_TRUE(m_started.empty());
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(m_install)) {
        const std::string name = entry.path().filename().string();
        // The work folder is found by the start of its name. It normally goes away with the run,
        // but here its backup holds the only copy of the old console, so removing it would lose
        // that file.
        if (name.rfind("qmud", 0) == 0) {
            kept.push_back(name);
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    // The old console went aside first; it is still there to be put back by hand.
    EXPECT_EQ(qmtest::ReadFileText(m_install + kept[0] + "/backup/Quillmere"),
              "#!/bin/sh\necho \"old console started\" >> \"$QM_STANDIN_MARK\"\n");
}

}  // namespace
