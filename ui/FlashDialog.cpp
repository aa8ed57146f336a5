#include "ui/FlashDialog.h"

#include "app/resource_paths.h"
#include "app/settings.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
// The logo from the first resource folder that has it. Found nowhere, the
// control keeps its place empty and one warning says where it was looked for.
wxBitmap loadLogo()
{
    const wxString name = "tavix_logo.bmp";
    const wxString path = findResourceFile(name);
    if (path.empty())
    {
        // TRANSLATORS: %s is the logo's file name, then one folder per line.
        wxLogWarning(_("The logo \"%s\" was found in none of these folders:\n%s"), name,
                     wxJoin(resourceFolders(), '\n', '\0'));
        return wxBitmap();
    }
    return wxBitmap(path, wxBITMAP_TYPE_ANY);
}
} // namespace

FlashDialog::FlashDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    auto* contentRow = new wxBoxSizer(wxHORIZONTAL);
    contentRow->SetMinSize(wxSize(500, -1));
    auto* contentColumn = new wxBoxSizer(wxVERTICAL);

    m_logo = new wxStaticBitmap(this, wxID_ANY, loadLogo(), wxDefaultPosition, wxSize(360, -1), 0);
    m_logo->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_logo->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    contentColumn->Add(m_logo, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    auto* actionRow = new wxBoxSizer(wxHORIZONTAL);

    m_hintText =
        new wxStaticText(this, wxID_ANY, _("Click Boot button on printer during flashing!"),
                         wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    m_hintText->Wrap(-1);
    m_hintText->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT,
                               wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    m_hintText->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    m_hintText->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    actionRow->Add(m_hintText, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    actionRow->Add(0, 0, 1, wxEXPAND, 5);

    m_fileButton = new wxButton(this, wxID_ANY, _("File..."), wxDefaultPosition, wxDefaultSize, 0);
    actionRow->Add(m_fileButton, 0, wxALL, 5);

    contentColumn->Add(actionRow, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);

    m_topLine = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    contentColumn->Add(m_topLine, 0, wxEXPAND | wxALL, 5);

    m_progress =
        new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_progress->SetValue(0);
    contentColumn->Add(m_progress, 0, wxEXPAND | wxALL, 5);

    m_log = new wxTextCtrl(this, wxID_ANY, _("Select file..."), wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxTE_AUTO_URL |
                               wxBORDER_STATIC | wxVSCROLL);
    m_log->SetMinSize(wxSize(450, 125));
    m_log->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    m_log->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    contentColumn->Add(m_log, 0, wxEXPAND | wxALL, 5);

    contentRow->Add(contentColumn, 1, wxEXPAND, 5);
    mainSizer->Add(contentRow, 1, wxEXPAND, 5);

    m_bottomLine =
        new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    mainSizer->Add(m_bottomLine, 0, wxEXPAND | wxALL, 5);

    auto* footerRow = new wxBoxSizer(wxHORIZONTAL);
    footerRow->Add(0, 0, 1, wxEXPAND, 5);

    m_footerText = new wxStaticText(this, wxID_ANY, _("(C) 2015 - 2016 Tavix"), wxDefaultPosition,
                                    wxDefaultSize, 0);
    m_footerText->Wrap(-1);
    footerRow->Add(m_footerText, 0, wxALL, 5);

    m_moreInfoLink = new wxHyperlinkCtrl(this, wxID_ANY, _("More info"), siteAddress() + "/",
                                         wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    m_moreInfoLink->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT,
                                   wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxEmptyString));
    footerRow->Add(m_moreInfoLink, 0, wxALL, 5);

    mainSizer->Add(footerRow, 0, wxEXPAND, 5);

    SetSizer(mainSizer);
    Layout();
    mainSizer->Fit(this);
    Centre(wxBOTH);

    Connect(wxEVT_ACTIVATE, wxActivateEventHandler(FlashDialog::OnActivate));
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(FlashDialog::OnClose));
    m_fileButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(FlashDialog::OnFileClick), nullptr,
                          this);
    m_moreInfoLink->Connect(wxEVT_HYPERLINK, wxHyperlinkEventHandler(FlashDialog::OnMoreInfoClick),
                            nullptr, this);
}

FlashDialog::~FlashDialog()
{
    Disconnect(wxEVT_ACTIVATE, wxActivateEventHandler(FlashDialog::OnActivate));
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(FlashDialog::OnClose));
    m_fileButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(FlashDialog::OnFileClick), nullptr,
                             this);
    m_moreInfoLink->Disconnect(
        wxEVT_HYPERLINK, wxHyperlinkEventHandler(FlashDialog::OnMoreInfoClick), nullptr, this);
}
