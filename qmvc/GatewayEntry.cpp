// The library's entry points: the attach step the host runs once before it serves, and the three
// calls of the extension interface.
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "common/Log.h"
#include "platform/isapi/Extension.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"

#define QMVC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kDescription = "Quillmere visitor web gateway";

}  // namespace

// Reads the configuration once; the gateway also runs without one (every handler then takes its
// no-data path), so the answer is always true.
QMVC_EXPORT bool AttachExtension() {
    static std::once_flag once;
    std::call_once(once, qmvc::AttachGateway);
    return true;
}

QMVC_EXPORT bool GetExtensionVersion(platform::isapi::ExtensionVersion* version) {
    if (version == nullptr) {
        return false;
    }
    version->version = platform::isapi::kInterfaceVersion;
    std::strncpy(version->description, kDescription, sizeof version->description - 1);
    version->description[sizeof version->description - 1] = '\0';
    return true;
}

QMVC_EXPORT uint32_t HttpExtensionProc(platform::isapi::ExtensionRequest* ecb) {
    // Read already when the host asked whether it waits only for the pipe.
    std::shared_ptr<CGatewayRequest> request =
        std::static_pointer_cast<CGatewayRequest>(ecb->KeptState());
    if (!request) {
        request.reset(new (std::nothrow) CGatewayRequest(ecb));
    }
    if (!request) {
        return platform::isapi::kRequestSuccess;
    }
    const qmvc::PipeRequestScope scope(ecb);
    try {
        request->Dispatch();
    } catch (const std::exception& e) {
        // Nothing may escape into the host; the request ends with what was written.
        FILE_LOG(logERROR) << "Request failed: " << e.what();
    }
    return platform::isapi::kRequestSuccess;
}

// The tracking and chat polls wait only for the server's pipe: the host may answer them on its
// event loop. Whatever fails here sends the request to a thread of its own.
QMVC_EXPORT bool HttpExtensionSharesThread(platform::isapi::ExtensionRequest* ecb) {
    try {
        auto request = std::make_shared<CGatewayRequest>(ecb);
        const bool waitsOnlyForPipe = request->WaitsOnlyForPipe();
        ecb->KeepState(std::move(request));
        return waitsOnlyForPipe;
    } catch (const std::exception&) {
        return false;
    }
}

QMVC_EXPORT bool TerminateExtension(uint32_t) {
    return true;
}
