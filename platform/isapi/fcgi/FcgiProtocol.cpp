/*
 * Turns FastCGI records and name-value pairs into bytes and back, with no I/O and no state of its
 * own. ReadRecord moves the caller's position on only past a whole record, so it can be called
 * again on a buffer that is still filling. Each writer appends to the caller's string, and the
 * records of AppendStream and AppendEndRequest go out through AppendRecord, which writes the
 * header and padding. Numbers of several bytes go high byte first.
 */
#include "platform/isapi/fcgi/FcgiProtocol.h"

namespace platform::isapi::fcgi {

namespace {

constexpr size_t kMaxContent = 65535;

// One byte below 128, else four with the top bit of the first set as the mark: 300 becomes 80 00
// 01 2C in hex.
void AppendLength(std::string& out, size_t length) {
    if (length < 128) {
        out += static_cast<char>(length);
        return;
    }
    out += static_cast<char>(0x80 | ((length >> 24) & 0x7F));
    out += static_cast<char>((length >> 16) & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
}

// The top bit of the first byte chooses between the two forms. On false, position has not moved.
bool ReadLength(std::string_view bytes, size_t& position, size_t& length) {
    if (position >= bytes.size()) {
        return false;
    }
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[position + i]); };
    if ((byte(0) & 0x80) == 0) {
        length = byte(0);
        position += 1;
        return true;
    }
    if (bytes.size() - position < 4) {
        return false;
    }
    length = (static_cast<size_t>(byte(0) & 0x7F) << 24) | (static_cast<size_t>(byte(1)) << 16) |
             (static_cast<size_t>(byte(2)) << 8) | byte(3);
    position += 4;
    return true;
}

}  // namespace

// position must not exceed input.size(), or the unsigned subtraction wraps. Unless a whole record
// is there, position and record stay as they were.
Next ReadRecord(const std::string& input, size_t& position, Record& record) {
    if (input.size() - position < kHeaderBytes) {
        return Next::NeedMore;
    }
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(input[position + i]); };
    if (byte(0) != 1) {
        return Next::Malformed;
    }
    const size_t length = (static_cast<size_t>(byte(4)) << 8) | byte(5);
    const size_t total = kHeaderBytes + length + byte(6);
    if (input.size() - position < total) {
        return Next::NeedMore;
    }
    record.type = byte(1);
    record.requestId = static_cast<uint16_t>((byte(2) << 8) | byte(3));
    // The view holds only until input is changed or freed, so the caller must use or copy the
    // content before erasing what was read.
    record.content = std::string_view(input).substr(position + kHeaderBytes, length);
    position += total;
    return Next::Record;
}

void AppendRecord(std::string& out, uint8_t type, uint16_t requestId, std::string_view content) {
    // 13 bytes of content get 3 of padding; the outer remainder turns the 8 that a multiple of 8
    // would give into 0.
    const size_t padding = (8 - content.size() % 8) % 8;
    out += static_cast<char>(1);
    out += static_cast<char>(type);
    out += static_cast<char>(requestId >> 8);
    out += static_cast<char>(requestId & 0xFF);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xFF);
    out += static_cast<char>(padding);
    out += '\0';
    out.append(content.data(), content.size());
    out.append(padding, '\0');
}

void AppendStream(std::string& out, uint8_t type, uint16_t requestId, std::string_view data) {
    // Pieces that need no padding, but one.
    constexpr size_t kPiece = kMaxContent - kMaxContent % 8;
    // 70000 bytes go as 65528 and 4472. Empty data skips the loop, leaving just the record that
    // ends the stream.
    for (size_t at = 0; at < data.size(); at += kPiece) {
        AppendRecord(out, type, requestId, data.substr(at, kPiece));
    }
    AppendRecord(out, type, requestId, {});
}

void AppendEndRequest(std::string& out, uint16_t requestId, uint32_t appStatus,
                      ProtocolStatus status) {
    const char body[8] = {static_cast<char>(appStatus >> 24),
                          static_cast<char>((appStatus >> 16) & 0xFF),
                          static_cast<char>((appStatus >> 8) & 0xFF),
                          static_cast<char>(appStatus & 0xFF),
                          static_cast<char>(status),
                          0,
                          0,
                          0};
    AppendRecord(out, kEndRequest, requestId, std::string_view(body, sizeof body));
}

void AppendPair(std::string& out, std::string_view name, std::string_view value) {
    AppendLength(out, name.size());
    AppendLength(out, value.size());
    out.append(name.data(), name.size());
    out.append(value.data(), value.size());
}

bool ReadPairs(std::string_view bytes, std::map<std::string, std::string>& pairs) {
    size_t position = 0;
    while (position < bytes.size()) {
        size_t nameLength = 0;
        size_t valueLength = 0;
        // Each length is compared with the bytes still left, by subtraction, so that a huge length
        // cannot overflow a sum and pass.
        if (!ReadLength(bytes, position, nameLength) || !ReadLength(bytes, position, valueLength) ||
            bytes.size() - position < nameLength ||
            bytes.size() - position - nameLength < valueLength) {
            return false;
        }
        std::string name(bytes.substr(position, nameLength));
        position += nameLength;
        // A repeated name keeps its last value. Pairs stored before a malformed one stay in the
        // map when false is returned.
        pairs[std::move(name)] = std::string(bytes.substr(position, valueLength));
        position += valueLength;
    }
    return true;
}

}  // namespace platform::isapi::fcgi
