#pragma once

#include <deque>

namespace console {

class IVisitorCallView;

// The chat views that asked the server for a session address, in the order they asked; the
// address reply goes to the first of them still there.
class CSessionViewQueue {
public:
    void Push(IVisitorCallView* view) { m_views.push_back(view); }
    // A view that goes away while it waits leaves an empty entry.
    void Forget(IVisitorCallView* view) {
        for (IVisitorCallView*& entry : m_views) {
            if (entry == view) {
                entry = nullptr;
            }
        }
    }
    // Takes the first waiting view off the front, with the empty entries before it; null when
    // none is left.
    IVisitorCallView* TakeFirst() {
        while (!m_views.empty()) {
            IVisitorCallView* view = m_views.front();
            m_views.pop_front();
            if (view != nullptr) {
                return view;
            }
        }
        return nullptr;
    }
    size_t Size() const { return m_views.size(); }

private:
    std::deque<IVisitorCallView*> m_views;
};

}  // namespace console
