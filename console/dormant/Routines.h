#pragma once

// Routines the console carries and nothing calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/QMPlugin.h"
#include "console/dormant/RefCount.h"

namespace dormant {

// Holds one plug-in on the contract of the console's plug-in host: binds "Load" and "Unload" of
// a library already loaded, and calls "Load" with a host record of its own (the callback, the
// record's ABI version, the holder's argument). Unloading calls "Unload" when there is one,
// frees the host record and frees the library. A library without "Load", or whose "Load"
// reports failure, is freed at once without a call to "Unload".
class CPluginHolder {
public:
    // Takes over the library (a handle of dlopen).
    CPluginHolder(void* module, QMPluginHostCallback callback, int32_t argument);
    ~CPluginHolder();
    CPluginHolder(const CPluginHolder&) = delete;
    CPluginHolder& operator=(const CPluginHolder&) = delete;

    bool Load();
    void Unload();
    bool IsLoaded() const { return m_host != nullptr; }

private:
    void FreeLibrary();

    void* m_module;
    QMPluginHostCallback m_callback;
    int32_t m_argument;
    QMPluginUnload m_unload = nullptr;
    std::unique_ptr<QMPluginHostRecord> m_host;
};

// The zlib data inflated into a buffer of the expected size: the bytes it holds; nothing when
// the data does not inflate within that size, or the expected size is negative or above
// kMaxExpectedSize (refused before anything is allocated).
constexpr int64_t kMaxExpectedSize = 64 * 1024 * 1024;
std::optional<std::string> UncompressToNewBuffer(const std::string& data, int64_t expectedSize);

// A test automation object: the one name "xxyyzz" is the dispatch id 12345, whose property reads
// "Wibble". Reference counted; created holding its creator's reference.
class CTestDispatch {
public:
    enum class Result { kOk, kUnknownName, kMemberNotFound, kNotImplemented, kNoInterface };
    static constexpr int32_t kDispatchId = 12345;
    static constexpr int32_t kUnknownId = -1;
    static constexpr const char* kInterfaceName = "CTestDispatch";

    static CTestDispatch* Create();
    CTestDispatch(const CTestDispatch&) = delete;
    CTestDispatch& operator=(const CTestDispatch&) = delete;

    unsigned long AddRef();
    unsigned long Release();
    // Answers itself (with a reference added) for its own interface only.
    Result QueryInterface(const std::string& interfaceName, CTestDispatch** object);
    // One id per name: 12345 for "xxyyzz", -1 for any other (and then kUnknownName).
    Result GetIDsOfNames(const std::vector<std::string>& names, std::vector<int32_t>& ids);
    // Reading the property 12345 gives "Wibble".
    Result Invoke(int32_t id, bool propertyGet, std::string& result);
    Result GetTypeInfo();

private:
    friend class RefCount;

    CTestDispatch() = default;
    ~CTestDispatch() = default;

    RefCount m_refs;
};

// The value of one hexadecimal digit character, as the console's old routine reckoned it: from
// "A" upward the lower-case bit is cleared and 55 subtracted (A to F and a to f give 10 to 15),
// below it 48 is subtracted (0 to 9 give 0 to 9). Any character is taken.
int HexDigit(int c);

// The rich edit's stream-in callback: the cookie is an open file descriptor. Each call reads the
// next block of at most the size the control asks for into its buffer and stores how many bytes
// came. Answers 0 when the read went well (the control goes on, and ends at a block of 0 bytes)
// and the read's error number when it failed, which ends the control's reading with an error.
uint32_t RichEditStreamInCallback(uintptr_t cookie, uint8_t* buffer, int32_t size,
                                  int32_t* bytesRead);

}  // namespace dormant
