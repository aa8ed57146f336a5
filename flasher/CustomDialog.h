#pragma once

#include "ui/FlashDialog.h"

#include <wx/timer.h>

class FlashFinishedEvent;
class MyApp;
class MyProcess;

enum
{
    ID_POLL_TIMER = 1
};

// The flasher dialog's logic: pick and confirm a firmware file, run the
// loader on it, show its output once a second and report how it ended.
// The constructor shows the dialog modally.
class CustomDialog : public FlashDialog
{
public:
    CustomDialog(MyApp* app, const wxString& title);

protected:
    void OnActivate(wxActivateEvent& event) override;
    void OnClose(wxCloseEvent& event) override;
    void OnFileClick(wxCommandEvent& event) override;

    virtual void flashFile(wxString filePath, wxString displayName);

    void OnFlashFinished(FlashFinishedEvent& event);
    void OnTimer(wxTimerEvent& event);

    wxString GetLogText() const;
    void SetLogText(const wxString& text);

    MyApp* m_app;
    wxTimer m_timer;
    MyProcess* m_process = nullptr;

private:
    // Ends a run that could not start: the message in the log box with the
    // user's text whole, and as an error record with that text shortened.
    void reportFailure(const wxString& format, const wxString& userText);

    wxDECLARE_EVENT_TABLE();
};
