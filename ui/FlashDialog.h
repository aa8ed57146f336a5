#pragma once

#include <wx/dialog.h>
#include <wx/hyperlink.h>

class wxButton;
class wxGauge;
class wxStaticBitmap;
class wxStaticLine;
class wxStaticText;
class wxTextCtrl;

// Layout of the flasher dialog, in the style of a generated base dialog: it
// builds the controls and routes four events to virtual handlers that pass
// the event on. The logic lives in a derived class.
class FlashDialog : public wxDialog
{
public:
    FlashDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(250, 230),
                long style = wxDEFAULT_DIALOG_STYLE);
    ~FlashDialog() override;

protected:
    wxStaticBitmap* m_logo;
    wxStaticText* m_hintText;
    wxButton* m_fileButton;
    wxStaticLine* m_topLine;
    wxGauge* m_progress;
    wxTextCtrl* m_log;
    wxStaticLine* m_bottomLine;
    wxStaticText* m_footerText;
    wxHyperlinkCtrl* m_moreInfoLink;

    virtual void OnActivate(wxActivateEvent& event) { event.Skip(); }
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnFileClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMoreInfoClick(wxHyperlinkEvent& event) { event.Skip(); }
};
