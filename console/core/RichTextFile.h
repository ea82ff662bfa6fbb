#pragma once

#include <string>

namespace console {

// The Save Chat command's file dialog and its failure box.
inline constexpr char kSaveChatFilter[] = "RTF Files (*.rtf)|*.rtf|All Files (*.*)|*.*||";
inline constexpr char kSaveChatDefaultExtension[] = "rtf";
inline constexpr char kSaveFileErrorText[] = "An error occured while trying to save the file";

// Saves a chat or notes as an RTF file at the path (UTF-8, any length): the bytes go to a new
// file beside it, every write and the close are checked, and only then does it take the path's
// place (an existing file is replaced, through a link the file it names). A device or a pipe at
// the path is written itself. True when the whole file is there; on any failure false, the new
// file is removed and what stood at the path is left as it was.
bool SaveRichEditToFile(const std::string& path, const std::string& rtf);

}  // namespace console
