// Opening a chosen file on Windows (see file_opening.h).
#include "firmware/file_opening.h"

#include <wx/file.h>
#include <wx/log.h>

#include <wx/msw/wrapwin.h>

#include <io.h>

FileOpening openFileForReading(const wxString& path, wxFile& file, unsigned long& errorCode)
{
    // Opening a pipe or a device name does not wait here; what was opened
    // tells what it is.
    if (!file.Open(path, wxFile::read))
    {
        errorCode = wxSysErrorCode();
        return FileOpening::Failed;
    }
    const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(file.fd())));
    if (type != FILE_TYPE_DISK)
    {
        file.Close();
        return FileOpening::NotAFile;
    }
    return FileOpening::Opened;
}
