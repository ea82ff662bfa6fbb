// The routines nothing calls: the hex digit, the rich edit's stream-in callback on real files,
// the bounded inflation, the plug-in holder with a plug-in built here, the test dispatch object.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "console/dormant/Routines.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace dormant;

TEST(HexDigit, TakesAnyCharacter) {
    const std::vector<std::pair<char, int>> cases = {
        {'0', 0},
        {'9', 9},
        {'A', 10},
        {'F', 15},
        {'a', 10},
        {'f', 15},
        // Outside the digits the old arithmetic goes on regardless.
        {'G', 16},
        {'g', 16},
        {'Z', 35},
        {'z', 35},
        {'@', 16},
        {' ', -16},
        {'/', -1},
        {':', 10},
        {'`', 9},
    };
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(HexDigit(c), value) << c;
    }
}

// Streams the whole file through the callback as the rich edit does: blocks of the size it asks
// for until a read of 0 bytes, stopping at a non-zero answer.
uint32_t StreamIn(int fd, int32_t blockSize, std::string& text) {
    std::vector<uint8_t> block(static_cast<size_t>(blockSize));
    for (;;) {
        int32_t got = -1;
        const uint32_t result =
            RichEditStreamInCallback(static_cast<uintptr_t>(fd), block.data(), blockSize, &got);
        if (result != 0) {
            return result;
        }
        if (got == 0) {
            return 0;
        }
        text.append(block.begin(), block.begin() + got);
    }
}

TEST(RichEditStreamIn, ReadsAFileOfManyBlocksWhole) {
    qmtest::TempFolder folder;
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        content += "{\\rtf1 line " + std::to_string(i) + "\\par}\n";
    }
    { std::ofstream(folder.File("chat.rtf"), std::ios::binary) << content; }
    const int fd = open(folder.File("chat.rtf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    // Full blocks answer 0 as well, so the control goes on to the end.
    EXPECT_EQ(StreamIn(fd, 4096, text), 0u);
    EXPECT_EQ(text, content);
    close(fd);
}

TEST(RichEditStreamIn, AFailedReadStopsTheControlWithTheError) {
    qmtest::TempFolder folder;
    // A folder opens for reading, but reading it fails.
    const int fd = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    EXPECT_EQ(StreamIn(fd, 4096, text), static_cast<uint32_t>(EISDIR));
    EXPECT_TRUE(text.empty());
    close(fd);
    // A descriptor that is not open.
    EXPECT_EQ(StreamIn(fd, 4096, text), static_cast<uint32_t>(EBADF));
    int32_t got = 5;
    uint8_t byte;
    EXPECT_NE(RichEditStreamInCallback(0, &byte, -1, &got), 0u);
    EXPECT_EQ(got, 0);
}

std::string Compress(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    out.resize(size);
    return out;
}

TEST(UncompressToNewBuffer, InflatesWithinTheExpectedSizeOnly) {
    const std::string original(100000, 'q');
    const std::string packed = Compress(original);
    EXPECT_EQ(UncompressToNewBuffer(packed, 100000), original);
    EXPECT_EQ(UncompressToNewBuffer(packed, 200000), original);  // the bytes it holds
    EXPECT_EQ(UncompressToNewBuffer(packed, 99999), std::nullopt);
    EXPECT_EQ(UncompressToNewBuffer("not zlib data", 100), std::nullopt);
    EXPECT_EQ(UncompressToNewBuffer(packed.substr(0, packed.size() / 2), 100000), std::nullopt);
    // A claim beyond the cap, or below zero, is refused before anything is allocated.
    EXPECT_EQ(UncompressToNewBuffer(packed, kMaxExpectedSize + 1), std::nullopt);
    EXPECT_EQ(UncompressToNewBuffer(packed, -1), std::nullopt);
}

int32_t HostCallback(const char* request, int32_t index) {
    return request != nullptr && std::string(request) == "REQUEST" ? 40 + index : -1;
}

class PluginHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QM_TEST_PLUGIN_TRACE", folder.File("trace").c_str(), 1);
        unsetenv("QM_TEST_PLUGIN_FAIL");
    }
    void TearDown() override {
        unsetenv("QM_TEST_PLUGIN_TRACE");
        unsetenv("QM_TEST_PLUGIN_FAIL");
    }
    static void* Open() { return dlopen(QM_HOLDER_PLUGIN, RTLD_NOW | RTLD_LOCAL); }
    std::string Trace() const { return qmtest::ReadFileText(folder.File("trace")); }

    qmtest::TempFolder folder;
};

TEST_F(PluginHolderTest, LoadsWithItsRecordAndUnloadsOnce) {
    void* module = Open();
    ASSERT_NE(module, nullptr) << dlerror();
    {
        CPluginHolder holder(module, &HostCallback, 2);
        ASSERT_TRUE(holder.Load());
        EXPECT_TRUE(holder.IsLoaded());
        EXPECT_FALSE(holder.Load());
        EXPECT_EQ(Trace(), "abi 1\nargument 2\ncallback 42\n");
        holder.Unload();
        EXPECT_FALSE(holder.IsLoaded());
        holder.Unload();
    }
    EXPECT_EQ(Trace(), "abi 1\nargument 2\ncallback 42\nUnload 0\n");
}

TEST_F(PluginHolderTest, AFailedLoadIsNotUnloaded) {
    setenv("QM_TEST_PLUGIN_FAIL", "1", 1);
    CPluginHolder holder(Open(), &HostCallback, 0);
    EXPECT_FALSE(holder.Load());
    EXPECT_FALSE(holder.IsLoaded());
    holder.Unload();
    EXPECT_EQ(Trace(), "abi 1\nargument 0\ncallback 40\n");
    // A library without the entry point, and none at all.
    CPluginHolder noEntry(dlopen(nullptr, RTLD_NOW), &HostCallback, 0);
    EXPECT_FALSE(noEntry.Load());
    CPluginHolder nothing(nullptr, &HostCallback, 0);
    EXPECT_FALSE(nothing.Load());
}

TEST(TestDispatch, KnowsOneNameAndOneProperty) {
    CTestDispatch* object = CTestDispatch::Create();
    std::vector<int32_t> ids;
    EXPECT_EQ(object->GetIDsOfNames({"xxyyzz"}, ids), CTestDispatch::Result::kOk);
    EXPECT_EQ(ids, std::vector<int32_t>{12345});
    EXPECT_EQ(object->GetIDsOfNames({"xxyyzz", "XXYYZZ"}, ids),
              CTestDispatch::Result::kUnknownName);
    EXPECT_EQ(ids, (std::vector<int32_t>{12345, -1}));
    std::string value;
    EXPECT_EQ(object->Invoke(12345, true, value), CTestDispatch::Result::kOk);
    EXPECT_EQ(value, "Wibble");
    EXPECT_EQ(object->Invoke(1, true, value), CTestDispatch::Result::kMemberNotFound);
    EXPECT_EQ(object->GetTypeInfo(), CTestDispatch::Result::kNotImplemented);

    CTestDispatch* same = nullptr;
    EXPECT_EQ(object->QueryInterface(CTestDispatch::kInterfaceName, &same),
              CTestDispatch::Result::kOk);
    EXPECT_EQ(same, object);
    CTestDispatch* other = object;
    EXPECT_EQ(object->QueryInterface("IOther", &other), CTestDispatch::Result::kNoInterface);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(same->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
