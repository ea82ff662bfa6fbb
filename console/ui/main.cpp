// Quillmere, the agent console.
#include "console/ui/QuillmereWxApp.h"

wxIMPLEMENT_APP(console::ui::CQuillmereWxApp);
