#include "windows_ui.h"

#include <tlhelp32.h>

#include "support/wait_assertion.h"

#include <gtest/gtest.h>

#include <fstream>

std::wstring widen(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

// A Windows path: the build passes its folders as POSIX paths, which Wine
// resolves on its Z: drive, the root of the POSIX file system.
std::wstring windowsPath(const std::string& path)
{
    std::wstring wide = widen(path);
    wchar_t full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(wide.c_str(), DWORD(std::size(full)), full, nullptr);
    return n ? std::wstring(full, n) : wide;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void writeFile(const std::wstring& path, const std::string& bytes)
{
    std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

// ---------------------------------------------------------------------------
// Windows of another process

std::wstring textOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return std::wstring();
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, LPARAM(text.data()), SMTO_ABORTIFHUNG,
                             5000, &copied))
        return std::wstring();
    text.resize(copied);
    return text;
}

std::wstring classOf(HWND window)
{
    wchar_t name[256];
    const int n = GetClassNameW(window, name, int(std::size(name)));
    return std::wstring(name, size_t(n > 0 ? n : 0));
}

std::vector<HWND> visibleWindowsOf(DWORD pid)
{
    struct Search
    {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->pid && IsWindowVisible(window))
                s->found.push_back(window);
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

std::vector<HWND> descendantsOf(HWND window)
{
    std::vector<HWND> found;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
            return TRUE;
        },
        LPARAM(&found));
    return found;
}

// Every text a window shows: its title and its controls' texts.
std::wstring allTextOf(HWND window)
{
    std::wstring all = textOf(window);
    for (HWND child : descendantsOf(window))
        all += L"\n" + textOf(child);
    return all;
}

// The program's windows and their texts, for failure messages.
std::string describeWindowsOf(DWORD pid)
{
    std::string all;
    for (HWND window : visibleWindowsOf(pid))
        all += "[" + narrow(allTextOf(window)) + "] ";
    return all.empty() ? "no window" : all;
}

HWND childWithText(HWND window, const std::wstring& text)
{
    for (HWND child : descendantsOf(window))
    {
        if (textOf(child) == text)
            return child;
    }
    return nullptr;
}

// Presses a button the way a click does, through its parent's WM_COMMAND.
void press(HWND button)
{
    PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 LPARAM(button));
}

// Presses OK: a Windows message box's (IDOK) or a toolkit dialog's.
void pressOk(HWND dialog)
{
    HWND ok = GetDlgItem(dialog, IDOK);
    for (HWND child : descendantsOf(dialog))
    {
        if (!ok && classOf(child) == L"Button" && textOf(child) == L"OK")
            ok = child;
    }
    ASSERT_NE(ok, nullptr) << "no OK button in " << narrow(allTextOf(dialog));
    press(ok);
}

// ---------------------------------------------------------------------------
// The windows of one start of the program

// A visible window of the program with this title, or nullptr.
HWND waitForWindow(ProgramRun& run, const std::wstring& title, int timeoutMs)
{
    HWND found = nullptr;
    waitQuietlyFor(
        "a window titled \"" + narrow(title) + "\"",
        [&] {
            for (HWND window : visibleWindowsOf(run.pid()))
            {
                if (textOf(window) == title)
                    found = window;
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// A visible window of the program other than `except`, or nullptr.
HWND waitForOtherWindow(ProgramRun& run, HWND except, int timeoutMs)
{
    HWND found = nullptr;
    waitQuietlyFor(
        "another window of the program",
        [&] {
            for (HWND window : visibleWindowsOf(run.pid()))
            {
                if (window != except)
                    found = window;
            }
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// When a process started, in 100 ns units, or nothing once it has ended.
std::optional<ULONGLONG> startOf(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user) != FALSE;
    CloseHandle(process);
    if (!ok)
        return std::nullopt;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The running processes that `pid`, a process that still runs, has started.
// A snapshot names a process's parent by its id, which stays after the
// parent ends and may then be given to a new process: Wine's services and
// desktop, started by processes long gone, would read as children of the
// program that got their parent's id. No child is older than its parent.
std::vector<ChildProcess> childrenOf(DWORD pid)
{
    const std::optional<ULONGLONG> parentStart = startOf(pid);
    std::vector<ChildProcess> children;
    if (!parentStart)
        return children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
    {
        if (entry.th32ParentProcessID != pid)
            continue;
        const std::optional<ULONGLONG> start = startOf(entry.th32ProcessID);
        if (start && *start >= *parentStart)
            children.push_back({entry.th32ProcessID, entry.szExeFile});
    }
    CloseHandle(snapshot);
    return children;
}

std::string namesOf(const std::vector<ChildProcess>& processes)
{
    std::string names;
    for (const ChildProcess& process : processes)
        names += " " + narrow(process.exe) + " (" + std::to_string(process.pid) + ")";
    return names.empty() ? "none" : names;
}

// The dialog's log box: its one multi-line edit control.
HWND logBoxOf(HWND dialog)
{
    for (HWND child : descendantsOf(dialog))
    {
        const std::wstring cls = classOf(child);
        if ((cls == L"Edit" || cls.rfind(L"RICHEDIT", 0) == 0 || cls.rfind(L"RichEdit", 0) == 0) &&
            (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE))
            return child;
    }
    return nullptr;
}

// Picks the file through "File...", the file dialog and the confirmation.
void chooseFile(ProgramRun& run, HWND dialog, const std::wstring& path)
{
    HWND fileButton = childWithText(dialog, L"File...");
    ASSERT_NE(fileButton, nullptr) << narrow(allTextOf(dialog));
    press(fileButton);
    HWND files = waitForWindow(run, L"Open firmware file");
    ASSERT_NE(files, nullptr) << "no file dialog";
    // The file name box: the dialog's first edit control, wherever the
    // dialog's style nests it.
    HWND nameBox = nullptr;
    ASSERT_TRUE(waitQuietlyFor("the file name box", [&] {
        for (HWND child : descendantsOf(files))
        {
            if (classOf(child) == L"Edit" && IsWindowVisible(child))
            {
                nameBox = child;
                return true;
            }
        }
        return false;
    })) << "no file name box";
    SendMessageW(nameBox, WM_SETTEXT, 0, LPARAM(path.c_str()));
    pressOk(files);
    HWND confirm = waitForWindow(run, L"Confirm");
    ASSERT_NE(confirm, nullptr) << "no confirmation";
    EXPECT_NE(allTextOf(confirm).find(L"Flash " + path + L"???"), std::wstring::npos)
        << narrow(allTextOf(confirm));
    pressOk(confirm);
}

std::wstring waitForLogText(HWND dialog, const std::function<bool(const std::wstring&)>& done)
{
    HWND log = logBoxOf(dialog);
    std::wstring text;
    if (!log)
        return L"(no log box)";
    waitQuietlyFor("the run's end in the log box", [&] {
        text = textOf(log);
        return done(text);
    });
    return text;
}
