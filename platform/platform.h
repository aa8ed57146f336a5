#pragma once

// What the program does differently on each system: one source file per
// system (platform_posix.cpp, platform_windows.cpp), chosen by the build.
// Opening a firmware file, which the DFU loader shares, is in
// firmware/file_opening.h.

#include <wx/arrstr.h>
#include <wx/file.h>
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// Splits a command template into words the way the platform's own command
// lines are split.
wxArrayString splitCommandTemplate(const wxString& commandTemplate);

// Whether the path reaches the loader exactly as it names the file.
bool pathPassesIntact(const wxString& path);

// The program to start for a command line's first word, or an empty string
// when none can be started. A name with a folder must be an executable file,
// and is given back as it is. A bare name is given back with the full path
// of the file found, so that the system runs exactly that file, and a file
// that happens to lie in the working folder is never what runs. On Linux it
// is looked for first in the program's own helper folders: beside the
// program's file (as the build lays them out), then lib/tavix-flasher/ of
// the prefix it is installed to (the program being
// PREFIX/bin/tavix-flasher); then in the folders of PATH given by their full
// path, skipping empty and relative entries. On Windows it is looked up as
// CreateProcess looks it up (the program's own folder, Windows' folders,
// then PATH), except in the working folder.
wxString loaderProgram(const wxString& program);

// Whether the program of a command line can be started (see loaderProgram()).
inline bool loaderProgramExists(const wxString& program)
{
    return !loaderProgram(program).empty();
}

// Why loaderProgram() finds nothing to start for `program`, in the user's
// words ("there is no file /opt/loader"; for a bare name, the folders it was
// looked for in), for the record and the box of a run whose loader could not
// be started.
wxString loaderProgramProblem(const wxString& program);

#ifndef __WXMSW__
// loaderProgram() and loaderProgramProblem() as they are on Linux, for
// `programFile`, the program's own file, and `searchPath`, the text of
// PATH, instead of this program's own.
wxString loaderProgram(const wxString& program, const wxString& programFile,
                       const wxString& searchPath);
wxString loaderProgramProblem(const wxString& program, const wxString& programFile,
                              const wxString& searchPath);
#endif

// What a user can do when the loader cannot be started: where the loader
// command is set (on Linux in `settingsFile`, the per-user settings file;
// on Windows in the registry) and, on Linux, the command that sets up the
// program's own DFU loader, when it lies where an install or the build puts
// it beside `programFile`, the program's own file.
wxString loaderSetupAdvice(const wxString& programFile, const wxString& settingsFile);

// How a loader ended, as far as the platform can tell; run/loader_end.h
// puts it in the user's words.
struct LoaderEnd
{
    enum Kind
    {
        Exited,    // `code` is its exit status
        Signalled, // `code` is the signal that ended it
        Reported   // only the toolkit's status is known: `code`
    };
    Kind kind = Exited;
    int code = 0;
};

// How the loader `pid` ended, given the status the toolkit reported. Call it
// from the toolkit's end notice (wxProcess::OnTerminate): the toolkit folds a
// signal and an exit status into one signed byte (SIGKILL and exit status 247
// both read -9); the platform may still know which it was then.
LoaderEnd loaderEndOf(long pid, int toolkitStatus);

// The name of a signal ("SIGKILL"), or an empty string.
wxString signalName(int signal);

// Asks a running loader to stop, leaving the processes it started alone; a
// loader that has ended meanwhile is no error and nothing is reported. On
// POSIX systems it gets SIGTERM, which it may catch to clean up. On Windows
// a console program has no such request it would see: the toolkit's
// SIGTERM posts WM_QUIT to a top-level window of the loader's, and a
// console loader has none, so it would go on running. It is ended there
// and then (TerminateProcess).
void requestLoaderStop(long pid);

// Calls `start`, which starts the loader with wxExecute(), so that the loader
// begins with every signal at its default disposition and none blocked, as
// it would from a shell. Ignored signals and the signal mask pass through
// exec(), and the toolkit ignores SIGPIPE in this program: a writer in the
// loader's own pipelines would get "Broken pipe" errors instead of ending
// quietly. On Linux only the child is changed, between its fork and its
// exec; this program's own signals stay as they are. Windows has no such
// signals: `start` is just called.
long startWithDefaultSignals(const std::function<long()>& start);

// The per-user folder of the run records: $XDG_STATE_HOME/tavix-flasher
// (~/.local/state/tavix-flasher when unset or relative) on Linux, the local
// application-data folder on Windows.
wxString transcriptFolder();

// Why the folder of the run records is not used.
enum class RecordFolderFault
{
    None,
    Unwritable,  // it cannot be made, opened or written
    Link,        // a symbolic link: where it leads may be anyone's
    AnotherUser, // it belongs to another user
};

// What creating a file in the folder of the run records came to.
enum class RecordFileCreation
{
    Created,
    NameTaken, // a file of that name is there already
    Failed,
};

// The folder of the run records, made when missing (with the folders above
// it) for the user alone. What a loader prints can name the user's files and
// the board's serial number, and the names of the records tell when each run
// was: on Linux a folder of the user's own is set to 0700 whatever it was,
// and a symbolic link or another user's folder is not used. It is opened
// once, and every later step works on what was opened, so that it cannot be
// swapped meanwhile. On Windows the local application-data folder is the
// user's, and the folder is used by its path.
class RecordFolder
{
public:
    explicit RecordFolder(const wxString& path);
    ~RecordFolder();
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    RecordFolderFault fault() const { return m_fault; }

    // The names of the ordinary files in it.
    wxArrayString fileNames() const;
    // Creates the file `name` for the user alone, never opening one that is
    // there already, and opens it for writing in `file`.
    RecordFileCreation createFile(const wxString& name, wxFile& file) const;
    // When the file `name` was last written; 0 when that cannot be told.
    time_t modificationTime(const wxString& name) const;
    bool removeFile(const wxString& name) const;

private:
    wxString m_path;
    int m_descriptor = -1; // the folder, opened (Linux)
    RecordFolderFault m_fault = RecordFolderFault::Unwritable;
};

// Cuts the open file `file` to its first `size` bytes; false, with the
// system's error number in errno, when it cannot.
bool truncateFile(wxFile& file, wxFileOffset size);

// The width of a line break in a multi-line text control of this platform.
size_t textControlNewlineWidth();

// The file a path leads to once every symbolic link on the way is followed,
// even when that file does not exist yet; the path itself on Windows, where
// the program's files are never reached through links.
wxString linkTarget(const wxString& path);

// Whether the user made an existing file read-only: its owner may not write
// it on POSIX systems, it has the read-only attribute on Windows. Only the
// file's own marks count, not whether this process could write it anyway,
// as root can.
bool isMarkedReadOnly(const wxString& path);

// What was found where a file was to be read.
enum class FileReading
{
    Read,       // a file, read whole
    Missing,    // nothing (or a link that leads nowhere)
    Unreadable, // something that cannot be read as a file
};

// One state of a file, as the system tells it without the file being read:
// which file it is, its size, and when it was last written. A file put in
// its place, or written since, is in another state, unless it was written
// within the same tick of the system's clock to the same size.
struct FileStamp
{
    bool exists = false;
    uint64_t device = 0, file = 0, size = 0;
    int64_t written = 0, changed = 0; // nanoseconds since 1970
    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && device == other.device && file == other.file &&
               size == other.size && written == other.written && changed == other.changed;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
FileStamp fileStamp(const wxString& path);

// The system's clock as FileStamp tells times.
inline int64_t fileClockNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the file `path` names (through links), giving its bytes to `piece`
// as they come, and the stamp of the file read to `stamp`. Only a file is
// opened: a folder, a named pipe or a device is Unreadable, as is a file
// that cannot be opened or read (pieces may have come before that); `why`
// then says so in the user's words.
FileReading readFileInPieces(const wxString& path,
                             const std::function<void(const char*, size_t)>& piece, wxString& why,
                             FileStamp* stamp = nullptr);

// The same, into `bytes`, whole.
inline FileReading readWholeFile(const wxString& path, std::string& bytes, wxString& why,
                                 FileStamp* stamp = nullptr)
{
    bytes.clear();
    const FileReading reading = readFileInPieces(
        path, [&](const char* piece, size_t size) { bytes.append(piece, size); }, why, stamp);
    if (reading != FileReading::Read)
        bytes.clear();
    return reading;
}

// Puts a file holding `bytes` in the place of `path` at once: it is made
// beside it, written and flushed to the disk, then renamed over it, so that
// whoever opens `path` finds either the old file or the new one, whole, and
// never no file. The new file gets the old one's permissions (and owner);
// where there was none, the permissions the system gives a new file. On
// failure `path` is as it was and nothing is left beside it.
bool replaceFile(const wxString& path, const std::string& bytes);

// An advisory lock that every copy of the program takes around each read,
// change and write of a file: on the file `path` + ".lock", made beside it
// when missing and left there (removed, two copies could each lock a file of
// their own). Waits up to `patienceMs` while another holds it, and gives up
// then; it is released when the object goes.
class FileLock
{
public:
    FileLock(const wxString& path, int patienceMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return m_held; }

private:
    intptr_t m_handle = -1; // the lock file's descriptor (Linux) or handle (Windows)
    bool m_held = false;
};
