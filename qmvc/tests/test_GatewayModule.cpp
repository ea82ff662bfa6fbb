// qmvc.so as the host loads it: the exported entry points, the attach step without a
// configuration file, and one request through the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/MD5.h"
#include "platform/isapi/Extension.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/tests/GatewayTestSupport.h"

namespace isapi = platform::isapi;

namespace {

class Module {
public:
    // Kept in memory after dlclose, as the host keeps it: the C library may still hold the
    // module's event log ident.
    explicit Module(const char* path)
        : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Module() {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    void* Find(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
    bool Loaded() const { return m_handle != nullptr; }

private:
    void* m_handle;
};

TEST(GatewayModule, ExportsTheEntryPointsAndServesWithoutAConfiguration) {
    gwtest::TempFolder folder;
    setenv("QM_MODULE_DIR", folder.Path().c_str(), 1);
    Module module(QMVC_MODULE);
    ASSERT_TRUE(module.Loaded()) << dlerror();
    auto attach =
        reinterpret_cast<isapi::AttachExtensionFunction>(module.Find(isapi::kAttachExtensionName));
    auto version = reinterpret_cast<isapi::GetExtensionVersionFunction>(
        module.Find(isapi::kGetExtensionVersionName));
    auto proc = reinterpret_cast<isapi::HttpExtensionProcFunction>(
        module.Find(isapi::kHttpExtensionProcName));
    auto terminate = reinterpret_cast<isapi::TerminateExtensionFunction>(
        module.Find(isapi::kTerminateExtensionName));
    ASSERT_TRUE(attach && version && proc && terminate);
    // Nothing of the common library leaks out of the module.
    EXPECT_EQ(
        module.Find("_ZN2qm9UrlEncodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
        nullptr);

    EXPECT_TRUE(attach());
    isapi::ExtensionVersion info;
    ASSERT_TRUE(version(&info));
    EXPECT_EQ(info.version, isapi::kInterfaceVersion);
    EXPECT_GT(std::strlen(info.description), 0u);

    isapi::FakeExtensionRequest ecb(gwtest::Get("t=bnk"));
    EXPECT_EQ(proc(&ecb), isapi::kRequestSuccess);
    EXPECT_EQ(ecb.GetResponse().StatusCode(), 200);
    EXPECT_NE(ecb.GetResponse().Body().find("<body></body>"), std::string::npos);
    isapi::FakeExtensionRequest silent(gwtest::Get("t=nothing"));
    EXPECT_EQ(proc(&silent), isapi::kRequestSuccess);
    EXPECT_TRUE(silent.Silent());
    EXPECT_TRUE(terminate(0));
    EXPECT_TRUE(terminate(isapi::kTerminateMustUnload));
    unsetenv("QM_MODULE_DIR");
}

// The host may answer on its event loop only what waits for nothing but the pipe: the polls and
// texts of the visitor's road, never a page that reads the database or sends mail, whatever the
// parameters make of the action.
TEST(GatewayModule, SaysWhichRequestsWaitOnlyForThePipe) {
    Module module(QMVC_MODULE);
    ASSERT_TRUE(module.Loaded()) << dlerror();
    auto shares = reinterpret_cast<isapi::HttpExtensionSharesThreadFunction>(
        module.Find(isapi::kHttpExtensionSharesThreadName));
    ASSERT_NE(shares, nullptr);
    const struct {
        const char* method;
        const char* query;
        const char* body;
        bool onLoop;
    } cases[] = {
        {"GET", "t=qmvt&gid=S1&sid=abc&qmvpid=1", "", true},
        {"GET", "T=QmVt&gid=S1", "", true},
        {"GET", "t=vcc&gid=S1&sid=abc", "", true},
        {"GET", "t=vcctl&gid=S1", "", true},
        {"GET", "t=atmsg&gid=S1", "", true},
        {"GET", "t=ce&gid=S1", "", true},
        {"GET", "t=nothing", "", true},
        {"GET", "t=io&gid=S1", "", false},
        {"GET", "t=vjs&gid=S1", "", false},
        {"GET", "gid=S1", "", false},  // the chat window
        {"GET", "t=arpts&gid=S1", "", false},
        // The action Dispatch runs is the one asked about, however often T comes.
        {"GET", "t=qmvt&t=oflsvy&gid=S1", "", false},
        {"GET", "t=oflsvy&t=qmvt&gid=S1", "", true},
        {"POST", "t=qmvt", "t=vmx&gid=S1", false},
        {"POST", "", "t=oflsvyp&gid=S1", false},
        // Refused at once by Dispatch: a thread of its own, where its warning is written.
        {"GET", "t=qmvt&gid=S%201", "", false},
    };
    for (const auto& c : cases) {
        isapi::FakeExtensionRequest ecb({{"REQUEST_METHOD", c.method}, {"QUERY_STRING", c.query}},
                                        c.body);
        EXPECT_EQ(shares(&ecb), c.onLoop) << c.method << " " << c.query << " " << c.body;
    }
    // The request is read once and answered as if it had not been asked about: what the host
    // holds of it is not read again (here it changes in between).
    auto proc = reinterpret_cast<isapi::HttpExtensionProcFunction>(
        module.Find(isapi::kHttpExtensionProcName));
    ASSERT_NE(proc, nullptr);
    isapi::FakeExtensionRequest asked(gwtest::Get("t=bnk"));
    ASSERT_TRUE(shares(&asked));
    asked.SetVariable("QUERY_STRING", "");
    EXPECT_EQ(proc(&asked), isapi::kRequestSuccess);
    EXPECT_NE(asked.GetResponse().Body().find("<body></body>"), std::string::npos);
    // A refused one says so once, where it is answered.
    isapi::FakeExtensionRequest refused(gwtest::Get("t=bnk&gid=S%201"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shares(&refused));
    const std::string whenAsked = testing::internal::GetCapturedStderr();
    refused.SetVariable("QUERY_STRING", "t=bnk");
    testing::internal::CaptureStderr();
    EXPECT_EQ(proc(&refused), isapi::kRequestSuccess);
    const std::string whenAnswered = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused.Silent());
    const std::string warning = "Request refused: the parameter GID holds characters";
    EXPECT_EQ(whenAsked.find(warning), std::string::npos) << whenAsked;
    const size_t first = whenAnswered.find(warning);
    EXPECT_NE(first, std::string::npos) << whenAnswered;
    EXPECT_EQ(whenAnswered.find(warning, first + 1), std::string::npos) << whenAnswered;
}

TEST(GatewayAttach, TakesTheDigestSaltFromTheConfiguration) {
    gwtest::TempFolder folder;
    gwtest::ConfigScope config;
    setenv("QM_MODULE_DIR", folder.Path().c_str(), 1);
    const std::string builtIn = qm::SaltedMd5Hex("S1");
    std::ofstream(folder.File("qmvc.config"))
        << "<configuration><appSettings><add key=\"DigestSalt\" value=\"00112233445566778a\"/>"
           "</appSettings></configuration>";
    qmvc::AttachGateway();
    const std::string configured = qm::SaltedMd5Hex("S1");
    EXPECT_NE(configured, builtIn);
    EXPECT_EQ(configured, qm::Md5Hex(std::string("S1") +
                                     std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x8a", 9)));
    // A salt that is not 18 hexadecimal digits leaves the one in use.
    std::ofstream(folder.File("qmvc.config"))
        << "<configuration><appSettings><add key=\"DigestSalt\" value=\"xyz\"/>"
           "</appSettings></configuration>";
    qmvc::AttachGateway();
    EXPECT_EQ(qm::SaltedMd5Hex("S1"), configured);
    qm::SetDigestSalt(qm::DefaultDigestSaltHex());
    unsetenv("QM_MODULE_DIR");
}

}  // namespace
