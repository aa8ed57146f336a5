#pragma once

// Opening a chosen file on each system: one source file per system
// (file_opening_posix.cpp, file_opening_windows.cpp), chosen by the build.
// Apart from platform/platform.h because the DFU loader links it too, without the
// rest of the program.

#include <wx/string.h>

class wxFile;

// What opening a chosen file for reading found.
enum class FileOpening
{
    Opened,
    NotAFile, // a named pipe, a device or a socket: not opened for reading
    Failed,   // `errorCode` says why
};

// Opens `path` for reading without ever waiting: the open of a named pipe
// waits for a writer, and a device's may wait for the device, so only a
// regular file (or a folder, whose read then fails) is opened.
FileOpening openFileForReading(const wxString& path, wxFile& file, unsigned long& errorCode);
