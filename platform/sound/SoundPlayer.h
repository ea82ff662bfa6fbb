#pragma once

// Sounds played by file name without waiting, on GStreamer: one worker thread plays them, and a
// new sound ends the one still playing. A missing or unplayable file plays nothing and is not
// reported.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace qm {

class CSoundPlayer {
public:
    // sink: a GStreamer bin description that takes the place of the desktop's audio output
    // ("filesink location=..." records what is played); empty: the desktop's output.
    explicit CSoundPlayer(std::string sink = std::string());
    ~CSoundPlayer();
    CSoundPlayer(const CSoundPlayer&) = delete;
    CSoundPlayer& operator=(const CSoundPlayer&) = delete;

    void Play(const std::string& file);
    // Until every sound asked for has ended (played, cut short or refused); false at the timeout.
    bool WaitUntilQuiet(int timeoutMs);

private:
    void Run();
    void PlayOne(const std::string& file);
    // The worker's: whether a newer request or the end should cut the sound short.
    bool Interrupted();

    const std::string m_sink;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::string> m_waiting;
    bool m_playing = false;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace qm
