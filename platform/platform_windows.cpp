// What the program does differently on Windows (see platform.h).
#include "platform/platform.h"

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <wx/msw/wrapwin.h>

#include <algorithm>
#include <io.h>
#include <iterator>
#include <shlobj.h>

wxArrayString splitCommandTemplate(const wxString& commandTemplate)
{
    // The C runtime's rules, by which Windows programs split their command
    // lines: blanks outside double quotes end a word; 2n backslashes before a
    // quote stand for n backslashes and the quote opens or closes a quoted
    // part, 2n+1 for n backslashes and a literal quote; other backslashes are
    // plain. The toolkit's own DOS splitting keeps the backslash of \", and
    // the loader would get it too.
    //
    // wxExecute() joins the words again, quoting those with blanks and
    // escaping quotes; it does not double backslashes, so a word with one
    // right before a quote, or with a blank and a backslash at its end, would
    // not arrive as it is. The file's path never is such a word (see
    // pathPassesIntact()).
    wxArrayString words;
    wxString word;
    bool inWord = false;
    bool quoted = false;
    for (auto it = commandTemplate.begin(); it != commandTemplate.end();)
    {
        const wxUniChar c = *it;
        if (c == '\\')
        {
            size_t backslashes = 0;
            for (; it != commandTemplate.end() && *it == '\\'; ++it)
                ++backslashes;
            const bool beforeQuote = it != commandTemplate.end() && *it == '"';
            word.append(beforeQuote ? backslashes / 2 : backslashes, '\\');
            if (beforeQuote && backslashes % 2 == 1)
            {
                word += '"';
                ++it;
            }
            inWord = true;
            continue;
        }
        ++it;
        if (c == '"')
        {
            quoted = !quoted;
            inWord = true;
        }
        else if ((c == ' ' || c == '\t') && !quoted)
        {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        }
        else
        {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

bool pathPassesIntact(const wxString& path)
{
    // The toolkit joins the arguments into one command line, quoting those
    // with blanks; a quote or a control character would not come through.
    for (wxUniChar c : path)
    {
        if (c == '"' || c.GetValue() < 0x20)
            return false;
    }
    return !path.empty() && !path.EndsWith("\\");
}

namespace
{
// Where CreateProcess looks for a bare program name, without the working
// folder: the program's own folder, Windows' folders, then PATH.
wxString programSearchPath()
{
    wxString folders = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    for (auto windowsFolder : {GetSystemDirectoryW, GetWindowsDirectoryW})
    {
        wchar_t folder[MAX_PATH];
        const UINT length = windowsFolder(folder, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            folders += ";" + wxString(folder, length);
    }
    wxString path;
    if (wxGetEnv("PATH", &path))
        folders += ";" + path;
    return folders;
}
} // namespace

wxString loaderProgram(const wxString& program)
{
    // Looked up here rather than left to CreateProcess: its own failure
    // comes with a second report from the toolkit, in a box where ours is cut
    // short, and it would look in the working folder too, where any file may
    // lie. A name with a folder is taken, and given back, as it is; ".exe" is
    // added to a name without extension.
    if (program.empty())
        return wxString();
    const bool bare = program.find_first_of("\\/:") == wxString::npos;
    const wxString folders = bare ? programSearchPath() : wxString();
    wchar_t found[32768];
    const DWORD length = SearchPathW(bare ? folders.wc_str() : nullptr, program.wc_str(), L".exe",
                                     DWORD(std::size(found)), found, nullptr);
    if (length == 0 || length >= std::size(found) || wxDirExists(found))
        return wxString();
    return bare ? wxString(found, length) : program;
}

wxString loaderProgramProblem(const wxString& program)
{
    if (program.empty())
        // TRANSLATORS: why the loader could not be started.
        return _("the command names no program");
    if (program.find_first_of("\\/:") == wxString::npos)
        // TRANSLATORS: why the loader could not be started; %s is the
        // loader's name.
        return wxString::Format(_("there is no program \"%s\" beside this program, in Windows' "
                                  "folders or in PATH"),
                                program);
    if (wxDirExists(program))
        // TRANSLATORS: why the loader could not be started; %s is its path.
        return wxString::Format(_("%s is a folder, not a program"), program);
    // TRANSLATORS: why the loader could not be started; %s is its path.
    return wxString::Format(_("there is no file %s"), program);
}

wxString loaderSetupAdvice(const wxString&, const wxString&)
{
    // The key createSettingsStore() opens for the user; Windows has no
    // loader of the program's own.
    // TRANSLATORS: %s is a registry key.
    return wxString::Format(_("The loader command is kept in the setting DefaultFlashCommand2, a "
                              "string value of the registry key %s."),
                            "HKEY_CURRENT_USER\\Software\\Tavix 3D\\Tavix Flasher");
}

LoaderEnd loaderEndOf(long, int toolkitStatus)
{
    // The toolkit reports the whole exit code; there are no signals.
    return LoaderEnd{LoaderEnd::Exited, toolkitStatus};
}

wxString signalName(int)
{
    return wxString();
}

long startWithDefaultSignals(const std::function<long()>& start)
{
    return start();
}

void requestLoaderStop(long pid)
{
    // TerminateProcess on this process alone. The toolkit also logs a
    // failure (a loader that ended meanwhile): the outcome is ignored here.
    wxLogNull quiet;
    wxKill(pid, wxSIGKILL, nullptr, wxKILL_NOCHILDREN);
}

wxString transcriptFolder()
{
    // %LOCALAPPDATA% names the same folder as the shell does, unless it was
    // set otherwise on purpose (the tests do, to keep their records apart).
    wxString local;
    if (!wxGetEnv("LOCALAPPDATA", &local) || !wxFileName(local).IsAbsolute())
        local = wxStandardPaths::MSWGetShellDir(CSIDL_LOCAL_APPDATA);
    return local + "\\tavix-flasher";
}

RecordFolder::RecordFolder(const wxString& path) : m_path(path)
{
    if (wxFileName::Mkdir(path, wxS_IRUSR | wxS_IWUSR | wxS_IXUSR, wxPATH_MKDIR_FULL))
        m_fault = RecordFolderFault::None;
}

RecordFolder::~RecordFolder() = default;

wxArrayString RecordFolder::fileNames() const
{
    wxArrayString names;
    if (m_fault != RecordFolderFault::None)
        return names;
    wxDir dir(m_path);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name, wxEmptyString, wxDIR_FILES); more;
         more = dir.GetNext(&name))
        names.push_back(name);
    return names;
}

RecordFileCreation RecordFolder::createFile(const wxString& name, wxFile& file) const
{
    const wxString path = wxFileName(m_path, name).GetFullPath();
    if (m_fault != RecordFolderFault::None)
        return RecordFileCreation::Failed;
    if (file.Create(path, false, wxS_IRUSR | wxS_IWUSR))
        return RecordFileCreation::Created;
    return wxFileName::FileExists(path) ? RecordFileCreation::NameTaken
                                        : RecordFileCreation::Failed;
}

time_t RecordFolder::modificationTime(const wxString& name) const
{
    const time_t written = wxFileModificationTime(wxFileName(m_path, name).GetFullPath());
    return written == time_t(-1) ? 0 : written;
}

bool RecordFolder::removeFile(const wxString& name) const
{
    return wxRemoveFile(wxFileName(m_path, name).GetFullPath());
}

size_t textControlNewlineWidth()
{
    return 2; // the native control counts "\r\n"
}

wxString linkTarget(const wxString& path)
{
    return path;
}

bool isMarkedReadOnly(const wxString& path)
{
    const DWORD attributes = GetFileAttributesW(path.wc_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

namespace
{
FileStamp stateOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information))
        return FileStamp();
    FileStamp state;
    state.exists = true;
    state.device = information.dwVolumeSerialNumber;
    state.file = (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    state.size = (uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    // From 100 ns since 1601 to nanoseconds since 1970.
    const int64_t ticks = int64_t((uint64_t(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                  information.ftLastWriteTime.dwLowDateTime);
    state.written = state.changed = (ticks - 116444736000000000) * 100;
    return state;
}
} // namespace

FileStamp fileStamp(const wxString& path)
{
    const HANDLE file =
        CreateFileW(path.wc_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FileStamp();
    const FileStamp state = stateOf(file);
    CloseHandle(file);
    return state;
}

FileReading readFileInPieces(const wxString& path,
                             const std::function<void(const char*, size_t)>& piece, wxString& why,
                             FileStamp* stamp)
{
    const DWORD attributes = GetFileAttributesW(path.wc_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return FileReading::Missing;
        why = wxSysErrorMsgStr(error);
        return FileReading::Unreadable;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        // TRANSLATORS: why a file cannot be read: a folder has its name.
        why = _("it is a folder, not a file");
        return FileReading::Unreadable;
    }
    const HANDLE file = CreateFileW(path.wc_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        why = wxSysErrorMsgStr(GetLastError());
        return FileReading::Unreadable;
    }
    // "CON", "NUL" and the like name devices, in every folder.
    if (GetFileType(file) != FILE_TYPE_DISK)
    {
        CloseHandle(file);
        // TRANSLATORS: why a file cannot be read: a device has its name.
        why = _("it is a device, not a file");
        return FileReading::Unreadable;
    }
    char buffer[65536];
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
        {
            why = wxSysErrorMsgStr(GetLastError());
            CloseHandle(file);
            return FileReading::Unreadable;
        }
        if (got == 0)
            break;
        piece(buffer, got);
    }
    if (stamp)
        *stamp = stateOf(file);
    CloseHandle(file);
    return FileReading::Read;
}

bool replaceFile(const wxString& path, const std::string& bytes)
{
    const DWORD oldAttributes = GetFileAttributesW(path.wc_str());
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const wxFileName file(path);
    // A name of its own, made here and nowhere else (CREATE_NEW).
    static LONG made = 0;
    wxString temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt)
    {
        temporary = wxFileName(file.GetPath(),
                               wxString::Format(".%s.%lu-%ld-%lu.new", file.GetFullName(),
                                                GetCurrentProcessId(), InterlockedIncrement(&made),
                                                GetTickCount()))
                        .GetFullPath();
        out = CreateFileW(temporary.wc_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (out == INVALID_HANDLE_VALUE)
        return false;
    bool written = true;
    for (size_t at = 0; written && at < bytes.size();)
    {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20));
        written = WriteFile(out, bytes.data() + at, chunk, &wrote, nullptr) && wrote > 0;
        at += wrote;
    }
    written = FlushFileBuffers(out) && written;
    written = CloseHandle(out) && written;
    // Hidden or archived as the old file was; a read-only file is never
    // replaced (the store checks).
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (written && oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & kept))
        written = SetFileAttributesW(temporary.wc_str(), oldAttributes & kept);
    if (written && MoveFileExW(temporary.wc_str(), path.wc_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporary.wc_str());
    return false;
}

FileLock::FileLock(const wxString& path, int patienceMs)
{
    const HANDLE file = CreateFileW((path + ".lock").wc_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    m_handle = reinterpret_cast<intptr_t>(file);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(patienceMs);
    // Held by another copy for the few milliseconds of its write: looked at
    // again soon, then less often.
    for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 20))
    {
        OVERLAPPED at = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        {
            m_held = true;
            return;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline)
            return;
        Sleep(pause);
    }
}

FileLock::~FileLock()
{
    // Closing the lock file releases the lock.
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool truncateFile(wxFile& file, wxFileOffset size)
{
    // The C runtime's descriptor wxFile holds; it sets errno.
    return _chsize_s(file.fd(), size) == 0;
}
