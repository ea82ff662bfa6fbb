#pragma once

#include <string>

#include "platform/isapi/Extension.h"

namespace platform::isapi {

// An extension library loaded with dlopen. It stays in memory to the end of the process, even
// after Unload: the C library may keep pointers into it (its syslog ident, for one).
class ExtensionModule {
public:
    ExtensionModule() = default;
    ~ExtensionModule();
    ExtensionModule(const ExtensionModule&) = delete;
    ExtensionModule& operator=(const ExtensionModule&) = delete;

    // Loads the library and finds its four entry points; false with a reason otherwise.
    bool Load(const std::string& path, std::string& error);
    // The attach step, then the version; false with a reason when either fails.
    bool Start(std::string& description, std::string& error);
    // One request; kRequestError when the library is not loaded.
    uint32_t Call(ExtensionRequest& request) const;
    // Whether the request may be answered on the host's event loop: the library's own answer,
    // false when it has no HttpExtensionSharesThread.
    bool SharesThread(ExtensionRequest& request) const;
    // TerminateExtension, once.
    void Unload();

private:
    void* m_handle = nullptr;
    AttachExtensionFunction m_attach = nullptr;
    GetExtensionVersionFunction m_version = nullptr;
    HttpExtensionProcFunction m_proc = nullptr;
    TerminateExtensionFunction m_terminate = nullptr;
    HttpExtensionSharesThreadFunction m_sharesThread = nullptr;
    bool m_terminated = false;
};

}  // namespace platform::isapi
