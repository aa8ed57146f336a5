#pragma once

// What the program does differently on each system: one source file per
// system (platform_posix.cpp, platform_windows.cpp), chosen by the build.
// Opening a firmware file, which the DFU loader shares, is in file_opening.h.

#include "flasher/loader_end.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>

// Splits a command template into words the way the platform's own command
// lines are split.
wxArrayString splitCommandTemplate(const wxString& commandTemplate);

// Whether the path reaches the loader exactly as it names the file.
bool pathPassesIntact(const wxString& path);

// The program to start for a command line's first word, or an empty string
// when none can be started. A name with a folder must be an executable file.
// A bare name is searched in PATH and given back as it is: the system finds
// the same file when it starts it. On Windows a bare name is looked up as
// CreateProcess looks it up, except in the working folder, and given back
// with its full path: a file that happens to lie in the working folder is
// never what runs.
wxString loaderProgram(const wxString& program);

// Whether the program of a command line can be started (see loaderProgram()).
inline bool loaderProgramExists(const wxString& program)
{
    return !loaderProgram(program).empty();
}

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

// The per-user folder of the run records: $XDG_STATE_HOME/tavix-flasher
// (~/.local/state/tavix-flasher when unset or relative) on Linux, the local
// application-data folder on Windows.
wxString transcriptFolder();

// The width of a line break in a multi-line text control of this platform.
size_t textControlNewlineWidth();
