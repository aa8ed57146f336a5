#pragma once

#include "flasher/output_tail.h"
#include "ui/FlashDialog.h"

#include <wx/arrstr.h>
#include <wx/timer.h>

#include <memory>

class FlashFinishedEvent;
class MyApp;
class MyProcess;
class RunTranscript;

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
    ~CustomDialog() override;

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
    // Ends a run that could not start: the message in the log box, and as an
    // error record with the user's text in it (a path, a command) shortened.
    void reportFailure(const wxString& message, const wxString& userText);

    // Moves what the loader wrote, at most `limit` bytes of each stream, to
    // the run's record and, when `showInLog`, to the end of the log box.
    void readOutput(size_t limit, bool showInLog);
    void appendToLog(const wxString& text);
    // Tells, in an error box, how a failed run ended and what it said last.
    void reportFailedRun(const wxString& ending);

    std::unique_ptr<RunTranscript> m_transcript;
    LogTail m_logTail;
    RecentLines m_recentLines;
    size_t m_noticeLength = 0; // positions of the line that says the start was dropped
    bool m_toldNoTranscript = false;

    // A file chosen or dropped: checked, then offered for confirmation.
    void offerFile(const wxString& path);
    void onFilesDropped(const wxArrayString& files);
    bool m_offering = false; // a file dialog or confirmation is open

    wxDECLARE_EVENT_TABLE();
};
