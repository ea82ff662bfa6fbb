/*
 * Draws a frameless dialog from skin pictures around a browser view and runs it modally. RunModal
 * picks the page, makes the dialog the current one of m_external for as long as it is shown, and
 * then puts the former one back. Meanwhile the page can resize the dialog, change its header,
 * store the sign-in entries or end it through the IHtmlDialog methods. Navigation comes back from
 * CQMHTMLBrowser, which asks the dialog whether an address belongs outside and shows an error page
 * when loading fails.
 */
#include "console/ui/QMHTMLDlg.h"

#include <gtk/gtk.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include "common/Log.h"
#include "console/core/Settings.h"
#include "console/pages/AddressRules.h"
#include "console/pages/SignInPage.h"
#include "console/ui/Pictures.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

constexpr int kCloseButtonId = 162;
constexpr int kBrowserId = 139;
// The corners' radius of the dialog's shape.
constexpr double kCornerRadius = 9.0;

// The height of the strip that drags the dialog, taken from the corner picture so that it follows
// the skin.
int TopBand() {
    return Picture(PictureId::kSkinTopLeft).GetHeight();
}

}  // namespace

bool CQMHTMLBrowser::OnBeforeNavigate(const std::string& address, const std::string&,
                                      bool& cancel) {
    // The answer goes back both ways, in cancel and as the result: an address opened outside must
    // not load here as well.
    cancel = m_dialog.OpenedOutside(address);
    return cancel;
}

void CQMHTMLBrowser::OnNavigateError(const std::string&) {
    // Errors are passed over until SetShowErrorPage turns this on, which the dialog does once the
    // browser has been created.
    if (!m_bShowErrorPage) {
        return;
    }
    m_dialog.SetHeader(PictureId::kHeaderError);
    NavigateToResource(227);
}

void CQMHTMLBrowser::OnDocumentContextMenu(int& flag) {
    if (m_bSuppressContextMenu) {
        flag = 1;
    }
}

CQMHTMLDlg::CQMHTMLDlg(wxWindow* parent, CSettings& settings, pages::CWBHostDispImpl& external)
    : m_settings(settings), m_external(external), m_browser(*this) {
    // The paint style comes before Create, which is why the base class is not given the parent in
    // the initializer list. wxAutoBufferedPaintDC in OnPaint requires this style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, "Quillmere", wxDefaultPosition, wxDefaultSize,
           wxBORDER_NONE | wxFRAME_SHAPED | wxCLIP_CHILDREN);
    SetSize(ConvertDialogToPixels(wxSize(218, 139)));
    SetSizeHints(130, 100);

    // The place is provisional: Layout2 moves the button to the right edge at each size.
    m_pCloseButton = new wxBitmapButton(this, kCloseButtonId, Picture(PictureId::kCloseButton),
                                        wxPoint(300, 9), wxSize(16, 15), wxBORDER_NONE);
    m_pCloseButton->SetBitmapPressed(Picture(PictureId::kCloseButtonPressed));
    m_pCloseButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndDialog(false); });

    if (m_browser.CreateBrowser(this, kBrowserId, &m_external, m_settings.GetGatewayBaseUrl(),
                                kUserAgent)) {
        m_browser.SetShowErrorPage(true);
        m_browser.SetProductWebSite(m_settings.GetProductWebSite());
    }
    Bind(wxEVT_SIZE, &CQMHTMLDlg::OnSize, this);
    Bind(wxEVT_PAINT, &CQMHTMLDlg::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CQMHTMLDlg::OnLeftDown, this);
    Centre();
}

CQMHTMLDlg::~CQMHTMLDlg() {
    // RunModal normally has put the former dialog back by now; this covers the case where
    // m_external still points here and would keep a pointer to a destroyed dialog.
    if (m_external.GetCurrentDialog() == this) {
        m_external.SetCurrentDialog(nullptr);
    }
    // m_browser is destroyed before wxDialog's destructor takes down the remaining child windows,
    // so its events are cut here, while the browser object and the dialog both still exist.
    m_browser.DisconnectEvents();
}

int CQMHTMLDlg::RunModal() {
    if (m_strPageAddress.empty()) {
        ShowSignInPage();
    } else {
        m_browser.Navigate(m_strPageAddress);
    }
    m_bCreated = true;
    Layout2();
    // The former dialog is kept so that dialogs can nest: if one opens a second, the second is
    // current while it runs, and then the first is again.
    pages::IHtmlDialog* previous = m_external.GetCurrentDialog();
    m_external.SetCurrentDialog(this);
    Trace("HtmlDialog shown");
    const int result = ShowModal();
    m_external.SetCurrentDialog(previous);
    Trace(std::string("HtmlDialog ended ") + (result == wxID_OK ? "OK" : "Cancel"));
    return result;
}

bool CQMHTMLDlg::OpenedOutside(const std::string& address) {
    // Only the sign-in page, which lives in memory: a web page in its place would leave the
    // agent without the form, and a page that does not answer would leave the dialog blank.
    if (!m_strPageAddress.empty() || !m_openOutside || !pages::IsWebAddress(address)) {
        return false;
    }
    Trace("Sign-in link opened outside " + address);
    m_openOutside(address);
    return true;
}

std::pair<wxPoint, wxPoint> CQMHTMLDlg::CloseBoxOnScreen() const {
    const wxRect box = m_pCloseButton->GetScreenRect();
    // Half the size in whole pixels: a box of 16 by 15 gives (8, 7).
    const wxPoint middle(box.GetWidth() / 2, box.GetHeight() / 2);
    // The frameless dialog's client area starts at its own corner.
    return {box.GetPosition() + middle, GetPosition() + m_pCloseButton->GetPosition() + middle};
}

void CQMHTMLDlg::SetPageSize(int width, int height) {
    Trace("QMWndSize " + std::to_string(width) + " " + std::to_string(height));
    // A size that is zero or negative is traced and otherwise ignored, so the dialog keeps the
    // size it had.
    if (width <= 0 || height <= 0) {
        return;
    }
    SetSize(GetPosition().x, GetPosition().y, width, height);
    // SetSize keeps the top left corner in place, so the dialog has to be centred again after it.
    Centre();
}

void CQMHTMLDlg::EndDialog(bool ok) {
    Trace(std::string("HtmlDialog end asked") + (IsModal() ? "" : " while not modal"));
    // EndModal is valid only while the dialog runs modally; a request at another time is just
    // traced.
    if (IsModal()) {
        EndModal(ok ? wxID_OK : wxID_CANCEL);
    }
}

void CQMHTMLDlg::SetHeaderBitmap(uint32_t id) {
    m_header = static_cast<PictureId>(id);
    // Before RunModal sets this flag there is nothing to repaint: the first paint picks up the new
    // header.
    if (m_bCreated) {
        Refresh();
    }
}

void CQMHTMLDlg::ShowSignInPage() {
    const std::string html = pages::BuildSignInPage(m_settings);
    SetHeader(PictureId::kHeaderSignIn);
    m_browser.LoadHTML(html);
}

void CQMHTMLDlg::StoreSignIn(const SignInEntries& entries) {
    m_signIn = entries;
}

void CQMHTMLDlg::OnSize(wxSizeEvent& event) {
    // Skipping lets wxDialog's own size handling run as well.
    event.Skip();
    Layout2();
}

void CQMHTMLDlg::Layout2() {
    const wxSize size = GetClientSize();
    if (m_pCloseButton != nullptr) {
        // At a width of 330 the button starts at 300 and, being 16 wide, leaves 14 pixels to the
        // right edge.
        m_pCloseButton->SetSize(size.x - 30, 8, 16, 15);
    }
    const int left = Picture(PictureId::kSkinLeft).GetWidth();
    const int right = Picture(PictureId::kSkinRight).GetWidth();
    const int top = Picture(PictureId::kSkinTop).GetHeight();
    const int bottom = Picture(PictureId::kSkinBottom).GetHeight();
    if (m_browser.GetView() != nullptr) {
        // The view fills what the skin's edges leave. In a dialog narrower than its edges the
        // difference would be negative, so it stops at 0.
        m_browser.GetView()->SetSize(left, top, std::max(0, size.x - left - right),
                                     std::max(0, size.y - top - bottom));
    }
    // The cut corners.
    wxGraphicsPath shape = wxGraphicsRenderer::GetDefaultRenderer()->CreatePath();
    shape.AddRoundedRectangle(0, 0, size.x, size.y, kCornerRadius);
    // The shape is fixed in pixels, so it must be made anew for each size; the old one would cut
    // off a larger dialog.
    SetShape(shape);
    Refresh();
}

// Later pieces cover earlier ones: background, edges, corners, then the header. The side tiles may
// run into the bottom band, and the corners drawn after them cover that.
void CQMHTMLDlg::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    auto tile = [&](PictureId id, int x0, int y0, int x1, int y1) {
        const wxBitmap piece = Picture(id);
        // A picture that is not valid has no size to step by, so the loops below must not start
        // with it.
        if (!piece.IsOk()) {
            return;
        }
        // Whole pieces are drawn, so the last may pass the end: one 50 wide over a width of 120
        // starts at 0, 50 and 100 and reaches 150.
        for (int y = y0; y < y1; y += piece.GetHeight()) {
            for (int x = x0; x < x1; x += piece.GetWidth()) {
                dc.DrawBitmap(piece, x, y, true);
            }
        }
    };
    dc.SetBackground(wxBrush(wxColour(226, 236, 248)));
    dc.Clear();
    const int left = Picture(PictureId::kSkinLeft).GetWidth();
    const int right = Picture(PictureId::kSkinRight).GetWidth();
    const int top = Picture(PictureId::kSkinTop).GetHeight();
    const int bottom = Picture(PictureId::kSkinBottom).GetHeight();
    tile(PictureId::kSkinTop, 0, 0, size.x, top);
    tile(PictureId::kSkinBottom, 0, size.y - bottom, size.x, size.y);
    tile(PictureId::kSkinRight, size.x - right, top, size.x, size.y - bottom);
    tile(PictureId::kSkinLeft, 0, top, left, size.y - bottom);
    dc.DrawBitmap(Picture(PictureId::kSkinTopLeft), 0, 0, true);
    dc.DrawBitmap(Picture(PictureId::kSkinTopRight), size.x - right, 0, true);
    dc.DrawBitmap(Picture(PictureId::kSkinBottomLeft), 0, size.y - bottom, true);
    dc.DrawBitmap(Picture(PictureId::kSkinBottomRight), size.x - right, size.y - bottom, true);
    const wxBitmap header = Picture(m_header);
    if (header.IsOk()) {
        dc.DrawBitmap(header, 23, 9, true);
    }
}

void CQMHTMLDlg::OnLeftDown(wxMouseEvent& event) {
    const wxSize size = GetClientSize();
    const wxPoint at = event.GetPosition();
    // The bottom right corner counts only where both are near: in a dialog of 330 by 200, x above
    // 310 and y above 180. A press there goes on to the default handling, even if it is within the
    // top band.
    const bool nearCorner = at.x > size.x - 20 && at.y > size.y - 20;
    if (at.y >= TopBand() || nearCorner) {
        event.Skip();
        return;
    }
    // The window manager moves the dialog, as it would by a caption.
    const wxPoint screen = ClientToScreen(at);
    GtkWidget* widget = static_cast<GtkWidget*>(GetHandle());
    // The handle is checked to be a top-level GTK window before the cast. The 1 is the left
    // button, and GTK expects the position in screen coordinates.
    if (widget != nullptr && GTK_IS_WINDOW(widget)) {
        gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, screen.x, screen.y, GDK_CURRENT_TIME);
    }
}

}  // namespace console::ui
