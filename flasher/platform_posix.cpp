// What the program does differently on POSIX systems (see platform.h).
#include "flasher/platform.h"

#include <wx/cmdline.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

wxArrayString splitCommandTemplate(const wxString& commandTemplate)
{
    return wxCmdLineParser::ConvertStringToArgs(commandTemplate, wxCMD_LINE_SPLIT_UNIX);
}

bool pathPassesIntact(const wxString& path)
{
    // The toolkit hands each argument to exec() as it converts it to bytes;
    // those must be the bytes that name the file.
    if (path.empty() || path.find(wxUniChar(0)) != wxString::npos)
        return false;
    const wxCharBuffer asArgument = wxSafeConvertWX2MB(path.wc_str());
    const wxCharBuffer asFileName = path.fn_str();
    if (!asArgument.data() || !asFileName.data() || asFileName.length() == 0)
        return false;
    return asArgument.length() == asFileName.length() &&
           memcmp(asArgument.data(), asFileName.data(), asFileName.length()) == 0;
}

namespace
{
bool isFileOrFolder(mode_t mode)
{
    return S_ISREG(mode) || S_ISDIR(mode);
}
} // namespace

FileOpening openFileForReading(const wxString& path, wxFile& file, unsigned long& errorCode)
{
    struct stat st;
    if (stat(path.fn_str(), &st) == 0 && !isFileOrFolder(st.st_mode))
        return FileOpening::NotAFile;
    // Not waiting either if the name was given to a pipe since.
    const int fd = open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        errorCode = static_cast<unsigned long>(errno);
        return FileOpening::Failed;
    }
    if (fstat(fd, &st) != 0 || !isFileOrFolder(st.st_mode))
    {
        close(fd);
        return FileOpening::NotAFile;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.Attach(fd);
    return FileOpening::Opened;
}

namespace
{
bool isExecutableFile(const wxString& path)
{
    return wxFileName::FileExists(path) && access(path.fn_str(), X_OK) == 0;
}
} // namespace

void requestLoaderStop(long pid)
{
    wxKill(pid, wxSIGTERM, nullptr, wxKILL_NOCHILDREN);
}

wxString loaderProgram(const wxString& program)
{
    if (program.empty())
        return wxString();
    if (program.find('/') != wxString::npos)
        return isExecutableFile(program) ? program : wxString();

    wxString searchPath;
    if (!wxGetEnv("PATH", &searchPath))
        searchPath = "/usr/local/bin:/usr/bin:/bin";
    // An empty entry means the current directory, as for execvp().
    for (const wxString& dir : wxSplit(searchPath, ':', '\0'))
    {
        if (isExecutableFile(wxFileName(dir.empty() ? wxString(".") : dir, program).GetFullPath()))
            return program;
    }
    return wxString();
}

namespace
{
// The toolkit reaps its children with waitpid() and keeps only a signed byte
// of the status. It may do so inside wxExecute(), before the caller even
// knows the child's id, when the loader ends at once. So the status is taken
// where it is reaped: this program's waitpid() stands in for the C library's
// (the toolkit's shared library calls the program's own) and notes every
// child that ended, in a small ring read from the end notice that follows.
struct Reaped
{
    std::atomic<pid_t> pid{0};
    std::atomic<int> status{0};
};
Reaped g_reaped[16];
std::atomic<unsigned> g_nextReaped{0};

void noteReaped(pid_t pid, int status)
{
    Reaped& slot = g_reaped[g_nextReaped.fetch_add(1) % std::size(g_reaped)];
    slot.pid = 0;
    slot.status = status;
    slot.pid = pid;
}

bool reapedStatus(pid_t pid, int& status)
{
    // The newest first: a process id may come back.
    const unsigned next = g_nextReaped.load();
    for (unsigned i = 1; i <= std::size(g_reaped); ++i)
    {
        const Reaped& slot = g_reaped[(next - i) % std::size(g_reaped)];
        if (slot.pid.load() == pid)
        {
            status = slot.status.load();
            return slot.pid.load() == pid;
        }
    }
    return false;
}
} // namespace

extern "C" pid_t waitpid(pid_t pid, int* status, int options)
{
    int own = 0;
    int* where = status ? status : &own;
    const pid_t reaped = wait4(pid, where, options, nullptr);
    if (reaped > 0 && (WIFEXITED(*where) || WIFSIGNALED(*where)))
    {
        const int savedErrno = errno;
        noteReaped(reaped, *where);
        errno = savedErrno;
    }
    return reaped;
}

LoaderEnd loaderEndOf(long pid, int toolkitStatus)
{
    int status = 0;
    if (pid > 0 && reapedStatus(static_cast<pid_t>(pid), status))
    {
        if (WIFEXITED(status))
            return LoaderEnd{LoaderEnd::Exited, WEXITSTATUS(status)};
        if (WIFSIGNALED(status))
            return LoaderEnd{LoaderEnd::Signalled, WTERMSIG(status)};
    }
    if (toolkitStatus >= 0)
        return LoaderEnd{LoaderEnd::Exited, toolkitStatus};
    return LoaderEnd{LoaderEnd::Reported, toolkitStatus};
}

wxString signalName(int signal)
{
    const char* name = sigabbrev_np(signal);
    return name ? "SIG" + wxString(name) : wxString();
}

wxString transcriptFolder()
{
    wxString state;
    if (!wxGetEnv("XDG_STATE_HOME", &state) || !wxFileName(state).IsAbsolute())
        state = wxFileName::GetHomeDir() + "/.local/state";
    return state + "/tavix-flasher";
}

size_t textControlNewlineWidth()
{
    return 1;
}

wxString linkTarget(const wxString& path)
{
    wxString current = path;
    // The system's own limit on a chain of links (ELOOP).
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat status;
        if (lstat(current.fn_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        std::vector<char> target(static_cast<size_t>(status.st_size) + 1);
        const ssize_t length = readlink(current.fn_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size())
            return current;
        const wxString next(target.data(), *wxConvFileName, static_cast<size_t>(length));
        current = next.StartsWith("/") ? next : wxFileName(current).GetPath() + "/" + next;
    }
    return current;
}

bool isMarkedReadOnly(const wxString& path)
{
    struct stat status;
    return stat(path.fn_str(), &status) == 0 && !(status.st_mode & S_IWUSR);
}
