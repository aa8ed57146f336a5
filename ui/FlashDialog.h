#pragma once

#include <wx/bmpbndl.h>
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

    // The logo the dialogs built from now on show; the program hands it in
    // before it builds its dialog, since where it lives is the program's
    // business. None (an invalid bundle) leaves the logo's place empty.
    static void SetLogo(const wxBitmapBundle& logo) { Logo() = logo; }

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

private:
    static wxBitmapBundle& Logo()
    {
        static wxBitmapBundle logo;
        return logo;
    }
};
