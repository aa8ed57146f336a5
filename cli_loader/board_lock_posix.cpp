#include "cli_loader/board_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

BoardLock::~BoardLock()
{
    if (m_fd >= 0)
        close(static_cast<int>(m_fd));
}

BoardLock::Result BoardLock::take()
{
    // The runtime folder is the user's own; in /tmp the name carries the
    // user's id, and a file there that is not this user's own plain file
    // is not used.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::string path = runtime && runtime[0] == '/'
                                 ? std::string(runtime) + "/tavix-cli_loader.lock"
                                 : "/tmp/tavix-cli_loader-" + std::to_string(getuid()) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    m_fd = fd;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
    {
        m_problem = path + ": " + strerror(errno);
        return Failed;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != getuid())
    {
        m_problem = path + ": not a plain file of this user's own";
        return Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Taken;
    if (errno == EWOULDBLOCK)
        return Busy;
    m_problem = path + ": " + strerror(errno);
    return Failed;
}
