#pragma once
// What the loader does differently on each system: one source file per
// system (loader_platform_posix.cpp, loader_platform_windows.cpp).

#include <wx/string.h>

#include <string>
#include <vector>

// The loader's arguments, as it was given them: bytes of the system's
// character set on POSIX systems, UTF-8 on Windows (from the wide command
// line, so that any file name passes).
std::vector<std::string> loaderArguments(int argc, char** argv);

// The firmware file named by an argument; false when the system's file
// functions would name another file (a name outside the character set).
bool firmwarePath(const std::string& argument, wxString& path);

// The dfu-programmer that runs: on POSIX systems as the shell finds it in
// PATH, in absolute folders only (never the working folder); on Windows the
// one beside the loader, never one from PATH. Empty when there is none.
std::string dfuProgrammerFile();

// Makes the loader's standard output carry its bytes as written.
void setUpOutput();
