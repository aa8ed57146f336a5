#pragma once

#include "flasher/output_decoder.h"

#include <wx/process.h>

class CustomDialog;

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

    // Whether the toolkit has reported the loader's end.
    bool hasEnded() const { return m_ended; }

    // Text decoders of standard output and standard error; they keep a
    // character split between two reads until its last byte arrives.
    OutputDecoder m_outputDecoder;
    OutputDecoder m_errorDecoder;

    CustomDialog* m_dialog;
    wxString m_command;

private:
    bool m_ended = false;
};
