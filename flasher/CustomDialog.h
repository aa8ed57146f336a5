#pragma once

#include "ui/FlashDialog.h"

#include <wx/arrstr.h>
#include <wx/timer.h>

class FlashFinishedEvent;
class MyApp;
class MyProcess;

enum
{
    ID_POLL_TIMER = 1
};

// The flasher dialog's logic: pick or drop a firmware file, check and
// confirm it, run the loader on it, show its output once a second and
// report how it ended.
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
    // Ends a run that could not start: message in the log box, error record.
    void reportFailure(const wxString& message);

    // A file chosen or dropped: checked, then offered for confirmation.
    void offerFile(const wxString& path);
    void onFilesDropped(const wxArrayString& files);
    bool m_offering = false; // a file dialog or confirmation is open

    wxDECLARE_EVENT_TABLE();
};
