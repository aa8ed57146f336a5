#include "board.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char board_magic[8] = {'T', 'A', 'V', 'I', 'X', 'E', 'B', '2'};

/* Product ids of Atmel's DFU bootloaders (dfu-programmer src/arguments.c:
 * 80, 84, 88) and the chips' signature bytes (fwupd plugins/dfu/dfu.quirk,
 * [fwupd-dfu-avr-chip-id]: AT90USB1287 0x581e9782, AT90USB646 0x581e9682,
 * ATmega32U4 0x581e9587, the 0x58 before them being the manufacturer). */
const struct chip_info board_chips[CHIP_COUNT] = {
    {"at90usb1286", 0x2FFB, {0x1E, 0x97, 0x82}},
    {"at90usb646", 0x2FF9, {0x1E, 0x96, 0x82}},
    {"atmega32u4", 0x2FF4, {0x1E, 0x95, 0x87}},
};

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

void board_show_bootloader(struct board_state* s)
{
    s->mode = MODE_BOOTLOADER;
    s->boot_at_ms = 0;
    s->session++;
    s->shown_at_ms = board_now_ms();
    s->erase_at_ms = 0;
    s->dfu_state = 2; /* dfuIDLE */
    s->dfu_status = 0;
    s->page = 0;
    s->pending = 0;
    s->halfkay_erased = 0;
    /* A new enumeration binds the kernel's HID driver again. */
    s->hid_unbound = 0;
}

uint32_t board_application_end(const struct board_state* s)
{
    return s->kind == KIND_HALFKAY ? BOARD_HALFKAY_START : BOARD_BOOTLOADER_START;
}

/* The bootloader's own code: any bytes that are not blank. */
uint8_t board_bootloader_byte(uint32_t address)
{
    return (uint8_t)(address * 7 + (address >> 8));
}

void board_make(struct board_state* s, enum board_kind kind)
{
    memset(s, 0, sizeof *s);
    memcpy(s->magic, board_magic, sizeof board_magic);
    s->kind = kind;
    s->mode = MODE_APPLICATION;
    s->chip = CHIP_AT90USB1286;
    s->vanish_after = s->silent_after = s->stuck_bit = s->erase_leaves = BOARD_NONE;
    s->refuse_from = s->refuse_once_at = BOARD_NONE;
    const uint32_t end = board_application_end(s);
    memset(s->flash, 0xFF, end);
    for (uint32_t a = end; a < BOARD_FLASH_SIZE; a++)
        s->flash[a] = board_bootloader_byte(a);
}

int board_open(const char* path, struct board_file* b, int create)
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
    if (create && ftruncate(b->fd, sizeof *b->s) != 0)
        goto fail;
    if (!create && st.st_size != (off_t)sizeof *b->s)
    {
        errno = EINVAL;
        goto fail;
    }
    void* map = mmap(NULL, sizeof *b->s, PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
    if (map == MAP_FAILED)
        goto fail;
    b->s = map;
    if (create)
        board_make(b->s, KIND_DFU);
    else if (memcmp(b->s->magic, board_magic, sizeof board_magic) != 0)
    {
        board_close(b);
        errno = EINVAL;
        return -1;
    }
    if (b->s->boot_at_ms != 0 && board_now_ms() >= b->s->boot_at_ms)
    {
        /* It appeared when the press came due, whenever it is looked at. */
        const int64_t due = b->s->boot_at_ms;
        board_show_bootloader(b->s);
        b->s->shown_at_ms = due;
    }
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
        munmap(b->s, sizeof *b->s);
    b->s = NULL;
    if (b->fd >= 0)
        close(b->fd); /* also drops the lock */
    b->fd = -1;
}
