#include "console/wxport/WxUiThread.h"

#include <wx/app.h>
#include <wx/thread.h>

namespace console {

bool CWxUiThread::Queue(std::function<void()> task) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app == nullptr) {
        return false;
    }
    app->CallAfter(std::move(task));
    return true;
}

bool CWxUiThread::IsUiThread() const {
    return wxIsMainThread();
}

}  // namespace console
