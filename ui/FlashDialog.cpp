/*
 * Builds the dialog as a tree of nested sizers: a stretching content block on top, then a
 * separator and a footer row. The order of steps matters: controls are created as children of the
 * dialog and placed in sizers, the finished tree is attached, the window is fitted to it and
 * centred, and then the events are connected. The destructor takes back the four Connect() calls
 * with the same arguments.
 */
#include "ui/FlashDialog.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

FlashDialog::FlashDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    // Sizes are in pixels at 100 % (96 DPI) and grow with the screen's scale
    // on Windows; GTK scales the whole window itself, where FromDIP() keeps
    // them as they are.
    const int border = FromDIP(5);
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    auto* contentRow = new wxBoxSizer(wxHORIZONTAL);
    // The -1 leaves the height to the contents, so only the width has a floor: 500 pixels at 100
    // %, or 750 at 150 % where FromDIP() scales.
    const wxSize contentMinimum = FromDIP(wxSize(500, -1));
    contentRow->SetMinSize(contentMinimum);
    auto* contentColumn = new wxBoxSizer(wxVERTICAL);

    m_logo =
        new wxStaticBitmap(this, wxID_ANY, Logo(), wxDefaultPosition, FromDIP(wxSize(360, -1)), 0);
    m_logo->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_logo->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    contentColumn->Add(m_logo, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, border);

    auto* actionRow = new wxBoxSizer(wxHORIZONTAL);

    m_hintText =
        new wxStaticText(this, wxID_ANY, _("Click Boot button on printer during flashing!"),
                         wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    // A negative width turns automatic wrapping off, so only line breaks in the translated text
    // split it.
    m_hintText->Wrap(-1);
    m_hintText->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT,
                               wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    m_hintText->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    m_hintText->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    actionRow->Add(m_hintText, 0, wxALL | wxALIGN_CENTER_VERTICAL, border);

    // An empty item with proportion 1 takes up the row's spare width and pushes the button to the
    // right edge.
    actionRow->Add(0, 0, 1, wxEXPAND, border);

    m_fileButton = new wxButton(this, wxID_ANY, _("File..."), wxDefaultPosition, wxDefaultSize, 0);
    actionRow->Add(m_fileButton, 0, wxALL, border);

    // Proportion 1 makes this row the one item in the column that takes spare height; the others
    // keep their own.
    contentColumn->Add(actionRow, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL, border);

    m_topLine = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    contentColumn->Add(m_topLine, 0, wxEXPAND | wxALL, border);

    // With a range of 100, progress is set as a percentage from 0 to 100.
    m_progress =
        new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_progress->SetValue(0);
    contentColumn->Add(m_progress, 0, wxEXPAND | wxALL, border);

    m_log = new wxTextCtrl(this, wxID_ANY, _("Select file..."), wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxTE_AUTO_URL |
                               wxBORDER_STATIC | wxVSCROLL);
    // The height is what counts here: at 100 % the 500 pixel row less two 5 pixel borders already
    // gives the log 490, more than 450.
    m_log->SetMinSize(FromDIP(wxSize(450, 125)));
    m_log->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    m_log->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    contentColumn->Add(m_log, 0, wxEXPAND | wxALL, border);

    // A border width applies only with a side flag such as wxALL. Without one the column fills the
    // row, and the margins come from the controls' own borders.
    contentRow->Add(contentColumn, 1, wxEXPAND, border);
    mainSizer->Add(contentRow, 1, wxEXPAND, border);

    m_bottomLine =
        new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    mainSizer->Add(m_bottomLine, 0, wxEXPAND | wxALL, border);

    auto* footerRow = new wxBoxSizer(wxHORIZONTAL);
    footerRow->Add(0, 0, 1, wxEXPAND, border);

    m_footerText = new wxStaticText(this, wxID_ANY, _("(C) 2015 - 2016 Tavix"), wxDefaultPosition,
                                    wxDefaultSize, 0);
    m_footerText->Wrap(-1);
    footerRow->Add(m_footerText, 0, wxALL, border);

    m_moreInfoLink =
        new wxHyperlinkCtrl(this, wxID_ANY, _("More info"), wxString(TAVIX_SITE_URL) + "/",
                            wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    m_moreInfoLink->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT,
                                   wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxEmptyString));
    footerRow->Add(m_moreInfoLink, 0, wxALL, border);

    mainSizer->Add(footerRow, 0, wxEXPAND, border);

    // The dialog now owns the whole sizer tree and deletes it with itself.
    SetSizer(mainSizer);
    Layout();
    // This replaces the size given to the constructor; the default width of 250 could not hold the
    // content. Centring has to follow, since it depends on the final size.
    mainSizer->Fit(this);
    Centre(wxBOTH);

    // Moved to a screen of another scale, the toolkit rescales the controls'
    // minimum sizes, the borders and its own sizer items, and picks the
    // logo's drawing again; a minimum set on a sizer itself it leaves.
    Bind(wxEVT_DPI_CHANGED,
         [contentRow, minimum = contentMinimum](wxDPIChangedEvent& event) mutable {
             // The stored minimum is updated each time, because the event scales from the previous
             // DPI to the new one: 500 becomes 750 going from 100 % to 150 %, and 500 again on the
             // way back.
             minimum = event.Scale(minimum);
             contentRow->SetMinSize(minimum);
             event.Skip();
         });

    // The handlers are virtual, so a derived class's override is called without connecting again.
    // An override of OnClose() that does not skip the event keeps wxDialog's own close handling
    // from running.
    Connect(wxEVT_ACTIVATE, wxActivateEventHandler(FlashDialog::OnActivate));
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(FlashDialog::OnClose));
    // The last argument makes the dialog the object the handler runs on; without it the button
    // itself would be used.
    m_fileButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(FlashDialog::OnFileClick), nullptr,
                          this);
    // While the event is skipped, the control opens its URL in the browser; an override that does
    // not skip replaces that.
    m_moreInfoLink->Connect(wxEVT_HYPERLINK, wxHyperlinkEventHandler(FlashDialog::OnMoreInfoClick),
                            nullptr, this);
}

FlashDialog::~FlashDialog()
{
    // Disconnect() finds an entry by matching arguments, so these must mirror the constructor.
    Disconnect(wxEVT_ACTIVATE, wxActivateEventHandler(FlashDialog::OnActivate));
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(FlashDialog::OnClose));
    // The child controls still exist here, as the base class destroys them after this body.
    m_fileButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(FlashDialog::OnFileClick), nullptr,
                             this);
    m_moreInfoLink->Disconnect(
        wxEVT_HYPERLINK, wxHyperlinkEventHandler(FlashDialog::OnMoreInfoClick), nullptr, this);
}
