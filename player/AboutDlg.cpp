#include "AboutDlg.h"

#include <GL/glew.h>

#include <vpx/vpx_codec.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <libyuv/version.h>

#include "player_build_info.h"
#include "resources.h"

// Registers run-time type information so wx can create the dialog by name; that needs the default
// constructor below, followed by a call to Create.
wxIMPLEMENT_DYNAMIC_CLASS(AboutDlg, wxDialog);

wxBEGIN_EVENT_TABLE(AboutDlg, wxDialog)
    EVT_INIT_DIALOG(AboutDlg::OnInitDialog)
    EVT_BUTTON(ID_OK_BUTTON, AboutDlg::OnOkClick)
wxEND_EVENT_TABLE()

namespace {

// Serves only as the lookup key for the embedded resource; nothing is read from this path on disk.
const char aboutPicture[] = "../res/Zarn_Installer_Left.bmp";

// For example, "libvpx" with an empty version and address A gives "libvpx - A"; the version and
// its space are left out.
wxString creditLine(const wxString& project, const wxString& version, const char* address)
{
    wxString line = project;
    if (!version.empty()) {
        line << " " << version;
    }
    return line << " - " << address;
}

// The README installed with the program, else the source tree's.
wxString readmeUrl()
{
    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    // The README is looked for at the executable's directory, then "..", then ZARN_PLAYER_DOCDIR;
    // normalising removes the ".." and makes the path absolute.
    wxFileName installed(program.GetPath() + "/../" + ZARN_PLAYER_DOCDIR + "/README.md");
    installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    // When no installed README exists, the ZARN_SOURCE_README path is used without checking that
    // it exists.
    const wxString readme = installed.FileExists() ? installed.GetFullPath() : wxString(ZARN_SOURCE_README);
    return wxFileName::FileNameToURL(wxFileName(readme));
}

}  // namespace

AboutDlg::AboutDlg() = default;

AboutDlg::AboutDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

bool AboutDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                      const wxSize& size, long style)
{
    // Set before the window is created, so command events from the dialog's controls do not
    // propagate to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    // Esc closes the box as OK does (it has no Cancel button to press).
    SetEscapeId(ID_OK_BUTTON);
    // Shrinks or grows the dialog to fit its controls' minimum sizes and makes that the minimum
    // size.
    if (GetSizer() != nullptr) {
        GetSizer()->SetSizeHints(this);
    }
    Centre();
    return true;
}

void AboutDlg::CreateControls()
{
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    SetSizer(outer);

    wxBoxSizer* columns = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(columns, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 0);

    // The fixed size keeps the picture's area the same even when GetBitmapResource returns
    // wxNullBitmap.
    wxStaticBitmap* picture = new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource(aboutPicture),
                                                 wxDefaultPosition, wxSize(164, 314), 0, "staticBitmap");
    columns->Add(picture, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);

    wxBoxSizer* texts = new wxBoxSizer(wxVERTICAL);
    columns->Add(texts, 0, wxGROW | wxALL, 5);

    wxString product = wxString("Zarn Player ") + ZARN_PLAYER_VERSION + "\n" +
                       wxGetTranslation(wxString::FromUTF8("\xC2\xA9 2026 The Zarn Player developers"));
    wxStaticText* productText = new wxStaticText(this, ID_PRODUCT_TEXT, product, wxDefaultPosition,
                                                 wxDefaultSize, wxALIGN_CENTRE, "staticText");
    texts->Add(productText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // The project has no web site of its own; the link opens its README.
    wxHyperlinkCtrl* link = new wxHyperlinkCtrl(this, ID_HYPERLINK, _("README"), readmeUrl(),
                                                wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE,
                                                "hyperlink");
    texts->Add(link, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    wxStaticText* playerText = new wxStaticText(this, wxID_STATIC, playerCredits(), wxDefaultPosition,
                                                wxDefaultSize, wxALIGN_CENTRE, "staticText");
    texts->Add(playerText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    wxStaticText* codecText = new wxStaticText(this, wxID_STATIC, codecCredits(), wxDefaultPosition,
                                               wxDefaultSize, wxALIGN_CENTRE, "staticText");
    texts->Add(codecText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // A stretchable spacer with proportion 1 pushes the OK button to the bottom of the column when
    // the picture is taller than the texts.
    texts->Add(5, 5, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    wxButton* ok = new wxButton(this, ID_OK_BUTTON, _("OK"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    ok->SetDefault();
    texts->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxBitmap AboutDlg::GetBitmapResource(const wxString& name)
{
    // Only the about picture is known; any other name gives an empty bitmap.
    if (name != aboutPicture) {
        return wxNullBitmap;
    }
    const EmbeddedResource* resource = findEmbeddedResource(aboutPicture);
    if (resource == nullptr) {
        return wxNullBitmap;
    }
    wxMemoryInputStream stream(resource->data, resource->size);
    // wxBITMAP_TYPE_ANY detects the format from the data itself; data that fails to decode gives
    // wxNullBitmap rather than an invalid bitmap.
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

wxString AboutDlg::playerCredits()
{
    const wxVersionInfo wx = wxGetLibraryVersionInfo();
    const GLubyte* glew = glewGetString(GLEW_VERSION);
    wxString text = _("Zarn Player is based in part on the following:");
    // A null GLEW string leaves the version empty, so that line reads "GLEW - address".
    text << "\n"
         << creditLine("GLEW", glew != nullptr ? wxString::FromUTF8(reinterpret_cast<const char*>(glew)) : "",
                       "https://glew.sourceforge.net/")
         << "\n"
         << creditLine("wxWidgets", wxString::Format("%d.%d.%d", wx.GetMajor(), wx.GetMinor(), wx.GetMicro()),
                       "https://www.wxwidgets.org/")
         << "\n"
         << _("Icons drawn for Zarn Player (scripts/make-images)");
    return text;
}

wxString AboutDlg::codecCredits()
{
    wxString text = _("Zarn Decompressor is based in part on the following:");
    text << "\n"
         << creditLine("libogg", ZARN_LIBOGG_VERSION, "https://xiph.org/ogg/") << "\n"
         << creditLine("libvpx", wxString::FromUTF8(vpx_codec_version_str()), "https://www.webmproject.org/")
         << "\n"
         << creditLine("Tremor", ZARN_TREMOR_VERSION, "https://gitlab.xiph.org/xiph/tremor") << "\n"
         << creditLine("libyuv", wxString::Format("%d", LIBYUV_VERSION),
                       "https://chromium.googlesource.com/libyuv/libyuv/");
    return text;
}

void AboutDlg::OnInitDialog(wxInitDialogEvent& event)
{
    // Focus and the default flag go to OK each time the dialog opens, so Enter presses OK.
    wxWindow* ok = FindWindow(ID_OK_BUTTON);
    if (ok != nullptr) {
        ok->SetFocus();
        if (wxButton* button = dynamic_cast<wxButton*>(ok)) {
            button->SetDefault();
        }
    }
    // Skipping the event lets wxDialog's own init handling run as well.
    event.Skip();
}

void AboutDlg::OnOkClick(wxCommandEvent& event)
{
    // ShowModal returns wxID_OK to the caller, whichever of OK or Esc closed the box.
    EndModal(wxID_OK);
    event.Skip();
}
