// Unpacking the updater's archives: folders recreated, modes kept, and an archive refused as a
// whole, before anything is written, when an entry could reach outside the folder, is no plain
// data or passes the bounds; damaged data fails the run.
#include "platform/unzip/Unzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/FolderSnapshot.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ZipWriter.h"

using platform::unzip::CheckEntryName;
using platform::unzip::SingleEntryUnzip;
using platform::unzip::UnzipOptions;
using platform::unzip::UnzipResult;

namespace {

// Each test gets an archive path and an empty output folder side by side in one temporary folder.
// The replace callback stays unset, and the messages of all runs in a test add up in m_printed.
class Unzip : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running without a folder to work
        // in.
        ASSERT_FALSE(m_temp.Path().empty());
        m_archive = m_temp.File("update.zip");
        m_options.archivePath = m_archive;
        m_options.extractFolder = m_temp.File("out");
        std::filesystem::create_directories(m_options.extractFolder);
        m_callbacks.print = [this](const std::string& text) { m_printed += text + "\n"; };
    }

    UnzipResult Extract() { return SingleEntryUnzip(m_options, m_callbacks); }
    // One text for the whole output folder, with name, mode, kind and content of each item; an
    // empty folder gives an empty text.
    std::string Out() const { return qmtest::FolderSnapshot(m_options.extractFolder); }

    qmtest::TempFolder m_temp;
    std::string m_archive;
    UnzipOptions m_options;
    platform::unzip::UnzipCallbacks m_callbacks;
    std::string m_printed;
};

TEST_F(Unzip, RecreatesFoldersAndKeepsTheArchivesModes) {
    qmtest::ZipWriter zip(m_archive);
    // "from-windows.txt" is given no mode and must get the 0644 default. "data.bin" loses its
    // set-id bit, 04755 to 0755, and "locked" goes from 0555 to 0755. "sub" and "sub/deeper" have
    // no entries of their own, so they show the default for parents made on the way.
    zip.File("Quillmere", "#!/bin/sh\n", S_IFREG | 0755)
        .File("readme.txt", "hello")
        .File("from-windows.txt", "no modes", std::nullopt)
        .File("sub/deeper/data.bin", std::string("\0\1\2", 3), S_IFREG | 04755)
        .Folder("locked/", S_IFDIR | 0555)
        .File("locked/inside.txt", "in a read-only folder")
        .Folder("empty/")
        .File("zero", "");
    ASSERT_TRUE(zip.Close());

    ASSERT_EQ(Extract(), UnzipResult::kOk) << m_printed;
    // Set-id bits never come through; a folder keeps the owner's rights.
    EXPECT_EQ(Out(),
              "Quillmere 0755 file #!/bin/sh\n\n"
              "empty 0755 folder\n"
              "from-windows.txt 0644 file no modes\n"
              "locked 0755 folder\n"
              "locked/inside.txt 0644 file in a read-only folder\n"
              "readme.txt 0644 file hello\n"
              "sub 0755 folder\n"
              "sub/deeper 0755 folder\n"
              "sub/deeper/data.bin 0755 file " +
                  std::string("\0\1\2", 3) +
                  "\n"
                  "zero 0644 file \n");
}

TEST_F(Unzip, RefusesTheWholeArchiveForOneUnsafeEntry) {
    struct Case {
        std::string name;
        uint32_t mode;
        // A piece of the message expected, so that a case cannot pass by being refused for another
        // reason.
        const char* why;
    };
    const Case cases[] = {
        {"../outside", S_IFREG | 0644, "\"..\" part"},
        {"a/../../outside", S_IFREG | 0644, "\"..\" part"},
        {"/etc/outside", S_IFREG | 0644, "absolute"},
        {"a//b", S_IFREG | 0644, "empty part"},
        {"./a", S_IFREG | 0644, "\".\" part"},
        {"a\\..\\b", S_IFREG | 0644, "backslash"},
        {"link", S_IFLNK | 0777, "a link"},
        {"pipe", S_IFIFO | 0644, "a device, pipe or socket"},
        {"device", S_IFCHR | 0644, "a device, pipe or socket"},
        {"block", S_IFBLK | 0644, "a device, pipe or socket"},
        {"odd", S_IFDIR | 0755, "a folder and a file at once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the reason printed for an earlier case could satisfy the search below.
        m_printed.clear();
        {
            // The bad entry stands between two good ones, which shows that neither its place nor
            // what follows matters. Its content "/tmp" would be the target in the case of the
            // link.
            qmtest::ZipWriter zip(m_archive);
            // A good entry first: it must not be written either.
            zip.File("good.txt", "good").File(c.name, "/tmp", c.mode).File("after.txt", "x");
            ASSERT_TRUE(zip.Close());
        }
        EXPECT_EQ(Extract(), UnzipResult::kUnsafeEntry);
        // Still empty although "good.txt" came first, because the entries are all checked before
        // the first write.
        EXPECT_EQ(Out(), "");
        EXPECT_NE(m_printed.find(c.why), std::string::npos) << m_printed;
    }
    // Where "../outside" would have landed: beside the output folder, which the snapshot does not
    // cover.
    EXPECT_FALSE(std::filesystem::exists(m_temp.File("outside")));
}

TEST_F(Unzip, HoldsTheBoundsOfSizeAndCount) {
    {
        qmtest::ZipWriter zip(m_archive);
        zip.File("a", std::string(600, 'a')).File("b", std::string(500, 'b'));
        ASSERT_TRUE(zip.Close());
    }
    // The sizes add up to 600 + 500 = 1100, so this bound is one byte short and the next one fits
    // exactly.
    m_options.maxTotalBytes = 1099;
    EXPECT_EQ(Extract(), UnzipResult::kTooLarge);
    EXPECT_EQ(Out(), "");
    m_options.maxTotalBytes = 1100;
    // The size now fits, so only the count of two entries can cause the refusal.
    m_options.maxEntries = 1;
    EXPECT_EQ(Extract(), UnzipResult::kTooLarge);
    EXPECT_EQ(Out(), "");
    // Both bounds are now met exactly, which must be allowed.
    m_options.maxEntries = 2;
    EXPECT_EQ(Extract(), UnzipResult::kOk) << m_printed;
}

TEST_F(Unzip, FailsOnDamagedDataAndOnWhatIsNoArchive) {
    const std::string text(4000, 'q');
    {
        qmtest::ZipWriter zip(m_archive);
        zip.File("text", text);
        ASSERT_TRUE(zip.Close());
    }
    // One byte of the compressed data changed: the entry's checksum no longer matches.
    std::string bytes = qmtest::ReadFileText(m_archive);
    // A local header has 30 fixed bytes and the name has 4, so the data begins at byte 34.
    const size_t data = 30 + 4;  // behind the local header and the name "text"
    // An exclusive or with a value other than zero is sure to change the byte.
    bytes[data + 2] = static_cast<char>(bytes[data + 2] ^ 0x55);
    std::ofstream(m_archive, std::ios::binary | std::ios::trunc) << bytes;
    // The archive's directory is untouched, so opening and checking succeed and the damage shows
    // only when Copy reads the entry.
    EXPECT_EQ(Extract(), UnzipResult::kReadFailed) << m_printed;

    std::ofstream(m_archive, std::ios::binary | std::ios::trunc) << "not an archive";
    EXPECT_EQ(Extract(), UnzipResult::kCannotOpen);
    // A missing file gives the same result as one that is no archive.
    std::filesystem::remove(m_archive);
    EXPECT_EQ(Extract(), UnzipResult::kCannotOpen);
}

// Each name is fine by itself, so the check passes. Then "a" is written as a file, and making the
// folder "a" for "a/b" finds that file in its place.
TEST_F(Unzip, AFileCannotTakeAFoldersPlace) {
    {
        qmtest::ZipWriter zip(m_archive);
        zip.File("a", "file").File("a/b", "under a file");
        ASSERT_TRUE(zip.Close());
    }
    EXPECT_EQ(Extract(), UnzipResult::kWriteFailed);
}

TEST(UnzipNames, TellsSafeNamesFromUnsafeOnes) {
    // Dots are allowed inside a part, as in "..a" and "a..", and so is one trailing slash.
    for (const char* safe : {"a", "a/b", "folder/", "a/b/", "..a", "a..", ".hidden", "a b/c"}) {
        EXPECT_EQ(CheckEntryName(safe), "") << safe;
    }
    // "../" and "a//" show that taking off the trailing slash does not hide what stands before it.
    for (const char* unsafe : {"", "/", "/a", "..", "../", "a/..", "a/./b", "a//", "\\a"}) {
        EXPECT_NE(CheckEntryName(unsafe), "") << unsafe;
    }
}

}  // namespace
