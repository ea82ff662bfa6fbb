/*
 * Manages one plug-in library's lifetime, inflates zlib data within a size limit, and answers for
 * a small reference-counted dispatch object; the remaining helpers keep no state. A plug-in holder
 * serves for one load: Load binds and starts the library, Unload stops and frees it, and Load then
 * refuses. Each successful QueryInterface on the dispatch object needs its own Release.
 */
#include "console/dormant/Routines.h"

#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

namespace dormant {

CPluginHolder::CPluginHolder(void* module, QMPluginHostCallback callback, int32_t argument)
    : m_module(module), m_callback(callback), m_argument(argument) {}

CPluginHolder::~CPluginHolder() {
    Unload();
    // Needed for a library that was never started: without a host record Unload returns before
    // freeing it.
    FreeLibrary();
}

bool CPluginHolder::Load() {
    // The host record doubles as the loaded flag, so a second Load answers false and leaves the
    // running plug-in alone.
    if (m_module == nullptr || m_host) {
        return false;
    }
    auto load = reinterpret_cast<QMPluginLoad>(dlsym(m_module, "Load"));
    m_unload = reinterpret_cast<QMPluginUnload>(dlsym(m_module, "Unload"));
    if (load == nullptr) {
        FreeLibrary();
        return false;
    }
    m_host = std::make_unique<QMPluginHostRecord>();
    m_host->callback = m_callback;
    m_host->abiVersion = QM_PLUGIN_ABI_VERSION;
    m_host->index = m_argument;
    if (load(m_host.get()) != 0) {
        m_host.reset();
        FreeLibrary();
        return false;
    }
    return true;
}

void CPluginHolder::Unload() {
    if (!m_host) {
        return;
    }
    // The function lies in the library and the plug-in was given the record's address, so this
    // call comes before both are released.
    if (m_unload != nullptr) {
        m_unload();
    }
    m_host.reset();
    FreeLibrary();
}

void CPluginHolder::FreeLibrary() {
    if (m_module != nullptr) {
        dlclose(m_module);
        m_module = nullptr;
    }
    m_unload = nullptr;
}

std::optional<std::string> UncompressToNewBuffer(const std::string& data, int64_t expectedSize) {
    if (expectedSize < 0 || expectedSize > kMaxExpectedSize) {
        return std::nullopt;
    }
    std::string buffer(static_cast<size_t>(expectedSize), '\0');
    // On entry the buffer's capacity, on return the bytes produced: with 100 expected and 40
    // inflated, the string is cut to 40.
    uLongf size = static_cast<uLongf>(expectedSize);
    const int result =
        uncompress(reinterpret_cast<Bytef*>(buffer.data()), &size,
                   reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
    if (result != Z_OK) {
        return std::nullopt;
    }
    buffer.resize(size);
    return buffer;
}

CTestDispatch* CTestDispatch::Create() {
    // The last Release deletes it.
    return new CTestDispatch;
}

unsigned long CTestDispatch::AddRef() {
    return m_refs.AddRef();
}

// At count 0 this object, m_refs included, is gone when the call returns; nothing here may touch a
// member afterwards.
unsigned long CTestDispatch::Release() {
    return m_refs.Release(this);
}

CTestDispatch::Result CTestDispatch::QueryInterface(const std::string& interfaceName,
                                                    CTestDispatch** object) {
    if (object == nullptr) {
        return Result::kNoInterface;
    }
    if (interfaceName != kInterfaceName) {
        *object = nullptr;
        return Result::kNoInterface;
    }
    AddRef();
    *object = this;
    return Result::kOk;
}

CTestDispatch::Result CTestDispatch::GetIDsOfNames(const std::vector<std::string>& names,
                                                   std::vector<int32_t>& ids) {
    ids.clear();
    Result result = Result::kOk;
    // An unknown name does not stop the loop, so ids stay aligned with names: "foo", "xxyyzz"
    // gives -1, 12345 and kUnknownName.
    for (const std::string& name : names) {
        if (name == "xxyyzz") {
            ids.push_back(kDispatchId);
        } else {
            ids.push_back(kUnknownId);
            result = Result::kUnknownName;
        }
    }
    return result;
}

CTestDispatch::Result CTestDispatch::Invoke(int32_t id, bool propertyGet, std::string& result) {
    if (id != kDispatchId || !propertyGet) {
        return Result::kMemberNotFound;
    }
    result = "Wibble";
    return Result::kOk;
}

CTestDispatch::Result CTestDispatch::GetTypeInfo() {
    return Result::kNotImplemented;
}

// 'b' (98) becomes 66 and gives 11; '7' (55) gives 7. Nothing limits the result to 15: 'G' gives
// 16.
int HexDigit(int c) {
    if (c >= 'A') {
        return (c & ~0x20) - 55;
    }
    return c - 48;
}

uint32_t RichEditStreamInCallback(uintptr_t cookie, uint8_t* buffer, int32_t size,
                                  int32_t* bytesRead) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (buffer == nullptr || size < 0 || bytesRead == nullptr) {
        return EINVAL;
    }
    const int fd = static_cast<int>(cookie);
    ssize_t n;
    do {
        // A signal can interrupt the read before any byte came; it is then repeated, not reported
        // as an error.
        n = read(fd, buffer, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno != 0 ? static_cast<uint32_t>(errno) : EIO;
    }
    *bytesRead = static_cast<int32_t>(n);
    return 0;
}

}  // namespace dormant
