/*
 * Computes the header band's height and the places of its icon and texts from the font heights,
 * margins and alignment held in the struct. The icon sits at the right, the title at the top left,
 * and the description fills what is left below the title.
 */
#include "console/core/DialogHeaderLayout.h"

#include <algorithm>

namespace console {

int CDialogHeaderLayout::NeededHeight() const {
    // With the defaults the icon needs 32 + 2 + 10 = 44 and the text 13 + 15 + 2 + 2 + 10 = 42, so
    // the height is 44.
    const int forIcon = iconHeight + edgeHeight + 2 * iconOffset;
    const int forText = descriptionFontHeight + titleFontHeight + 2 + edgeHeight + 2 * iconOffset;
    return std::max(forIcon, forText);
}

int CDialogHeaderLayout::HeaderHeight(int requested) const {
    return std::max(requested, NeededHeight());
}

HeaderPoint CDialogHeaderLayout::IconPosition(const HeaderRect& client) const {
    return {client.right - iconWidth - iconOffset - 10, iconOffset};
}

HeaderRect CDialogHeaderLayout::TitleRect(const HeaderRect& client) const {
    HeaderRect title{client.left + titleIndent, client.top + iconOffset,
                     client.right - edgeHeight - iconOffset,
                     client.top + iconOffset + titleFontHeight};
    // Centred text gives up the indent on the right too, as the left edge already did; otherwise
    // its middle would shift.
    if (alignment == HeaderAlignment::kCentre) {
        title.right -= titleIndent;
    }
    return title;
}

HeaderRect CDialogHeaderLayout::DescriptionRect(const HeaderRect& client) const {
    const HeaderRect title = TitleRect(client);
    // Built on the title's rectangle, so a change there moves the description as well.
    HeaderRect description{title.left, title.bottom, title.right, client.bottom};
    if (alignment == HeaderAlignment::kLeft) {
        description.left += descriptionIndent;
    } else if (alignment == HeaderAlignment::kRight) {
        description.right -= descriptionIndent;
    }
    return description;
}

}  // namespace console
