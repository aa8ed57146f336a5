#pragma once

// What differs between platforms when the loader is started.

#include <wx/arrstr.h>
#include <wx/string.h>

// Splits a command template into words the way the platform's own command
// lines are split.
wxArrayString splitCommandTemplate(const wxString& commandTemplate);

// Whether the path reaches the loader exactly as it names the file.
bool pathPassesIntact(const wxString& path);

// Whether the program of a command line can be started: a bare name is
// searched in PATH, a name with a folder must be an executable file. Where
// the toolkit itself reports a program it cannot start, this says yes.
bool loaderProgramExists(const wxString& program);
