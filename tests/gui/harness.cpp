#include "harness.h"
#include "support/file_bytes.h"
#include "support/hex_image.h"
#include "support/recorded_arguments.h"

#include "app/settings.h"

#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <fstream>

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#else
#include <wx/dir.h>

#include <csignal>
#include <unistd.h>
#endif

bool CapturedLog::has(wxLogLevel level, const wxString& text) const
{
    for (const CapturedRecord& record : records)
    {
        if (record.level == level && record.text == text)
            return true;
    }
    return false;
}

CapturedLog& capturedLog()
{
    static CapturedLog* log = [] {
        auto* created = new CapturedLog;
        delete wxLog::SetActiveTarget(created);
        return created;
    }();
    return *log;
}

Controls controlsOf(wxWindow& dialog)
{
    Controls c;
    const wxWindowList& children = dialog.GetChildren();
    std::vector<wxWindow*> list(children.begin(), children.end());
    auto at = [&](size_t i) { return i < list.size() ? list[i] : nullptr; };
    c.logo = dynamic_cast<wxStaticBitmap*>(at(0));
    c.hint = dynamic_cast<wxStaticText*>(at(1));
    c.file = dynamic_cast<wxButton*>(at(2));
    c.topLine = dynamic_cast<wxStaticLine*>(at(3));
    c.progress = dynamic_cast<wxGauge*>(at(4));
    c.log = dynamic_cast<wxTextCtrl*>(at(5));
    c.bottomLine = dynamic_cast<wxStaticLine*>(at(6));
    c.footer = dynamic_cast<wxStaticText*>(at(7));
    c.link = dynamic_cast<wxHyperlinkCtrl*>(at(8));
    return c;
}

MyProcess* runningProcess(CustomDialog& dialog)
{
    return dialog.*(&DialogAccess::m_process);
}

void tick(CustomDialog& dialog)
{
    wxTimerEvent event(dialog.*(&DialogAccess::m_timer));
    dialog.ProcessWindowEvent(event);
}

void clickFileButton(CustomDialog& dialog)
{
    wxButton* button = controlsOf(dialog).file;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

int runDialog(const std::function<void(CustomDialog&)>& body)
{
    return testApp().runDialog(body, [] { ADD_FAILURE() << "the dialog is not shown modally"; });
}

::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& condition,
                                   int timeoutMs)
{
    return asAssertion(waitUntil(what, condition, timeoutMs, {1, [] { wxYield(); }}));
}

void useCommandTemplate(const wxString& commandTemplate)
{
    setFlashCommandTemplate(*testApp().m_config, commandTemplate);
}

void useDefaultCommandTemplate()
{
    forgetFlashCommandTemplate(*testApp().m_config);
}

wxString scratchRoot()
{
    return wxFileName::GetTempDir() + "/tavix-tests-" + wxString::Format("%lu", wxGetProcessId());
}

void removeScratchDirs()
{
    wxFileName::Rmdir(scratchRoot(), wxPATH_RMDIR_RECURSIVE);
}

wxString scratchDir()
{
    static int counter = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    wxString name = wxString::Format("%s.%s.%d", info->test_suite_name(), info->name(), ++counter);
    name.Replace("/", "_");
    const wxString dir = scratchRoot() + "/" + name;
    // A process id comes back (under Wine, the same one every run): files an
    // earlier run left would pass for this one's.
    if (wxFileName::DirExists(dir))
        wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir;
}

std::string readFileBytes(const wxString& path)
{
    return readFileBytes(path.fn_str());
}

bool fileExists(const wxString& path)
{
    return wxFileName::Exists(path);
}

std::vector<std::string> recordedArguments(const wxString& recordFile)
{
    return recordedArguments(recordFile.fn_str());
}

wxString fakeLoaderPath()
{
    return FAKE_LOADER_PATH;
}

void setLoaderScript(const std::string& script, const wxString& recordFile)
{
    wxSetEnv("FAKE_LOADER_SCRIPT", wxString::FromUTF8(script));
    if (recordFile.empty())
        wxUnsetEnv("FAKE_LOADER_RECORD");
    else
        wxSetEnv("FAKE_LOADER_RECORD", recordFile);
}

wxString makeFile(const wxString& dir, const wxString& name, const std::string& content)
{
    const wxString path = dir + "/" + name;
    std::ofstream(path.fn_str()) << (content.empty() ? smallFirmwareImage() : content);
    return path;
}

wxString fakeTemplate()
{
    return "\"" + fakeLoaderPath() + "\" -mmcu=at90usb1286 -w -v \"%s\"";
}

wxString commandLineFor(const wxString& path)
{
    return "\"" + fakeLoaderPath() + "\" -mmcu=at90usb1286 -w -v \"" + path + "\"";
}

wxString launchText(CustomDialog& dialog, const wxString& commandLine)
{
    return wxString::Format("Process launched (%ld): '%s'", runningProcess(dialog)->GetPid(),
                            commandLine);
}

wxString logOf(CustomDialog& dialog)
{
    return controlsOf(dialog).log->GetValue();
}

int progressOf(CustomDialog& dialog)
{
    return controlsOf(dialog).progress->GetValue();
}

::testing::AssertionResult finishes(CustomDialog& dialog)
{
    return waitFor("the end of the run", [&] { return runningProcess(dialog) == nullptr; });
}

void touch(const wxString& path)
{
    std::ofstream(path.fn_str()) << "";
}

#ifdef __WXMSW__

bool installFakeLoaderAs(const wxString& dir, const wxString& name)
{
    return wxCopyFile(fakeLoaderPath(), dir + "\\" + name + ".exe");
}

wxString startedLoaderName(const wxString& dir, const wxString& name)
{
    return wxFileName(dir, name + ".exe").GetFullPath();
}

size_t pipeCapacity()
{
    return 4096;
}

wxString transcriptRootVariable()
{
    return "LOCALAPPDATA";
}

int openHandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0)
        return int(count);
    // Wine answers 0: count the handle values that name a handle instead
    // (they are small multiples of 4, the lowest free one is taken first).
    int valid = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4)
    {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++valid;
    }
    return valid;
}

std::string recordedFormOf(const wxString& path)
{
    return std::string(path.utf8_str());
}

std::string expectedStopNote()
{
    return std::string();
}

wxString commandTemplateStartingAHelper()
{
    // cmd.exe starts the helper and waits for it; "%s" goes to the helper.
    // cmd parses its command line itself, without the C runtime's quoting:
    // the helper's path must have no blanks.
    wchar_t helper[MAX_PATH];
    GetFullPathNameW(fakeLoaderPath().wc_str(), MAX_PATH, helper, nullptr);
    return "cmd.exe /d /c " + wxString(helper) + " %s";
}

bool processRuns(long pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

#else

bool installFakeLoaderAs(const wxString& dir, const wxString& name)
{
    return symlink(fakeLoaderPath().fn_str(), (dir + "/" + name).fn_str()) == 0;
}

wxString startedLoaderName(const wxString& dir, const wxString& name)
{
    return wxFileName(dir, name).GetFullPath();
}

size_t pipeCapacity()
{
    return 65536;
}

wxString transcriptRootVariable()
{
    return "XDG_STATE_HOME";
}

int openHandleCount()
{
    wxDir fds("/proc/self/fd");
    wxString name;
    int count = 0;
    for (bool more = fds.GetFirst(&name); more; more = fds.GetNext(&name))
        ++count;
    return count;
}

std::string recordedFormOf(const wxString& path)
{
    return std::string(path.fn_str());
}

std::string expectedStopNote()
{
    return "SIGTERM\n";
}

wxString commandTemplateStartingAHelper()
{
    // The shell waits for the helper; "%s" becomes the shell's $0.
    return "/bin/sh -c \"'" + fakeLoaderPath() + "'; exit\" %s";
}

bool processRuns(long pid)
{
    return kill(pid_t(pid), 0) == 0;
}

#endif
