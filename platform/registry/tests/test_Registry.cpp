// The per-user store: typed values, names without case, the file it writes and its atomic
// rewrite.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/registry/Registry.h"
#include "tests/support/TempFolder.h"

using platform::registry::Store;
using platform::registry::ValueType;

namespace {

const std::string kKey = "Software\\Quillmere\\Quillmere\\Settings";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RegistryFile, ValuesKeepTheirTypeAndNamesMatchWithoutCase) {
    qmtest::TempFolder dir;
    // The folder of the file does not exist yet.
    Store store(dir.File("sub/registry.ini"));
    // A read with no file finds nothing and is no error.
    EXPECT_FALSE(store.GetNumber(kKey, "Port"));
    ASSERT_TRUE(store.SetNumber(kKey, "Port", 5258));
    // Covers the escapes for quote, backslash and newline, and two UTF-8 bytes that go through
    // unescaped.
    ASSERT_TRUE(store.SetText(kKey, "Switchboard", "Host \"A\" \\ x\ny \xc3\xa9"));
    // The length is given because the first byte is zero, which would otherwise end the literal at
    // once. The file holds it as hex:00,ff,10.
    ASSERT_TRUE(store.SetBinary(kKey, "pwd", std::string("\x00\xff\x10", 3)));

    // Another object on the same file, names and key in other cases.
    Store other(dir.File("sub/registry.ini"));
    // The backslash at the end is dropped by NormalKey before the lookup.
    const std::string key = "software\\QUILLMERE\\quillmere\\settings\\";
    EXPECT_EQ(other.GetNumber(key, "PORT"), 5258u);
    EXPECT_EQ(other.GetText(key, "switchboard"), "Host \"A\" \\ x\ny \xc3\xa9");
    EXPECT_EQ(other.GetBinary(key, "PWD"), std::string("\x00\xff\x10", 3));
    // A value read as another type is missing for that read.
    EXPECT_FALSE(other.GetText(key, "Port"));
    EXPECT_FALSE(other.GetNumber(key, "Switchboard"));

    // A change in other case replaces the value and keeps the first spelling.
    ASSERT_TRUE(other.SetNumber(key, "pORT", 6000));
    // store still has its own earlier list in memory; the file that other renamed into place has
    // another stamp, which makes store read again.
    EXPECT_EQ(store.GetNumber(kKey, "Port"), 6000u);
    EXPECT_EQ(store.ValueNames(kKey), (std::vector<std::string>{"Port", "Switchboard", "pwd"}));
    EXPECT_EQ(ReadAll(dir.File("sub/registry.ini")).find("pORT"), std::string::npos);
}

TEST(RegistryFile, TheFoldersItMakesAreTheUsersAloneAndOthersKeepTheirMode) {
    qmtest::TempFolder dir;
    // Sets a known mode, so that the last check can tell whether the store changed a folder it did
    // not make.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    Store store(dir.File("a/b/registry.ini"));
    ASSERT_TRUE(store.SetNumber(kKey, "Port", 5258));
    auto mode = [](const std::string& path) {
        struct stat info {};
        // A missing folder gives 0, which matches none of the modes expected below.
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(mode(dir.File("a")), 0700u);
    EXPECT_EQ(mode(dir.File("a/b")), 0700u);
    EXPECT_EQ(mode(dir.Path()), 0755u);
}

TEST(RegistryFile, MalformedLinesReadAsMissingAndSurviveARewrite) {
    qmtest::TempFolder dir;
    const std::string path = dir.File("registry.ini");
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before the store reads it.
    std::ofstream(path) << "[" << kKey << "]\n"
                        << "\"Port\"=dword:zz\n"
                        << "\"Skin\"=\"201\"\n"
                        << "\"AwayIdle\"=dword:00000001\n"
                        << "garbage without a name\n"
                        << "\"Dup\"=dword:00000001\n"
                        << "\"Dup\"=dword:00000002\n";
    Store store(path);
    // "zz" is neither eight characters long nor hex, so the value is kept as raw.
    EXPECT_FALSE(store.GetNumber(kKey, "Port"));
    EXPECT_FALSE(store.GetNumber(kKey, "Skin"));  // a text where a number belongs
    EXPECT_EQ(store.GetNumber(kKey, "AwayIdle"), 1u);
    EXPECT_EQ(store.GetNumber(kKey, "Dup"), 2u);
    std::optional<platform::registry::Value> raw = store.Get(kKey, "Port");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, ValueType::kRaw);

    ASSERT_TRUE(store.SetNumber(kKey, "MailWidth", 350));
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("garbage without a name"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Skin\"=\"201\""), std::string::npos) << text;
    // Writing the malformed value replaces its line.
    ASSERT_TRUE(store.SetNumber(kKey, "Port", 5258));
    // The raw entry kept the name Port, so Set finds it and changes it in place.
    EXPECT_EQ(ReadAll(path).find("dword:zz"), std::string::npos);
    EXPECT_EQ(Store(path).GetNumber(kKey, "Port"), 5258u);
}

TEST(RegistryFile, AKeyWithSubkeysIsNotDeleted) {
    qmtest::TempFolder dir;
    Store store(dir.File("registry.ini"));
    ASSERT_TRUE(store.SetNumber("Software\\Q\\Layout", "A", 1));
    ASSERT_TRUE(store.SetNumber("Software\\Q\\Layout\\Pane", "B", 2));
    ASSERT_TRUE(store.SetNumber("Software\\Q\\Layout-Bar0", "C", 3));
    // No section has this key; it exists through the three keys below it.
    EXPECT_TRUE(store.KeyExists("software\\q"));
    EXPECT_FALSE(store.DeleteKey("Software\\Q\\Layout"));
    EXPECT_EQ(store.GetNumber("Software\\Q\\Layout", "A"), 1u);
    // The subkey has to go first; after that nothing lies below Layout and it can be deleted too.
    EXPECT_TRUE(store.DeleteKey("Software\\Q\\Layout\\Pane"));
    EXPECT_TRUE(store.DeleteKey("Software\\Q\\Layout"));
    EXPECT_FALSE(store.KeyExists("Software\\Q\\Layout"));
    // A sibling whose name starts the same is no subkey.
    EXPECT_EQ(store.GetNumber("Software\\Q\\Layout-Bar0", "C"), 3u);
    EXPECT_FALSE(store.DeleteKey("Software\\Q\\Missing"));
    EXPECT_TRUE(store.DeleteValue("Software\\Q\\Layout-Bar0", "c"));
    // The first call removed the value from the file, so the second finds none.
    EXPECT_FALSE(store.DeleteValue("Software\\Q\\Layout-Bar0", "c"));
}

TEST(RegistryFile, ACrashWhileWritingLeavesTheOldFile) {
    qmtest::TempFolder dir;
    const std::string path = dir.File("registry.ini");
    {
        Store store(path);
        ASSERT_TRUE(store.SetText(kKey, "Switchboard", "old.example"));
    }
    const std::string before = ReadAll(path);
    // The old content fits under the limit set in the child, so it is the 100000-byte value that
    // goes over it.
    ASSERT_LT(before.size(), 4096u);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The write of the new file is cut off by the kernel part-way: the process dies there.
        rlimit limit{4096, 4096};
        // The first write stops short at 4096 bytes. WriteAll then tries to write the rest, and
        // that call raises SIGXFSZ before the rename is reached.
        setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across fork, and write would then only return an error,
        // so the default action is set to make it fatal.
        signal(SIGXFSZ, SIG_DFL);
        Store store(path);
        store.SetText(kKey, "Switchboard", std::string(100000, 'x'));
        // Leaves without running the test program's exit handlers in the child. Getting here means
        // that no signal came, which the parent reports as a failure.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write was not cut off";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    // Only the temporary file was cut off; the store itself was never opened for writing.
    EXPECT_EQ(ReadAll(path), before);
    Store store(path);
    EXPECT_EQ(store.GetText(kKey, "Switchboard"), "old.example");
    // The next write goes through and the store stays readable.
    ASSERT_TRUE(store.SetText(kKey, "Switchboard", "new.example"));
    // A new object has nothing in memory, so this value comes from the disk.
    EXPECT_EQ(Store(path).GetText(kKey, "Switchboard"), "new.example");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The 0600 of the temporary file came along with the rename, so group and others have no
    // access.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
