#pragma once

// The chat windows' pictures, drawn by the program: the formatting buttons (191: bold, italic,
// underline, emoticons), the strip of the open-chats view's tabs (134: details, chat, agent
// chat, a chat that flashes, ..., 8 knowledge base), the strip of a chat page's information
// tabs (135), and the background strip of a chat page's left margin (263). Each strip is
// 16 x 16 pictures in a row.

#include <wx/bitmap.h>
#include <wx/imaglist.h>

#include <memory>

namespace console::ui {

// The picture n of a strip (191, 134, 135); an invalid bitmap for any other.
wxBitmap ChatStripPicture(int strip, int n);
// Every picture of a strip as an image list.
std::unique_ptr<wxImageList> ChatStripImages(int strip);
// The left margin's background strip (263).
wxBitmap ChatBackgroundStrip();

}  // namespace console::ui
