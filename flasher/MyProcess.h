#pragma once
// Defined in flasher/Source.cpp, with the dialog's other classes.

#include "platform/platform.h"

#include <wx/process.h>

class CustomDialog;
class LoaderRun;

// One loader run: its redirected output streams and, when it ends, a
// FlashFinishedEvent queued to the dialog.
class MyProcess : public wxProcess
{
public:
    MyProcess(CustomDialog* dialog, const wxString& command);
    ~MyProcess() override;

    void OnTerminate(int pid, int status) override;

    // Lets the process go: its end no longer reaches the dialog.
    void detachFromDialog();

    // Whether the toolkit has reported the loader's end, and how it ended.
    bool hasEnded() const { return m_ended; }
    const LoaderEnd& end() const { return m_end; }

    // Hands what the loader wrote and can be read without waiting, at most
    // `limit` bytes of each stream, to `run`; returns the text that arrived.
    wxString readOutput(LoaderRun& run, size_t limit);

    CustomDialog* m_dialog;
    wxString m_command;

private:
    bool m_ended = false;
    LoaderEnd m_end;
};
