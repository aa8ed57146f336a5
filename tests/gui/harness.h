#pragma once
// In-process driving of the real dialog under X: the dialog's constructor
// shows it modally, so test bodies run from inside its modal loop.

#include "flasher/MyProcess.h"
#include "support/dialog_access.h"
#include "support/test_app.h"
#include "support/wait_assertion.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Log records seen since the last clear().
struct CapturedRecord
{
    wxLogLevel level;
    wxString text;
};
class CapturedLog : public wxLog
{
public:
    std::vector<CapturedRecord> records;
    bool has(wxLogLevel level, const wxString& text) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        records.push_back({level, msg});
    }
};
CapturedLog& capturedLog();

// The dialog's children in creation order.
struct Controls
{
    wxStaticBitmap* logo = nullptr;
    wxStaticText* hint = nullptr;
    wxButton* file = nullptr;
    wxStaticLine* topLine = nullptr;
    wxGauge* progress = nullptr;
    wxTextCtrl* log = nullptr;
    wxStaticLine* bottomLine = nullptr;
    wxStaticText* footer = nullptr;
    wxHyperlinkCtrl* link = nullptr;
};
Controls controlsOf(wxWindow& dialog);

MyProcess* runningProcess(CustomDialog& dialog);
void tick(CustomDialog& dialog); // one poll-timer event, handled at once
void clickFileButton(CustomDialog& dialog);

// Builds the dialog, runs `body` inside its modal loop and closes it
// afterwards unless the body did. Returns the number of exit requests the
// close made.
int runDialog(const std::function<void(CustomDialog&)>& body);

// Waits for a condition while the event loop runs; on time-out the result
// says `what` it waited for. (waitQuietlyFor() waits without running it: no
// tick can happen meanwhile.)
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& condition,
                                   int timeoutMs = 20000);

// Settings of the next run.
void useCommandTemplate(const wxString& commandTemplate);
void useDefaultCommandTemplate();

// A fresh folder for one test's files, removed with all others at the end.
wxString scratchDir();
void removeScratchDirs();
wxString scratchRoot(); // the folder that holds them all
std::string readFileBytes(const wxString& path);
bool fileExists(const wxString& path);
std::vector<std::string> recordedArguments(const wxString& recordFile);

// The fake loader and the script it runs.
wxString fakeLoaderPath();
void setLoaderScript(const std::string& script, const wxString& recordFile = wxString());

// Runs of the fake loader on a file.
// A file of `content`, by default a small valid firmware image.
wxString makeFile(const wxString& dir, const wxString& name, const std::string& content = "");
wxString fakeTemplate();                       // the default template, with the fake loader
wxString commandLineFor(const wxString& path); // what fakeTemplate() gives for `path`
wxString launchText(CustomDialog& dialog, const wxString& commandLine);
wxString logOf(CustomDialog& dialog);
int progressOf(CustomDialog& dialog);
::testing::AssertionResult finishes(CustomDialog& dialog); // waits for the end of the run
void touch(const wxString& path);

// What differs between the systems the tests run on (harness.cpp).
//
// Puts the fake loader into `dir` as the program `name`, as a loader
// installed there would be.
bool installFakeLoaderAs(const wxString& dir, const wxString& name);
// The first argument that loader gets when a command names it bare: its
// full path, by which it is started (never looked up in the working
// folder); with ".exe" on Windows.
wxString startedLoaderName(const wxString& dir, const wxString& name);
// How many bytes a loader's pipe takes before the loader waits for a reader:
// 64 KiB on Linux, 4 KiB for the pipes Windows' toolkit makes.
size_t pipeCapacity();
// How many files, pipes and other handles the process holds open.
int openHandleCount();
// The bytes the fake loader records for an argument that names `path`: the
// file name's own bytes on POSIX systems, UTF-8 on Windows.
std::string recordedFormOf(const wxString& path);
// The note the fake loader leaves when the dialog stops it: POSIX systems
// send SIGTERM, which it records; Windows ends it outright, unnoticed.
std::string expectedStopNote();
// A loader command that runs the fake loader as a helper process of its own
// and waits for it.
wxString commandTemplateStartingAHelper();
// Whether the process with this id still runs.
bool processRuns(long pid);
// The environment variable naming the folder that holds the folder of run
// records: XDG_STATE_HOME on POSIX systems, LOCALAPPDATA on Windows.
wxString transcriptRootVariable();
