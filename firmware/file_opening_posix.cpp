// Opening a chosen file on POSIX systems (see file_opening.h).
#include "firmware/file_opening.h"

#include <wx/file.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
