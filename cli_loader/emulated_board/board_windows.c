/* The board file on Windows: CreateFile, LockFileEx and a file mapping in
 * place of open, flock and mmap, on the same bytes; the performance counter
 * for the clock. Views of one file are coherent between processes
 * (Microsoft's "Creating a File Mapping Object"), under Wine too, where a
 * mapping is the file's mmap. */
#include "board.h"

#include <errno.h>
#include <windows.h>

const char board_append_mode[] = "aN"; /* not inherited */

int64_t board_now_ms(void)
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return count.QuadPart / frequency.QuadPart * 1000 +
           count.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart;
}

/* At least ms on board_now_ms's clock: Sleep may end up to a tick early. */
void board_sleep_ms(int64_t ms)
{
    const int64_t end = board_now_ms() + ms;
    for (int64_t left = ms; left > 0; left = end - board_now_ms())
        Sleep(left > 86400000 ? 86400000 : (DWORD)left);
}

/* errno for the system's error, as far as the callers tell them apart. */
static int errno_of(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

static OVERLAPPED whole_file(void)
{
    OVERLAPPED at = {0};
    return at; /* from offset 0 */
}

/* Sets the file's length by its end-of-file mark. */
static int set_length(HANDLE file, LONGLONG length)
{
    LARGE_INTEGER at;
    at.QuadPart = length;
    return SetFilePointerEx(file, at, NULL, FILE_BEGIN) && SetEndOfFile(file) ? 0 : -1;
}

int board_map(const char* path, struct board_file* b, int create)
{
    b->s = NULL;
    b->mapping = NULL;
    /* Not inheritable (no security attributes), as O_CLOEXEC. */
    b->file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                          create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (b->file == INVALID_HANDLE_VALUE)
    {
        b->file = NULL;
        errno = errno_of(GetLastError());
        return -1;
    }
    /* The whole file and beyond, exclusive, waiting for it as flock does. */
    OVERLAPPED at = whole_file();
    int error = 0;
    LARGE_INTEGER size;
    if (!LockFileEx(b->file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at))
    {
        error = errno_of(GetLastError());
        CloseHandle(b->file);
        b->file = NULL;
        errno = error;
        return -1;
    }
    if (!GetFileSizeEx(b->file, &size))
        error = errno_of(GetLastError());
    else if (create && (set_length(b->file, 0) != 0 || set_length(b->file, BOARD_STATE_SIZE) != 0))
        error = errno_of(GetLastError());
    else if (!create && size.QuadPart != BOARD_STATE_SIZE)
        error = EINVAL;
    else if ((b->mapping = CreateFileMappingA(b->file, NULL, PAGE_READWRITE, 0, BOARD_STATE_SIZE,
                                              NULL)) == NULL)
        error = errno_of(GetLastError());
    else if ((b->s = MapViewOfFile(b->mapping, FILE_MAP_WRITE, 0, 0, BOARD_STATE_SIZE)) == NULL)
        error = errno_of(GetLastError());
    if (error == 0)
        return 0;
    board_close(b);
    errno = error;
    return -1;
}

void board_close(struct board_file* b)
{
    if (b->s != NULL)
        UnmapViewOfFile(b->s);
    b->s = NULL;
    if (b->mapping != NULL)
        CloseHandle(b->mapping);
    b->mapping = NULL;
    if (b->file != NULL)
    {
        /* Unlocked before the handle closes: Windows frees the locks of a
         * closed handle only when it gets to it (LockFileEx's remarks). */
        OVERLAPPED at = whole_file();
        UnlockFileEx(b->file, 0, MAXDWORD, MAXDWORD, &at);
        CloseHandle(b->file);
    }
    b->file = NULL;
}
