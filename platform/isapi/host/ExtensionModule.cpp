/*
 * Binds an extension library's entry points with dlsym and forwards the host's calls to them.
 * Start may be called only after Load returned true, because it calls m_version without a null
 * check. Call and SharesThread then go through the pointers Load filled. Unload ends the sequence,
 * and the destructor runs it too.
 */
#include "platform/isapi/host/ExtensionModule.h"

#include <dlfcn.h>

namespace platform::isapi {

namespace {

template <typename Function>
bool Find(void* handle, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) {
        error = std::string("the extension does not export ") + name;
        return false;
    }
    return true;
}

}  // namespace

ExtensionModule::~ExtensionModule() {
    Unload();
}

bool ExtensionModule::Load(const std::string& path, std::string& error) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return false;
    }
    // Looked up without Find because this export is optional: a null pointer here is no failure
    // and makes SharesThread answer false.
    m_sharesThread = reinterpret_cast<HttpExtensionSharesThreadFunction>(
        dlsym(m_handle, kHttpExtensionSharesThreadName));
    // The chain stops at the first missing name, which is the one error reports. The terminate
    // function comes last, so after a failed Load it is still null and Unload closes the handle
    // without calling it.
    return Find(m_handle, kAttachExtensionName, m_attach, error) &&
           Find(m_handle, kGetExtensionVersionName, m_version, error) &&
           Find(m_handle, kHttpExtensionProcName, m_proc, error) &&
           Find(m_handle, kTerminateExtensionName, m_terminate, error);
}

bool ExtensionModule::Start(std::string& description, std::string& error) {
    if (m_attach == nullptr || !m_attach()) {
        error = "the extension's attach step failed";
        return false;
    }
    ExtensionVersion version;
    if (!m_version(&version)) {
        error = "the extension reports no version";
        return false;
    }
    // Just the upper 16 bits must agree: 0x00050001 and 0x00050000 both give 5 and match, while
    // 0x00060000 gives 6 and is refused.
    if ((version.version >> 16) != (kInterfaceVersion >> 16)) {
        error =
            "the extension is built for interface version " + std::to_string(version.version >> 16);
        return false;
    }
    // The library filled this array, so a terminator is forced into the last place to keep the
    // string copy inside it.
    version.description[sizeof version.description - 1] = '\0';
    description = version.description;
    return true;
}

uint32_t ExtensionModule::Call(ExtensionRequest& request) const {
    return m_proc != nullptr ? m_proc(&request) : kRequestError;
}

bool ExtensionModule::SharesThread(ExtensionRequest& request) const {
    return m_sharesThread != nullptr && m_proc != nullptr && m_sharesThread(&request);
}

void ExtensionModule::Unload() {
    // Terminate has to run while the library is still open. The flag and the nulled handle make a
    // second call, such as the destructor's after an explicit Unload, do nothing.
    if (m_handle != nullptr && !m_terminated && m_terminate != nullptr) {
        m_terminate(kTerminateMustUnload);
        m_terminated = true;
    }
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

}  // namespace platform::isapi
