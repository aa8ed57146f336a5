// What the program does differently on POSIX systems (see platform.h).
#include "platform/platform.h"

#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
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
bool isExecutableFile(const wxString& path)
{
    return wxFileName::FileExists(path) && access(path.fn_str(), X_OK) == 0;
}
} // namespace

void requestLoaderStop(long pid)
{
    wxKill(pid, wxSIGTERM, nullptr, wxKILL_NOCHILDREN);
}

namespace
{
wxString programSearchPath()
{
    wxString searchPath;
    if (!wxGetEnv("PATH", &searchPath))
        searchPath = "/usr/local/bin:/usr/bin:/bin";
    return searchPath;
}

// The folders of the program's own helpers, in the order they are looked in:
// beside its file (as the build lays them out), then lib/tavix-flasher/ of
// the prefix it is installed to (PREFIX/bin/tavix-flasher). None when the
// program's file is not known by its full path: a folder worked out from a
// relative one would be the working folder's.
wxArrayString helperFolders(const wxString& programFile)
{
    wxArrayString folders;
    const wxFileName program(programFile);
    if (programFile.empty() || !program.IsAbsolute())
        return folders;
    wxFileName installed = wxFileName::DirName(program.GetPath());
    if (installed.GetDirCount() > 0)
        installed.RemoveLastDir(); // from bin/ to the prefix
    installed.AppendDir("lib");
    installed.AppendDir("tavix-flasher");
    for (wxFileName folder : {wxFileName::DirName(program.GetPath()), installed})
    {
        folder.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        folders.push_back(folder.GetPath());
    }
    return folders;
}

// The folders of `searchPath` (PATH's text) that a bare name is looked for
// in: those given by their full path. An empty or relative entry would be
// the working folder or a folder in it, where any file may lie.
wxArrayString searchPathFolders(const wxString& searchPath)
{
    wxArrayString folders;
    for (const wxString& folder : wxSplit(searchPath, ':', '\0'))
    {
        if (folder.StartsWith("/"))
            folders.push_back(folder);
    }
    return folders;
}

// Set on the thread that starts a loader while it does: a fork it makes then
// is the loader's.
thread_local bool t_startingLoader = false;

// Runs in the child of every fork(), before the caller's own code there; only
// calls that are safe between fork() and exec() in a threaded program.
void defaultSignalsInLoader()
{
    if (!t_startingLoader)
        return;
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    // The C library refuses its own signals, and SIGKILL and SIGSTOP are
    // never anything but default.
    for (int number = 1; number < NSIG; ++number)
    {
        struct sigaction current;
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_DFL)
            sigaction(number, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
} // namespace

long startWithDefaultSignals(const std::function<long()>& start)
{
    // The toolkit forks inside wxExecute() and execs right after, with no
    // hook of its own in between. Changing this program's signals around the
    // call instead would leave SIGPIPE at its default meanwhile, for every
    // thread: a write to a closed socket would end the program.
    static const bool hooked = pthread_atfork(nullptr, nullptr, defaultSignalsInLoader) == 0;
    (void)hooked;
    t_startingLoader = true;
    const long pid = start();
    t_startingLoader = false;
    return pid;
}

wxString loaderProgram(const wxString& program, const wxString& programFile,
                       const wxString& searchPath)
{
    if (program.empty())
        return wxString();
    if (program.find('/') != wxString::npos)
        return isExecutableFile(program) ? program : wxString();

    wxArrayString folders = helperFolders(programFile);
    for (const wxString& folder : searchPathFolders(searchPath))
        folders.push_back(folder);
    for (const wxString& folder : folders)
    {
        const wxString candidate = wxFileName(folder, program).GetFullPath();
        if (isExecutableFile(candidate))
            return candidate;
    }
    return wxString();
}

wxString loaderProgram(const wxString& program)
{
    return loaderProgram(program, wxStandardPaths::Get().GetExecutablePath(), programSearchPath());
}

wxString loaderProgramProblem(const wxString& program, const wxString& programFile,
                              const wxString& searchPath)
{
    if (program.empty())
        // TRANSLATORS: why the loader could not be started.
        return _("the command names no program");
    if (program.find('/') == wxString::npos)
    {
        wxString ownFolders;
        for (const wxString& folder : helperFolders(programFile))
            ownFolders += (ownFolders.empty() ? "" : ", ") + folder;
        const wxArrayString pathFolders = searchPathFolders(searchPath);
        if (pathFolders.empty())
            // TRANSLATORS: why the loader could not be started; %s (first)
            // is the loader's name, %s (second) the program's own folders it
            // was looked for in. PATH's empty and relative entries are not
            // looked in.
            return wxString::Format(_("there is no program \"%s\" in this program's own folders "
                                      "(%s), and PATH names no folder by its full path"),
                                    program, ownFolders);
        // TRANSLATORS: why the loader could not be started; %s (first) is
        // the loader's name, %s (second) the program's own folders it was
        // looked for in, %s (third) the folders of PATH it was looked for in.
        return wxString::Format(_("there is no program \"%s\" in this program's own folders "
                                  "(%s) or in the folders of PATH (%s)"),
                                program, ownFolders, wxJoin(pathFolders, ':', '\0'));
    }
    if (wxFileName::DirExists(program))
        // TRANSLATORS: why the loader could not be started; %s is its path.
        return wxString::Format(_("%s is a folder, not a program"), program);
    if (wxFileName::FileExists(program))
        // TRANSLATORS: why the loader could not be started; %s is its path.
        return wxString::Format(_("the file %s is not executable"), program);
    // TRANSLATORS: why the loader could not be started; %s is its path.
    return wxString::Format(_("there is no file %s"), program);
}

wxString loaderProgramProblem(const wxString& program)
{
    return loaderProgramProblem(program, wxStandardPaths::Get().GetExecutablePath(),
                                programSearchPath());
}

namespace
{
// `path` as a shell command line takes it: as it is when nothing in it means
// anything to a shell, otherwise in single quotes.
wxString shellQuoted(const wxString& path)
{
    bool plain = !path.empty();
    for (wxUniChar c : path)
        plain =
            plain && c.IsAscii() && (wxIsalnum(c) || wxString("/._+,:@=-").Find(c) != wxNOT_FOUND);
    if (plain)
        return path;
    wxString quoted = path;
    quoted.Replace("'", "'\\''");
    return "'" + quoted + "'";
}

// The DFU loader's set-up command in the program's own helper folders (beside
// it in the build folder, in lib/tavix-flasher/ of the prefix it is
// installed to); empty when neither has it.
wxString dfuLoaderSetup(const wxString& programFile)
{
    for (const wxString& folder : helperFolders(programFile))
    {
        const wxFileName script(folder, "use-dfu-loader");
        if (script.FileExists())
            return script.GetFullPath();
    }
    return wxString();
}
} // namespace

wxString loaderSetupAdvice(const wxString& programFile, const wxString& settingsFile)
{
    const wxString setting = wxString::Format(
        // TRANSLATORS: %s is the path of the per-user settings file.
        _("The loader command is kept in the setting DefaultFlashCommand2 of the file %s."),
        settingsFile);
    const wxString script = dfuLoaderSetup(programFile);
    if (script.empty())
        return setting;
    // TRANSLATORS: followed by a command line, on a line of its own.
    return _("For a board with a DFU bootloader, a loader comes with this program. To use it, "
             "close this program, run this command in a terminal and start the program again:") +
           "\nsh " + shellQuoted(script) + "\n" + setting;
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

RecordFolder::RecordFolder(const wxString& path) : m_path(path)
{
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || name.length() == 0)
        return;
    if (mkdir(name, 0700) != 0 && errno == ENOENT)
    {
        wxLogNull quiet; // a folder that is not used is told by the dialog
        wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
        mkdir(name, 0700);
    }
    // Whatever was there or was made: opened as it is, never through a link,
    // and checked and changed only through what was opened.
    m_descriptor = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (m_descriptor < 0)
    {
        // What is there says why, for the dialog's words.
        if (lstat(name, &st) != 0)
            return;
        if (S_ISLNK(st.st_mode))
            m_fault = RecordFolderFault::Link;
        else if (S_ISDIR(st.st_mode) && st.st_uid != geteuid())
            m_fault = RecordFolderFault::AnotherUser;
        return;
    }
    if (fstat(m_descriptor, &st) != 0)
        m_fault = RecordFolderFault::Unwritable;
    else if (st.st_uid != geteuid())
        m_fault = RecordFolderFault::AnotherUser;
    else if ((st.st_mode & 07777) != 0700 && fchmod(m_descriptor, 0700) != 0)
        m_fault = RecordFolderFault::Unwritable;
    else
        m_fault = RecordFolderFault::None;
    if (m_fault != RecordFolderFault::None)
    {
        close(m_descriptor);
        m_descriptor = -1;
    }
}

RecordFolder::~RecordFolder()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

wxArrayString RecordFolder::fileNames() const
{
    wxArrayString names;
    // The listing gets a descriptor of its own, which it closes.
    const int listing = m_descriptor >= 0 ? fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* const dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir)
    {
        if (listing >= 0)
            close(listing);
        return names;
    }
    rewinddir(dir);
    while (const dirent* entry = readdir(dir))
    {
        struct stat st;
        if (fstatat(m_descriptor, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        const wxString fileName(entry->d_name, *wxConvFileName);
        if (!fileName.empty())
            names.push_back(fileName);
    }
    closedir(dir);
    return names;
}

RecordFileCreation RecordFolder::createFile(const wxString& name, wxFile& file) const
{
    if (m_descriptor < 0)
        return RecordFileCreation::Failed;
    const int fd = openat(m_descriptor, name.fn_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? RecordFileCreation::NameTaken : RecordFileCreation::Failed;
    file.Attach(fd);
    return RecordFileCreation::Created;
}

time_t RecordFolder::modificationTime(const wxString& name) const
{
    struct stat st;
    if (m_descriptor < 0 || fstatat(m_descriptor, name.fn_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return st.st_mtime;
}

bool RecordFolder::removeFile(const wxString& name) const
{
    return m_descriptor >= 0 && unlinkat(m_descriptor, name.fn_str(), 0) == 0;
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

namespace
{
// What is in a file's place, in the user's words.
wxString notAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        // TRANSLATORS: why a file cannot be read: a folder has its name.
        return _("it is a folder, not a file");
    if (S_ISFIFO(mode))
        // TRANSLATORS: why a file cannot be read: a named pipe (FIFO) has its name.
        return _("it is a named pipe, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        // TRANSLATORS: why a file cannot be read: a device has its name.
        return _("it is a device, not a file");
    // TRANSLATORS: why a file cannot be read: something else (a socket) has its name.
    return _("it is not a file");
}
} // namespace

namespace
{
FileStamp stateOf(const struct stat& status)
{
    FileStamp state;
    state.exists = true;
    state.device = static_cast<uint64_t>(status.st_dev);
    state.file = static_cast<uint64_t>(status.st_ino);
    state.size = static_cast<uint64_t>(status.st_size);
    state.written = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    state.changed = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return state;
}
} // namespace

FileStamp fileStamp(const wxString& path)
{
    struct stat status;
    const wxCharBuffer name = path.fn_str();
    return name.data() && stat(name, &status) == 0 ? stateOf(status) : FileStamp();
}

FileReading readFileInPieces(const wxString& path,
                             const std::function<void(const char*, size_t)>& piece, wxString& why,
                             FileStamp* stamp)
{
    const wxCharBuffer name = path.fn_str();
    struct stat status;
    if (!name.data() || stat(name, &status) != 0)
    {
        if (errno == ENOENT)
            return FileReading::Missing;
        why = wxSysErrorMsgStr(errno);
        return FileReading::Unreadable;
    }
    // Opening a pipe could wait for a writer, and opening a device can set it
    // going: neither is opened.
    if (!S_ISREG(status.st_mode))
    {
        why = notAFile(status.st_mode);
        return FileReading::Unreadable;
    }
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return FileReading::Missing;
        why = wxSysErrorMsgStr(errno);
        return FileReading::Unreadable;
    }
    // What was opened counts: the name may lead elsewhere by now.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        why = notAFile(status.st_mode);
        close(fd);
        return FileReading::Unreadable;
    }
    // Through a buffer that stays in the processor's cache, rather than into
    // fresh memory the size of the file.
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            why = wxSysErrorMsgStr(errno);
            close(fd);
            return FileReading::Unreadable;
        }
        if (got == 0)
            break;
        piece(buffer, static_cast<size_t>(got));
    }
    if (stamp)
        *stamp = fstat(fd, &status) == 0 ? stateOf(status) : FileStamp();
    close(fd);
    return FileReading::Read;
}

namespace
{
bool writeAll(int fd, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();)
    {
        const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        at += static_cast<size_t>(wrote);
    }
    return true;
}
} // namespace

bool replaceFile(const wxString& path, const std::string& bytes)
{
    const wxCharBuffer target = path.fn_str();
    if (!target.data() || target.length() == 0)
        return false;
    struct stat old;
    const bool existed = stat(target, &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        return false;
    const wxFileName file(path);
    // A hidden name of its own, made here and nowhere else (O_EXCL): never
    // one that is there already.
    static std::atomic<unsigned> made{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        const wxString name =
            wxString::Format(".%s.%ld-%u-%ld.new", file.GetFullName(), static_cast<long>(getpid()),
                             made.fetch_add(1), static_cast<long>(time(nullptr)));
        const wxCharBuffer temporaryName = wxFileName(file.GetPath(), name).GetFullPath().fn_str();
        if (!temporaryName.data())
            return false;
        temporary = temporaryName.data();
        // The system's permissions for a new file (the umask applied) until
        // the old file's are given to it.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool written = true;
    if (existed)
    {
        written = fchmod(fd, old.st_mode & 07777) == 0;
        // Another owner's file stays theirs, or is not replaced.
        if (written && (old.st_uid != geteuid() || old.st_gid != getegid()))
            written = fchown(fd, old.st_uid, old.st_gid) == 0;
    }
    written = written && writeAll(fd, bytes) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), target) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

FileLock::FileLock(const wxString& path, int patienceMs)
{
    const wxCharBuffer name = (path + ".lock").fn_str();
    if (!name.data())
        return;
    int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    // Made by another user (root, say) in the user's folder: reading is
    // enough to lock it.
    if (fd < 0 && errno == EACCES)
        fd = open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return;
    m_handle = fd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    // Held by another copy for the few milliseconds of its write: looked at
    // again soon, then less often.
    for (useconds_t pause = 500;; pause = std::min<useconds_t>(pause * 2, 20000))
    {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        {
            m_held = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return;
        usleep(pause);
    }
}

FileLock::~FileLock()
{
    // Closing the lock file releases the lock.
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
}

bool truncateFile(wxFile& file, wxFileOffset size)
{
    return ftruncate(file.fd(), static_cast<off_t>(size)) == 0;
}
