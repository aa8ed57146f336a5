// What the program does differently on POSIX systems (see platform.h).
#include "flasher/platform.h"

#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
