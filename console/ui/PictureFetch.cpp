#include "console/ui/PictureFetch.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "console/core/HttpClient.h"

namespace console::ui {

std::shared_ptr<CPictureFetch> CPictureFetch::Start(const std::string& address,
                                                    std::function<void(const wxImage&)> deliver) {
    std::shared_ptr<CPictureFetch> fetch(new CPictureFetch(std::move(deliver)));
    // The thread holds the object: whatever the page does, the thread's state lives until the
    // thread has ended.
    fetch->m_thread = std::thread([self = fetch, address] { self->Run(address); });
    return fetch;
}

CPictureFetch::~CPictureFetch() {
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();  // the thread's own last reference: it is ending
        } else {
            m_thread.join();
        }
    }
}

void CPictureFetch::Run(const std::string& address) {
    CHttpClient client;
    client.Open();
    client.SetTimeouts(kConnectTimeoutMs, kTotalTimeoutMs);
    client.SetMaxResponse(4 * 1024 * 1024);
    std::string bytes;
    if (!m_cancelled && client.Fetch(address.c_str(), false, nullptr) != nullptr) {
        bytes = client.GetResponse();
    }
    client.Close();
    // The bytes go to the user-interface thread and are read into a picture there: the
    // toolkit's images share their data without locks.
    if (!bytes.empty() && !m_cancelled && wxTheApp != nullptr) {
        std::weak_ptr<CPictureFetch> weak = weak_from_this();
        wxTheApp->CallAfter([weak, bytes = std::move(bytes)] {
            std::shared_ptr<CPictureFetch> self = weak.lock();
            if (!self || self->m_cancelled || !self->m_deliver) {
                return;
            }
            // A picture that cannot be read is an ordinary outcome, not a log line.
            wxLogNull quiet;
            wxMemoryInputStream stream(bytes.data(), bytes.size());
            wxImage image;
            if (image.LoadFile(stream, wxBITMAP_TYPE_ANY) && image.IsOk()) {
                self->m_deliver(image);
            }
        });
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_done = true;
    }
    m_ended.notify_all();
}

void CPictureFetch::Cancel() {
    m_cancelled = true;
    std::unique_lock<std::mutex> guard(m_lock);
    m_ended.wait_for(guard, std::chrono::milliseconds(kJoinWaitMs),
                     [this] { return m_done.load(); });
}

}  // namespace console::ui
