// The picture strips: a strip splits into its whole cells, its magenta clear and every other
// pixel kept; the panes' own strips hold the cells their lists and panels use.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/image.h>

#include <string>

#include "console/ui/ImageStrip.h"
#include "console/ui/PanePictures.h"

namespace {

using console::ui::PaneStrip;

// The alpha of a pixel of an image list's cell, as the list hands the cell out.
int AlphaAt(const wxImageList& images, int cell, int x, int y) {
    const wxImage image = images.GetBitmap(cell).ConvertToImage();
    return image.HasAlpha() ? image.GetAlpha(x, y) : -1;
}

TEST(ImageStrip, ASplitTakesTheWholeCellsAndClearsOnlyTheMaskColour) {
    // Three whole cells of 16 and a part of one; each cell a colour of its own, with one
    // magenta pixel and one pixel that is nearly magenta.
    wxImage strip(56, 16);
    const wxColour colours[] = {*wxRED, *wxGREEN, *wxBLUE};
    for (int cell = 0; cell < 3; ++cell) {
        strip.SetRGB(wxRect(cell * 16, 0, 16, 16), colours[cell].Red(), colours[cell].Green(),
                     colours[cell].Blue());
    }
    strip.SetRGB(16 + 3, 5, 255, 0, 255);
    strip.SetRGB(16 + 4, 5, 254, 0, 255);

    const std::unique_ptr<wxImageList> images =
        console::ui::ImageListFromStrip(strip, wxSize(16, 16));
    ASSERT_EQ(images->GetImageCount(), 3);
    int width = 0, height = 0;
    images->GetSize(0, width, height);
    EXPECT_EQ(wxSize(width, height), wxSize(16, 16));
    EXPECT_EQ(AlphaAt(*images, 1, 3, 5), 0);
    EXPECT_EQ(AlphaAt(*images, 1, 4, 5), 255);
    EXPECT_EQ(AlphaAt(*images, 1, 0, 0), 255);
    const wxImage second = images->GetBitmap(1).ConvertToImage();
    EXPECT_EQ(wxColour(second.GetRed(8, 8), second.GetGreen(8, 8), second.GetBlue(8, 8)), *wxGREEN);

    // A strip not one cell high gives no cells; a mask colour of the caller's is the one cleared.
    EXPECT_TRUE(console::ui::SplitStrip(strip, wxSize(16, 13)).empty());
    const auto cells = console::ui::SplitStrip(strip, wxSize(16, 16), *wxBLUE);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[2].GetAlpha(8, 8), 0);
    EXPECT_EQ(cells[1].GetAlpha(3, 5), 255);
}

TEST(PanePictures, EachStripHoldsItsCellsClearAroundTheDrawing) {
    struct Case {
        const char* name;
        std::unique_ptr<wxImageList> images;
        int count;
        wxSize cell;
    };
    Case cases[] = {
        {"rows and headers", console::ui::ListRowPictures(), 6, wxSize(14, 13)},
        {"tasks", console::ui::TaskPictures(), 13, wxSize(16, 16)},
        {"tabs", console::ui::PaneTabPictures(), 3, wxSize(16, 16)},
        // Its header picture is the lists' chat-column one, set in the larger cell.
        {"site path", console::ui::SitePathPictures(), 3, wxSize(16, 16)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.images->GetImageCount(), c.count) << c.name;
        for (int cell = 0; cell < c.count; ++cell) {
            int width = 0, height = 0;
            c.images->GetSize(cell, width, height);
            EXPECT_EQ(wxSize(width, height), c.cell) << c.name << " " << cell;
            // The strips are drawn on magenta, which leaves every corner clear; the drawing
            // itself is opaque, none of it half clear, and covers a good part of the cell.
            const wxImage image = c.images->GetBitmap(cell).ConvertToImage();
            ASSERT_TRUE(image.HasAlpha()) << c.name << " " << cell;
            EXPECT_EQ(image.GetAlpha(0, 0), 0) << c.name << " " << cell;
            int opaque = 0, between = 0;
            for (int y = 0; y < c.cell.y; ++y) {
                for (int x = 0; x < c.cell.x; ++x) {
                    const int alpha = image.GetAlpha(x, y);
                    opaque += alpha == 255;
                    between += alpha != 0 && alpha != 255;
                }
            }
            EXPECT_GE(opaque * 5, c.cell.x * c.cell.y) << c.name << " " << cell;
            EXPECT_EQ(between, 0) << c.name << " " << cell;
        }
    }
    // The shortcut bar's items 121, 122 and 107 have a picture each, other items none.
    for (const int item : {121, 122, 107}) {
        const wxBitmap picture = console::ui::ShortcutPicture(item);
        ASSERT_TRUE(picture.IsOk()) << item;
        EXPECT_EQ(picture.GetSize(), wxSize(16, 16)) << item;
    }
    EXPECT_FALSE(console::ui::ShortcutPicture(4000).IsOk());
    // The strips' files are as the drawing script wrote them: a row of cells on magenta.
    const wxImage rows = console::ui::PaneStripImage(PaneStrip::kListRows);
    ASSERT_TRUE(rows.IsOk());
    EXPECT_EQ(rows.GetSize(), wxSize(4 * 14, 13));
    EXPECT_EQ(wxColour(rows.GetRed(0, 0), rows.GetGreen(0, 0), rows.GetBlue(0, 0)),
              console::ui::kStripMaskColour);
    EXPECT_FALSE(console::ui::ImageFromPng({}).IsOk());
}

}  // namespace
