/* The board file on Linux: open, flock and mmap; CLOCK_MONOTONIC. */
#include "board.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

const char board_append_mode[] = "ae"; /* O_CLOEXEC */

int64_t board_now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void board_sleep_ms(int64_t ms)
{
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
}

int board_map(const char* path, struct board_file* b, int create)
{
    b->s = NULL;
    b->fd = open(path, create ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDWR | O_CLOEXEC, 0644);
    if (b->fd < 0)
        return -1;
    struct stat st;
    if (flock(b->fd, LOCK_EX) != 0 || fstat(b->fd, &st) != 0)
        goto fail;
    if (create && ftruncate(b->fd, 0) != 0)
        goto fail;
    if (create && ftruncate(b->fd, BOARD_STATE_SIZE) != 0)
        goto fail;
    if (!create && st.st_size != (off_t)BOARD_STATE_SIZE)
    {
        errno = EINVAL;
        goto fail;
    }
    void* map = mmap(NULL, BOARD_STATE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
    if (map == MAP_FAILED)
        goto fail;
    b->s = map;
    return 0;
fail:;
    int saved = errno;
    close(b->fd);
    b->fd = -1;
    errno = saved;
    return -1;
}

void board_close(struct board_file* b)
{
    if (b->s != NULL)
        munmap(b->s, BOARD_STATE_SIZE);
    b->s = NULL;
    if (b->fd >= 0)
        close(b->fd); /* also drops the lock */
    b->fd = -1;
}
