/* The emulated board's state, kept in a file so that it outlives each run
 * of dfu-programmer as a real board's does. The stand-in libusb and the
 * emulated-board tool both open it through these functions, which hold an
 * exclusive lock on the file while it is open. */
#ifndef EMULATED_BOARD_H
#define EMULATED_BOARD_H

#include <stdint.h>

#define BOARD_FLASH_SIZE 0x20000u       /* 128 KiB */
#define BOARD_BOOTLOADER_START 0x1E000u /* the top 8 KiB are the bootloader's */
#define BOARD_FLASH_PAGE 256u           /* the chip's erase and write unit */
#define BOARD_PAGE_MS 4                 /* datasheet: page erase or write */
#define BOARD_NONE (-1)                 /* a fault's address or count: unset */

enum board_mode
{
    MODE_OFF,         /* cable pulled */
    MODE_APPLICATION, /* running its firmware, not on the bus as 03eb:2ffb */
    MODE_BOOTLOADER,  /* on the bus, answering as the DFU bootloader */
    MODE_STARTED      /* the bootloader started the application */
};

enum board_chip
{
    CHIP_AT90USB1286,
    CHIP_AT90USB646,
    CHIP_ATMEGA32U4,
    CHIP_COUNT
};

struct chip_info
{
    const char* name;
    uint16_t product_id;
    uint8_t signature[3];
};
extern const struct chip_info board_chips[CHIP_COUNT];

struct board_state
{
    char magic[8];
    uint32_t mode;
    uint32_t real_pace;
    int64_t boot_at_ms; /* when a pending Boot press shows the bootloader; 0: none */
    uint32_t session;   /* counts the bootloader's appearances */

    /* The bootloader's memory: the DFU state machine. */
    uint8_t dfu_state;
    uint8_t dfu_status;
    uint8_t page;    /* selected 64 KiB page */
    uint8_t pending; /* enum pending in the stand-in */
    uint32_t upload_at, upload_end;
    uint8_t upload_byte;

    /* Faults. */
    uint32_t no_access;
    uint32_t early_detach;
    uint32_t refuse_write; /* 1: error status, 2: stalled request */
    uint32_t chip;
    int64_t vanish_after; /* bytes written before the cable is pulled */
    int64_t silent_after; /* bytes written before it stops answering */
    int64_t stuck_bit;    /* address of a byte with a bit that will not program */
    int64_t erase_leaves; /* address of a byte the chip erase leaves */

    /* What happened, for the tests. */
    uint64_t bytes_written;
    uint64_t erases;
    uint64_t starts;
    uint64_t opens;
    uint64_t lookups;    /* device lists asked for: a loader looking for the board */
    int64_t shown_at_ms; /* when the bootloader last appeared; 0: never */
    int64_t erase_at_ms; /* when the first erase since then came; 0: none */

    uint8_t flash[BOARD_FLASH_SIZE];
};

struct board_file
{
    int fd;
    struct board_state* s;
};

/* Opens and locks the board file; with create, makes a new board first.
 * Applies a Boot press that has come due. Returns 0, or -1 with errno. */
int board_open(const char* path, struct board_file* b, int create);
void board_close(struct board_file* b);

/* The bootloader appears: a fresh session in dfuIDLE. */
void board_show_bootloader(struct board_state* s);
int64_t board_now_ms(void);
void board_sleep_ms(int64_t ms);

#endif
