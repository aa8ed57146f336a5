#include "cli_loader/private_copy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

PrivateCopy::~PrivateCopy()
{
    if (m_native >= 0)
        close(static_cast<int>(m_native));
}

bool PrivateCopy::write(const std::string& text)
{
    const char* folder = getenv("TMPDIR");
    m_folder = folder && folder[0] == '/' ? folder : "/tmp";
    int fd = open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = m_folder + "/cli_loader-XXXXXX.hex";
        fd = mkostemps(name.data(), 4, O_CLOEXEC); // mode 0600, O_EXCL
        if (fd >= 0)
            unlink(name.c_str());
    }
    if (fd < 0)
    {
        m_problem = strerror(errno);
        return false;
    }
    m_native = fd;
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            m_problem = strerror(put == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    if (lseek(fd, 0, SEEK_SET) != 0)
    {
        m_problem = strerror(errno);
        return false;
    }
    return true;
}
