/* The board file's shared logic: the layout check, making a board, the
 * Boot press coming due, and the trace. Opening, locking and mapping the
 * file and the clock are each system's own (board_posix.c,
 * board_windows.c). */
#include "board.h"

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The layout both systems share: the size and each field's offset, as GCC
 * lays the structure out for x86_64 Linux and for MinGW-w64 x86_64 alike. A
 * field of a type whose size differs between them (long, a pointer) or a
 * change of order fails here, on both. */
#define AT(field, offset)                                                                          \
    _Static_assert(offsetof(struct board_state, field) == (offset), #field " moved")
_Static_assert(sizeof(struct board_state) == BOARD_STATE_SIZE, "the board file's size changed");
AT(magic, 0);
AT(kind, 8);
AT(mode, 12);
AT(real_pace, 16);
AT(boot_at_ms, 24);
AT(session, 32);
AT(dfu_state, 36);
AT(dfu_status, 37);
AT(page, 38);
AT(pending, 39);
AT(upload_at, 40);
AT(upload_end, 44);
AT(upload_byte, 48);
AT(no_access, 52);
AT(early_detach, 56);
AT(refuse_write, 60);
AT(chip, 64);
AT(vanish_after, 72);
AT(silent_after, 80);
AT(stuck_bit, 88);
AT(erase_leaves, 96);
AT(refuse_from, 104);
AT(refuse_once_at, 112);
AT(refuse_once_done, 120);
AT(reboot_refused, 124);
AT(silenced, 128);
AT(halfkay_erased, 132);
AT(hid_unbound, 136);
AT(bytes_written, 144);
AT(erases, 152);
AT(starts, 160);
AT(opens, 168);
AT(lookups, 176);
AT(shown_at_ms, 184);
AT(erase_at_ms, 192);
AT(blocks_written, 200);
AT(reboots, 208);
AT(flash, 216);
#undef AT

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
    if (board_map(path, b, create) != 0)
        return -1;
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
}

int board_open_named(struct board_file* b)
{
    const char* path = getenv("TAVIX_EMULATED_BOARD");
    if (path == NULL || *path == '\0')
        return -1;
    return board_open(path, b, 0);
}

void board_trace(const char* format, ...)
{
    const char* path = getenv("TAVIX_EMULATED_BOARD_TRACE");
    if (path == NULL || *path == '\0')
        return;
    FILE* f = fopen(path, board_append_mode);
    if (f == NULL)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}
