#pragma once

#include <string>

namespace console {

// The shell: opening addresses and files, saving a chat.
class IShell {
public:
    virtual ~IShell() = default;
    // Opens it with the desktop's default program, without waiting and without a report.
    virtual void ShellOpen(const std::string& addressOrFile) = 0;
    // Writes the rich text of the window as RTF; false when the file cannot be created.
    virtual bool SaveRichEditToFile(const std::string& path, const std::string& rtf) = 0;
};

}  // namespace console
