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
