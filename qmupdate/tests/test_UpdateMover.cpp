// Moving an unpacked update into the installation: sub-folders recreated, replaced files kept
// aside, "_system_" left out; a failure at any step undoes every step before it, so that the
// installation is byte-identical to what it was; the updater's own program falls back to its
// side file.
#include "qmupdate/UpdateMover.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "console/core/UpdaterServices.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

class UpdateMover : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_source = m_temp.File("files");
        m_install = m_temp.File("install") + "/";
        m_backup = m_temp.File("backup");
        fs::create_directories(m_backup);

        Write(m_install + "Quillmere", "old console", 0755);
        Write(m_install + "qmupdate", "old updater", 0755);
        Write(m_install + "keep.txt", "not in the update");
        Write(m_install + "skins/old.skin", "old skin");

        MakeSource();
    }

    // The unpacked update.
    void MakeSource() {
        fs::remove_all(m_source);
        Write(m_source + "/Quillmere", "new console", 0755);
        Write(m_source + "/qmupdate", "new updater", 0700);
        Write(m_source + "/skins/old.skin", "new skin");
        Write(m_source + "/skins/deep/new.skin", "deep skin", 0600);
        Write(m_source + "/plugins/p.so", "plug-in", 0755);
        Write(m_source + "/_system_/driver", "stays out");
        Write(m_source + "/plugins/_system_/x", "stays out too");
        chmod((m_source + "/plugins").c_str(), 0750);
    }

    std::string Install() const { return qmtest::FolderSnapshot(m_install); }

    qmtest::TempFolder m_temp;
    std::string m_source;
    std::string m_install;
    std::string m_backup;
};

TEST_F(UpdateMover, PutsEveryEntryInPlaceWithItsModeAndKeepsTheReplacedOnesAside) {
    int counter = 0;
    const qmupdate::MoveOutcome outcome =
        qmupdate::MoveUpdateFiles(m_source, m_install, m_backup, counter);
    ASSERT_TRUE(outcome.moved) << outcome.error;
    // Quillmere, qmupdate, plugins, plugins/p.so, skins, skins/deep, skins/deep/new.skin,
    // skins/old.skin.
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(Install(),
              "Quillmere 0755 file new console\n"
              "keep.txt 0644 file not in the update\n"
              "plugins 0750 folder\n"
              "plugins/p.so 0755 file plug-in\n"
              "qmupdate 0700 file new updater\n"
              "skins 0755 folder\n"
              "skins/deep 0755 folder\n"
              "skins/deep/new.skin 0600 file deep skin\n"
              "skins/old.skin 0644 file new skin\n");
    EXPECT_EQ(qmtest::FolderSnapshot(m_backup),
              "Quillmere 0755 file old console\n"
              "qmupdate 0755 file old updater\n"
              "skins 0700 folder\n"
              "skins/old.skin 0644 file old skin\n");
    // What was skipped stays where it was unpacked.
    EXPECT_TRUE(fs::exists(m_source + "/_system_/driver"));
    EXPECT_TRUE(fs::exists(m_source + "/plugins/_system_/x"));
}

TEST_F(UpdateMover, AFailureAtAnyStepLeavesTheInstallationAsItWas) {
    const std::string before = Install();
    // Every rename of the move, one after the other, is the one that fails.
    for (int failing = 1;; ++failing) {
        SCOPED_TRACE(failing);
        MakeSource();
        // Without the updater's own program, whose failed step has a way out of its own.
        fs::remove(m_source + "/qmupdate");
        fs::remove_all(m_backup);
        fs::create_directories(m_backup);
        int calls = 0;
        const qmupdate::RenameFunction rename = [&](const std::string& from,
                                                    const std::string& to) {
            if (++calls == failing) {
                errno = EIO;
                return -1;
            }
            return std::rename(from.c_str(), to.c_str());
        };
        int counter = 0;
        const qmupdate::MoveOutcome outcome =
            qmupdate::MoveUpdateFiles(m_source, m_install, m_backup, counter, rename);
        if (outcome.moved) {
            // Past the last rename: every one of them has failed once before.
            EXPECT_GT(failing, 5);
            break;
        }
        EXPECT_TRUE(outcome.restored);
        EXPECT_FALSE(outcome.error.empty());
        ASSERT_EQ(Install(), before);
    }
}

TEST_F(UpdateMover, AFileAndAFolderNeverTakeEachOthersPlace) {
    const std::string before = Install();
    // A folder of the installation where the update has a file ("zz" sorts last, so the move
    // has begun when it fails).
    Write(m_install + "zz/inside", "folder content");
    Write(m_source + "/zz", "a file");
    const std::string withFolder = Install();
    int counter = 0;
    qmupdate::MoveOutcome outcome =
        qmupdate::MoveUpdateFiles(m_source, m_install, m_backup, counter);
    EXPECT_FALSE(outcome.moved);
    EXPECT_TRUE(outcome.restored);
    EXPECT_NE(outcome.error.find("a folder stands where the file"), std::string::npos);
    EXPECT_EQ(Install(), withFolder);

    // A file of the installation where the update has a folder.
    fs::remove_all(m_install + "zz");
    fs::remove(m_source + "/zz");
    Write(m_install + "zz", "a file");
    Write(m_source + "/zz/inside", "folder content");
    const std::string withFile = Install();
    outcome = qmupdate::MoveUpdateFiles(m_source, m_install, m_backup, counter);
    EXPECT_FALSE(outcome.moved);
    EXPECT_TRUE(outcome.restored);
    EXPECT_EQ(Install(), withFile);
    EXPECT_NE(before, withFile);
}

TEST_F(UpdateMover, TheUpdaterThatCannotReplaceItselfLeavesItsSideFile) {
    Write(m_install + console::kUpdaterSideFile, "an older side file");
    const std::string updater = m_install + console::kUpdaterProgram;
    const qmupdate::RenameFunction rename = [&](const std::string& from, const std::string& to) {
        if (to == updater && from.rfind(m_source, 0) == 0) {
            errno = ETXTBSY;
            return -1;
        }
        return std::rename(from.c_str(), to.c_str());
    };
    int counter = 0;
    const qmupdate::MoveOutcome outcome =
        qmupdate::MoveUpdateFiles(m_source, m_install, m_backup, counter, rename);
    ASSERT_TRUE(outcome.moved) << outcome.error;
    EXPECT_EQ(qmtest::ReadFileText(updater), "old updater");
    EXPECT_EQ(qmtest::ReadFileText(m_install + console::kUpdaterSideFile), "new updater");
    EXPECT_EQ(qmtest::ReadFileText(m_install + "Quillmere"), "new console");
}

TEST_F(UpdateMover, CountsNothingWhenOnlySystemEntriesCame) {
    fs::remove_all(m_source);
    Write(m_source + "/_system_/driver", "stays out");
    const std::string before = Install();
    int counter = 0;
    const qmupdate::MoveOutcome outcome =
        qmupdate::MoveUpdateFiles(m_source, m_install, m_backup, counter);
    EXPECT_TRUE(outcome.moved);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(Install(), before);
}

}  // namespace
