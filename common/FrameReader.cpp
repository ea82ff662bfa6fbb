/*
 * Splits a connection's byte stream into commands and message frames, however the bytes were cut
 * in transit. The caller feeds bytes with Append, runs Process to move complete items from the
 * pending buffer to the queue, and collects them with TakeQueue. A remaining-bytes counter above
 * zero means the next bytes are payload; otherwise a line is expected. Exceeding a limit fails the
 * reader for good. Each reader copies the process-wide limits when created, so later changes reach
 * it only through UseDefaultLimits or SetLimits.
 */
#include "common/FrameReader.h"

#include <atomic>

#include "common/Log.h"
#include "common/StringUtil.h"

namespace {

std::atomic<size_t> g_defaultMaxLine{CFrameReader::kDefaultMaxLine};
std::atomic<size_t> g_defaultMaxPayload{CFrameReader::kDefaultMaxPayload};

enum class Length { kNumber, kNotNumber, kTooLarge };

// Decimal digits only; the value must not exceed the limit (which also rules out overflow).
Length ParseLength(const std::string& token, size_t limit, int32_t& value) {
    if (token.empty()) {
        return Length::kNotNumber;
    }
    uint64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') {
            return Length::kNotNumber;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v stays small enough for the next multiplication. With a
        // limit of 100, "1000" goes 1, 10, 100, 1000 and stops as too large; "1000x" does too,
        // before its x is seen.
        if (v > limit || v > INT32_MAX) {
            return Length::kTooLarge;
        }
    }
    value = static_cast<int32_t>(v);
    return Length::kNumber;
}

}  // namespace

CFrameReader::CFrameReader()
    : m_nMaxLine(g_defaultMaxLine.load()), m_nMaxPayload(g_defaultMaxPayload.load()) {}

void CFrameReader::SetDefaultLimits(size_t maxLine, size_t maxPayload) {
    g_defaultMaxLine = maxLine;
    g_defaultMaxPayload = maxPayload;
}

size_t CFrameReader::GetDefaultMaxLine() {
    return g_defaultMaxLine;
}

size_t CFrameReader::GetDefaultMaxPayload() {
    return g_defaultMaxPayload;
}

void CFrameReader::UseDefaultLimits() {
    SetLimits(g_defaultMaxLine, g_defaultMaxPayload);
}

size_t CFrameReader::GetBufferedBytes() const {
    size_t bytes = m_pending.size() + m_msgLine.size() + m_payload.size();
    for (const Item& item : m_queue) {
        bytes += item.line.size() + item.payload.size();
    }
    return bytes;
}

// Limits are tested when a line is cut or a payload announced, so a payload already under way is
// not affected.
void CFrameReader::SetLimits(size_t maxLine, size_t maxPayload) {
    m_nMaxLine = maxLine;
    m_nMaxPayload = maxPayload;
}

void CFrameReader::Append(const char* bytes, size_t length) {
    if (bytes != nullptr && length > 0) {
        m_pending.append(bytes, length);
    }
}

bool CFrameReader::Process() {
    if (m_bFailed) {
        return false;
    }
    size_t pos = 0;  // consumed bytes of pending; erased once at the end
    bool ok = true;
    while (pos < m_pending.size()) {
        // Payload comes before the search for a line feed, as it may hold line feeds itself. With
        // 10 bytes due and 4 here, 4 are stored and 6 stay due for the next call.
        if (m_nRemaining >= 1) {
            size_t available = m_pending.size() - pos;
            size_t wanted = static_cast<size_t>(m_nRemaining);
            if (available < wanted) {
                m_payload.append(m_pending, pos, available);
                m_nRemaining -= static_cast<int32_t>(available);
                pos = m_pending.size();
                break;
            }
            m_payload.append(m_pending, pos, wanted);
            pos += wanted;
            m_queue.push_back(Item{std::move(m_msgLine), std::move(m_payload)});
            // A moved-from string has no specified content, so both are cleared before the next
            // frame.
            m_msgLine.clear();
            m_payload.clear();
            m_nRemaining = 0;
            continue;
        }
        size_t lf = m_pending.find('\n', pos);
        if (lf == std::string::npos) {
            // The line so far, with room for its carriage return.
            if (m_pending.size() - pos > m_nMaxLine + 1) {
                FILE_LOG(logWARNING) << "Received line longer than " << m_nMaxLine << " bytes";
                ok = false;
            }
            break;
        }
        // In "abc\r\n" the line feed is at 4, so the length is 3; a line feed with nothing before
        // it gives 0.
        size_t length = lf > pos ? lf - pos - 1 : 0;
        if (length > m_nMaxLine) {
            FILE_LOG(logWARNING) << "Received line longer than " << m_nMaxLine << " bytes";
            ok = false;
            break;
        }
        std::string line = m_pending.substr(pos, length);
        pos = lf + 1;
        if (line.empty()) {
            continue;
        }
        if (line.compare(0, 3, "MSG") == 0) {
            std::vector<std::string> tokens = qm::Tokenize(line);
            // Either minimum also guarantees that tokens[3] exists.
            if (tokens.size() < (m_form == Form::kToConsole ? 4u : 5u)) {
                continue;
            }
            int32_t value = 0;
            Length parsed = ParseLength(tokens[3], m_nMaxPayload, value);
            if (parsed == Length::kTooLarge) {
                FILE_LOG(logWARNING)
                    << "Declared payload of " << tokens[3] << " bytes exceeds " << m_nMaxPayload;
                ok = false;
                break;
            }
            if (parsed == Length::kNumber && value >= 1) {
                m_nRemaining = value;
                m_msgLine = std::move(line);
            } else if (parsed == Length::kNumber && m_form == Form::kToConsole) {
                m_queue.push_back(Item{std::move(line), std::string()});
            }
            continue;
        }
        m_queue.push_back(Item{std::move(line), std::string()});
    }
    // Runs on failure too; items queued before the failing line stay available to TakeQueue.
    m_pending.erase(0, pos);
    if (!ok) {
        m_bFailed = true;
    }
    return ok;
}

std::vector<CFrameReader::Item> CFrameReader::TakeQueue() {
    std::vector<Item> items;
    items.swap(m_queue);
    return items;
}
