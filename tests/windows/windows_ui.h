#pragma once
// The Windows tests' hands on the program from outside: names and paths,
// the windows of another process and its child processes, found and driven
// through the Windows API as another program would.
#include <windows.h>

#include "support/program_run.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

std::wstring widen(const std::string& utf8);

std::string narrow(const std::wstring& wide);

// A Windows path: the build passes its folders as POSIX paths, which Wine
// resolves on its Z: drive, the root of the POSIX file system.
std::wstring windowsPath(const std::string& path);

bool exists(const std::wstring& path);

void writeFile(const std::wstring& path, const std::string& bytes);

std::wstring textOf(HWND window);

std::wstring classOf(HWND window);

std::vector<HWND> visibleWindowsOf(DWORD pid);

std::vector<HWND> descendantsOf(HWND window);

// Every text a window shows: its title and its controls' texts.
std::wstring allTextOf(HWND window);

// The program's windows and their texts, for failure messages.
std::string describeWindowsOf(DWORD pid);

HWND childWithText(HWND window, const std::wstring& text);

// Presses a button the way a click does, through its parent's WM_COMMAND.
void press(HWND button);

// Presses OK: a Windows message box's (IDOK) or a toolkit dialog's.
void pressOk(HWND dialog);

// A visible window of the program with this title, or nullptr.
HWND waitForWindow(ProgramRun& run, const std::wstring& title, int timeoutMs = 20000);

// A visible window of the program other than `except`, or nullptr.
HWND waitForOtherWindow(ProgramRun& run, HWND except, int timeoutMs = 20000);

// When a process started, in 100 ns units, or nothing once it has ended.
std::optional<ULONGLONG> startOf(DWORD pid);

struct ChildProcess
{
    DWORD pid;
    std::wstring exe; // its file name
};

// The running processes that `pid`, a process that still runs, has started.
// A snapshot names a process's parent by its id, which stays after the
// parent ends and may then be given to a new process: Wine's services and
// desktop, started by processes long gone, would read as children of the
// program that got their parent's id. No child is older than its parent.
std::vector<ChildProcess> childrenOf(DWORD pid);

std::string namesOf(const std::vector<ChildProcess>& processes);

// The dialog's log box: its one multi-line edit control.
HWND logBoxOf(HWND dialog);

// Picks the file through "File...", the file dialog and the confirmation.
void chooseFile(ProgramRun& run, HWND dialog, const std::wstring& path);

std::wstring waitForLogText(HWND dialog, const std::function<bool(const std::wstring&)>& done);
