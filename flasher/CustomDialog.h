#pragma once

#include "flasher/output_tail.h"
#include "ui/FlashDialog.h"

#include <wx/arrstr.h>
#include <wx/timer.h>

#include <memory>

class FlashFinishedEvent;
class MyApp;
class LoaderRun;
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
    // The first line of a box that no longer shows the start of the output,
    // and where the rest is.
    wxString truncationNotice() const;
    void showNotice(const wxString& notice);
    // Tells, in a message box, how a failed run ended and what it said last,
    // or that a successful run's record is incomplete.
    void reportFailedRun(const wxString& ending);
    void reportIncompleteRecord();
    wxString recordPlace() const; // the record's path, shortened, for a box

    std::unique_ptr<LoaderRun> m_run; // set while a loader runs
    LogTail m_logTail;
    size_t m_noticeLength = 0; // positions of the notice line, its line break included
    wxString m_notice;         // the notice shown, if any
    bool m_toldNoTranscript = false;

    // A file chosen or dropped: checked, then offered for confirmation.
    void offerFile(const wxString& path);
    void onFilesDropped(const wxArrayString& files);
    bool m_offering = false; // a file dialog or confirmation is open

    wxDECLARE_EVENT_TABLE();
};
