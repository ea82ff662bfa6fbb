#pragma once

// The geometry of the white band across the top of the console's dialogs, without a window: its
// height and where the icon, the title and the description go inside it.

namespace console {

struct HeaderRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const HeaderRect&) const = default;
};

struct HeaderPoint {
    int x = 0;
    int y = 0;
    bool operator==(const HeaderPoint&) const = default;
};

// 0 left, 1 centre, 2 right: the text alignment of title and description.
enum class HeaderAlignment { kLeft = 0, kCentre = 1, kRight = 2 };

struct CDialogHeaderLayout {
    int iconWidth = 32;
    int iconHeight = 32;
    int edgeWidth = 2;
    int edgeHeight = 2;
    int iconOffset = 5;
    int titleIndent = 10;
    int descriptionIndent = 10;
    int titleFontHeight = 15;
    int descriptionFontHeight = 13;
    HeaderAlignment alignment = HeaderAlignment::kLeft;

    // The height the icon and the two lines of text need.
    int NeededHeight() const;
    // The larger of the requested height and what the content needs.
    int HeaderHeight(int requested) const;
    // Where the icon's top left corner goes in a client area.
    HeaderPoint IconPosition(const HeaderRect& client) const;
    HeaderRect TitleRect(const HeaderRect& client) const;
    HeaderRect DescriptionRect(const HeaderRect& client) const;
};

}  // namespace console
