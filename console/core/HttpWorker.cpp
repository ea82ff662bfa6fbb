/*
 * Runs queued requests one at a time on a thread started by the first of them. Get and Post wrap
 * their arguments for Add, which queues them under the lock; Run takes each one out, fetches it
 * without the lock and hands the answer to the request's port. Destruction sets the stop flag,
 * raises the abort flag and joins the thread.
 */
#include "console/core/HttpWorker.h"

#include "console/core/HttpClient.h"

namespace console {

CHttpWorker::~CHttpWorker() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopping = true;
        m_requests.clear();
    }
    m_abort = true;
    m_changed.notify_all();
    // Joined last and without the lock, which Run needs in order to see the stop flag.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CHttpWorker::Get(std::shared_ptr<CMessagePort> port, std::string address, Done done) {
    Add(Request{std::move(port), std::move(address), std::move(done), std::nullopt});
}

void CHttpWorker::Post(std::shared_ptr<CMessagePort> port, std::string address, std::string form,
                       Done done) {
    Add(Request{std::move(port), std::move(address), std::move(done), std::move(form)});
}

void CHttpWorker::Add(Request request) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopping || !request.port) {
        return;
    }
    m_requests.push_back(std::move(request));
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
}

void CHttpWorker::Run() {
    CHttpClient client;
    client.SetAbortFlag(&m_abort);
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [this] { return m_bStopping || !m_requests.empty(); });
            if (m_bStopping) {
                return;
            }
            request = std::move(m_requests.front());
            m_requests.pop_front();
        }
        client.Open();
        std::optional<std::string> response;
        // The form's presence, not its length, makes the request a POST. The text is copied
        // because Close frees it.
        if (const char* text = client.Fetch(request.address.c_str(), request.form.has_value(),
                                            request.form ? request.form->c_str() : nullptr)) {
            response = std::string(text);
        }
        client.Close();
        // The task holds no pointer to the worker, so it may run after the worker is gone.
        request.port->RunLater([done = std::move(request.done), response = std::move(response)] {
            if (done) {
                done(response);
            }
        });
    }
}

}  // namespace console
