/*
 * Plays sound files one at a time on a worker thread that lives as long as the player. Play leaves
 * a file name in m_waiting and returns; Run takes it out and hands it to PlayOne, which polls
 * Interrupted so that a newer request or the destructor ends the sound early. m_lock guards the
 * queue and both flags, and it is not held while a sound plays. One condition variable serves the
 * worker and the callers of WaitUntilQuiet, hence notify_all throughout.
 */
#include "platform/sound/SoundPlayer.h"

#include <gst/gst.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/Log.h"

namespace qm {

namespace {

// The longest a notification sound may play; a long file set by mistake ends here.
constexpr gint64 kMaxPlayNs = 30 * GST_SECOND;
// Also roughly the longest a playing sound takes to notice that it should stop.
constexpr gint64 kPollNs = 50 * GST_MSECOND;

bool StartGStreamer() {
    // The static runs the start once and keeps its result, so a failed start is logged once and
    // not tried again.
    static const bool started = [] {
        GError* error = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &error);
        if (!ok) {
            FILE_LOG(logWARNING) << "Sounds: GStreamer does not start: "
                                 << (error != nullptr ? error->message : "no reason given");
            g_clear_error(&error);
        }
        return ok;
    }();
    return started;
}

// GStreamer wants an element back in the NULL state before its last reference goes, so the deleter
// sets that first. This covers the early returns in PlayOne too.
struct ElementUnref {
    void operator()(GstElement* element) const {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};

}  // namespace

CSoundPlayer::CSoundPlayer(std::string sink) : m_sink(std::move(sink)) {
    m_worker = std::thread([this] { Run(); });
}

CSoundPlayer::~CSoundPlayer() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_waiting.clear();
    }
    // The lock is released before the join, because the worker needs it to see m_stopping.
    m_changed.notify_all();
    m_worker.join();
}

void CSoundPlayer::Play(const std::string& file) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // As the desktop's own sound calls do: the newest replaces what has not finished.
        m_waiting.clear();
        m_waiting.push_back(file);
    }
    m_changed.notify_all();
}

bool CSoundPlayer::WaitUntilQuiet(int timeoutMs) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_waiting.empty() && !m_playing; });
}

bool CSoundPlayer::Interrupted() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stopping || !m_waiting.empty();
}

void CSoundPlayer::Run() {
    for (;;) {
        std::string file;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Stopping is tested before the queue is used, so the end wins over a waiting file.
            m_changed.wait(hold, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping) {
                return;
            }
            file = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Set under the same lock that empties the queue; otherwise WaitUntilQuiet could see
            // an empty queue and no sound in between and return too early.
            m_playing = true;
        }
        PlayOne(file);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_playing = false;
        }
        m_changed.notify_all();
    }
}

void CSoundPlayer::PlayOne(const std::string& file) {
    std::error_code error;
    // The cheap checks come first, so GStreamer is not started until there is a real file to play.
    if (file.empty() || !std::filesystem::is_regular_file(file, error) || !StartGStreamer()) {
        FILE_LOG(logDEBUG) << "Sounds: no file " << file;
        return;
    }
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    GstElement* made = gst_element_factory_make("playbin", nullptr);
    if (uri == nullptr || made == nullptr) {
        g_free(uri);
        if (made != nullptr) {
            gst_object_unref(made);
        }
        FILE_LOG(logWARNING) << "Sounds: GStreamer has no player (gstreamer1.0-plugins-base)";
        return;
    }
    std::unique_ptr<GstElement, ElementUnref> player(made);
    g_object_set(player.get(), "uri", uri, nullptr);
    g_free(uri);
    if (!m_sink.empty()) {
        GError* parseError = nullptr;
        // TRUE gives the bin ghost pads for its unlinked pads, which playbin needs to connect to
        // it.
        GstElement* sink = gst_parse_bin_from_description(m_sink.c_str(), TRUE, &parseError);
        if (sink == nullptr) {
            FILE_LOG(logWARNING) << "Sounds: the audio sink \"" << m_sink << "\" is refused: "
                                 << (parseError != nullptr ? parseError->message : "");
            g_clear_error(&parseError);
            return;
        }
        g_clear_error(&parseError);
        // The player takes over the new sink's floating reference, so it is not released here.
        g_object_set(player.get(), "audio-sink", sink, nullptr);
    }
    if (gst_element_set_state(player.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        FILE_LOG(logDEBUG) << "Sounds: " << file << " does not play";
        return;
    }
    GstBus* bus = gst_element_get_bus(player.get());
    // An empty poll adds 50 ms, so 30 s allows 600 rounds. A message ends the loop at once,
    // whether it is the end of the sound or an error.
    for (gint64 waited = 0; waited < kMaxPlayNs && !Interrupted(); waited += kPollNs) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, kPollNs, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message == nullptr) {
            continue;
        }
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            FILE_LOG(logDEBUG) << "Sounds: " << file << " does not play";
        }
        gst_message_unref(message);
        break;
    }
    gst_object_unref(bus);
}

}  // namespace qm
