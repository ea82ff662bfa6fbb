// qmupdate, the console's updater.
#include <wx/app.h>

#include "console/core/SingleInstance.h"
#include "qmupdate/UpdateApp.h"
#include "qmupdate/UpdaterLock.h"

wxIMPLEMENT_APP_NO_MAIN(qmupdate::CUpdateApp);

int main(int argc, char** argv) {
    // One updater at a time: a second one ends at once, silently, before it opens the display.
    const std::string lockFolder = qmupdate::UpdaterLockFolder();
    console::CSingleInstance lock(lockFolder);
    if (!lockFolder.empty() && !lock.TryLock(500)) {
        return 0;
    }
    return wxEntry(argc, argv);
}
