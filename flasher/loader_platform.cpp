#include "flasher/loader_platform.h"

#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>

#include <iterator>
#else
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef __WXMSW__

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

bool loaderProgramExists(const wxString& program)
{
    // CreateProcess would fail by itself, but the toolkit then shows its own
    // report of the failure beside ours: a box of two messages, where ours is
    // cut short. Looked up as CreateProcess looks it up: a name with a folder
    // as it is, a bare name in the program's folder, the working folder,
    // Windows' folders and PATH; ".exe" is added to a name without extension.
    if (program.empty())
        return false;
    wchar_t found[32768];
    const DWORD length =
        SearchPathW(nullptr, program.wc_str(), L".exe", DWORD(std::size(found)), found, nullptr);
    return length > 0 && length < std::size(found) && !wxDirExists(found);
}

void watchLoaderEnd(long) {}

LoaderEnd loaderEndOf(long, int toolkitStatus)
{
    // The toolkit reports the whole exit code; there are no signals.
    return LoaderEnd{LoaderEnd::Exited, toolkitStatus};
}

wxString signalName(int)
{
    return wxString();
}

void requestLoaderStop(long pid)
{
    // TerminateProcess on this process alone. The toolkit also logs a
    // failure (a loader that ended meanwhile): the outcome is ignored here.
    wxLogNull quiet;
    wxKill(pid, wxSIGKILL, nullptr, wxKILL_NOCHILDREN);
}

#else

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

bool loaderProgramExists(const wxString& program)
{
    if (program.empty())
        return false;
    if (program.find('/') != wxString::npos)
        return isExecutableFile(program);

    wxString searchPath;
    if (!wxGetEnv("PATH", &searchPath))
        searchPath = "/usr/local/bin:/usr/bin:/bin";
    // An empty entry means the current directory, as for execvp().
    for (const wxString& dir : wxSplit(searchPath, ':', '\0'))
    {
        if (isExecutableFile(wxFileName(dir.empty() ? wxString(".") : dir, program).GetFullPath()))
            return true;
    }
    return false;
}

namespace
{
// The toolkit reaps the loader itself and keeps only a signed byte of its
// status, so exit status 247 and SIGKILL both read -9. A handler chained in
// front of the toolkit's looks at the ended child before it is reaped.
std::atomic<pid_t> g_watchedPid{0};
std::atomic<pid_t> g_seenPid{0};
std::atomic<int> g_seenCode{0};
std::atomic<int> g_seenStatus{0};
struct sigaction g_toolkitAction;

void peekWatchedChild()
{
    const pid_t pid = g_watchedPid.load();
    if (pid <= 0 || g_seenPid.load() == pid)
        return;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
    {
        g_seenCode = info.si_code;
        g_seenStatus = info.si_status;
        g_seenPid = pid;
    }
}

void onChildEnded(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    peekWatchedChild();
    errno = savedErrno;
    if (g_toolkitAction.sa_flags & SA_SIGINFO)
        g_toolkitAction.sa_sigaction(signal, info, context);
    else if (g_toolkitAction.sa_handler != SIG_DFL && g_toolkitAction.sa_handler != SIG_IGN)
        g_toolkitAction.sa_handler(signal);
}
} // namespace

void watchLoaderEnd(long pid)
{
    // A new loader may have the id of an earlier one.
    g_seenPid = 0;
    g_watchedPid = static_cast<pid_t>(pid);
    // The toolkit installs its own handler at every start of a child.
    struct sigaction current;
    if (sigaction(SIGCHLD, nullptr, &current) != 0)
        return;
    if (!(current.sa_flags & SA_SIGINFO) || current.sa_sigaction != onChildEnded)
    {
        g_toolkitAction = current;
        struct sigaction ours;
        std::memset(&ours, 0, sizeof ours);
        ours.sa_sigaction = onChildEnded;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        sigaction(SIGCHLD, &ours, nullptr);
    }
    // A loader that ended before the handler was in place is still
    // unreaped: the toolkit reaps only from the event loop.
    peekWatchedChild();
}

LoaderEnd loaderEndOf(long pid, int toolkitStatus)
{
    if (pid > 0 && g_seenPid.load() == static_cast<pid_t>(pid))
    {
        const int code = g_seenCode.load();
        if (code == CLD_EXITED)
            return LoaderEnd{LoaderEnd::Exited, g_seenStatus.load()};
        if (code == CLD_KILLED || code == CLD_DUMPED)
            return LoaderEnd{LoaderEnd::Signalled, g_seenStatus.load()};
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

#endif
