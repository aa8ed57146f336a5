#pragma once
// Defined in flasher/Source.cpp, with the dialog's other classes.

#include "run/log_view.h"
#include "ui/FlashDialog.h"

#include <wx/arrstr.h>
#include <wx/timer.h>

#include <memory>

class FlashFinishedEvent;
class MyApp;
class LoaderRun;
struct LoaderCommand;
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
    // Starts the loader; the command is one the settings allow.
    void startLoader(const LoaderCommand& command, const wxString& displayName);

    std::unique_ptr<LoaderRun> m_run; // set while a loader runs
    LogView m_logView;
    bool m_toldNoTranscript = false;

    // A file chosen or dropped: checked, offered for confirmation, and
    // checked again when confirmed.
    void offerFile(const wxString& path);
    // Checks the file; a refusal is reported.
    bool passesFirmwareCheck(const wxString& path);
    void onFilesDropped(const wxArrayString& files);
    bool m_offering = false; // a file dialog or confirmation is open

    wxDECLARE_EVENT_TABLE();
};
