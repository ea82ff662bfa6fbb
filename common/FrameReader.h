#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Cuts a received byte stream into command lines and MSG frames.
//
// A line is the bytes before a line feed less the one byte before it (the carriage return). An
// empty line is skipped. A line starting "MSG" announces a payload of the fourth token's length;
// the frame is queued once all its bytes are in. Two forms of stream differ in their frames:
// what clients send the server (kToServer) has at least five tokens, "MSG t N length target", and
// a length of 0 drops the line; what the server sends a console (kToConsole) also has the
// four-token form of relayed messages, "MSG sender DN length", and a length of 0 is a frame with
// an empty payload. A MSG line with fewer tokens, or whose length is not a number, is dropped.
// Any other line is queued as a command.
//
// Bounds: a line longer than the line limit, or a declared payload over the payload limit, makes
// Process fail; the connection is then to be closed. A declared payload is collected as it
// arrives; nothing is reserved for it up front.
class CFrameReader {
public:
    struct Item {
        std::string line;
        std::string payload;  // empty for a command line
    };

    enum class Form { kToServer, kToConsole };

    static constexpr size_t kDefaultMaxLine = 64 * 1024;
    static constexpr size_t kDefaultMaxPayload = 16 * 1024 * 1024;

    CFrameReader();

    // Process-wide limits for readers created afterwards (a setting of the programs).
    static void SetDefaultLimits(size_t maxLine, size_t maxPayload);
    static size_t GetDefaultMaxLine();
    static size_t GetDefaultMaxPayload();
    void SetLimits(size_t maxLine, size_t maxPayload);
    // kToServer unless set.
    void SetForm(Form form) { m_form = form; }
    // The process-wide limits as they are now.
    void UseDefaultLimits();

    void Append(const char* bytes, size_t length);
    // Consumes pending bytes into the queue; false once a limit was exceeded.
    bool Process();
    // Hands the queued items over and empties the queue.
    std::vector<Item> TakeQueue();

    const std::vector<Item>& GetQueue() const { return m_queue; }
    // True while received bytes wait to be consumed or a payload is incomplete.
    bool HasPending() const { return !m_pending.empty() || m_nRemaining > 0; }
    int32_t GetRemaining() const { return m_nRemaining; }
    // Bytes held: pending, the payload collected so far and queued items.
    size_t GetBufferedBytes() const;

private:
    std::vector<Item> m_queue;
    std::string m_pending;
    std::string m_msgLine;
    std::string m_payload;
    int32_t m_nRemaining = 0;

    size_t m_nMaxLine;
    size_t m_nMaxPayload;
    Form m_form = Form::kToServer;
    bool m_bFailed = false;
};
