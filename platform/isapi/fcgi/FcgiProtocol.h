#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The FastCGI records a web server and a responder exchange (version 1).
namespace platform::isapi::fcgi {

enum RecordType : uint8_t {
    kBeginRequest = 1,
    kAbortRequest = 2,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
    kData = 8,
    kGetValues = 9,
    kGetValuesResult = 10,
    kUnknownType = 11,
};

enum ProtocolStatus : uint8_t {
    kRequestComplete = 0,
    kCantMultiplex = 1,
    kOverloaded = 2,
    kUnknownRole = 3,
};

inline constexpr uint16_t kResponder = 1;
inline constexpr uint8_t kKeepConnection = 1;
inline constexpr size_t kHeaderBytes = 8;

struct Record {
    uint8_t type = 0;
    uint16_t requestId = 0;
    std::string_view content;  // points into the input
};

enum class Next { Record, NeedMore, Malformed };

// The record at position in input, moving position past it and its padding; Malformed for a
// version other than 1.
Next ReadRecord(const std::string& input, size_t& position, Record& record);

// Appends one record (content up to 65535 bytes), padded to a multiple of 8 bytes.
void AppendRecord(std::string& out, uint8_t type, uint16_t requestId, std::string_view content);
// Appends a stream's records: the data in pieces, then the empty record that ends the stream.
void AppendStream(std::string& out, uint8_t type, uint16_t requestId, std::string_view data);
void AppendEndRequest(std::string& out, uint16_t requestId, uint32_t appStatus,
                      ProtocolStatus status);

// One name-value pair as the PARAMS and GET_VALUES records hold them.
void AppendPair(std::string& out, std::string_view name, std::string_view value);
// Reads every pair; false when the lengths do not fit the bytes.
bool ReadPairs(std::string_view bytes, std::map<std::string, std::string>& pairs);

}  // namespace platform::isapi::fcgi
