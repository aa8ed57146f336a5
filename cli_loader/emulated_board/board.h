/* The emulated board's state, kept in a file so that it outlives each run
 * of a loader as a real board's does. The stand-in libraries and the
 * emulated-board tool all open it through these functions, which hold an
 * exclusive lock on the file while it is open. A board has one bootloader,
 * chosen when it is made: Atmel's DFU bootloader or PJRC's HalfKay. */
#ifndef EMULATED_BOARD_H
#define EMULATED_BOARD_H

#include <stdint.h>

#define BOARD_FLASH_SIZE 0x20000u /* 128 KiB */
/* Atmel's DFU bootloader keeps the top 8 KiB (dfu-programmer
 * src/arguments.c:79-82, BootSz 0x2000). */
#define BOARD_BOOTLOADER_START 0x1E000u
/* HalfKay keeps 0x1FC00 and up: teensy_loader_cli 2.2 writes at most
 * 130048 bytes to an at90usb1286 (teensy_loader_cli.c:1064). */
#define BOARD_HALFKAY_START 0x1FC00u
#define BOARD_FLASH_PAGE 256u /* the chip's erase and write unit */
/* A page erase or page write by SPM takes 3.7 to 4.5 ms: the table
 * "Programming Time for Flash when Using SPM" of the Boot Loader Support
 * chapter of the AVR datasheets (AT90USB64/128: Atmel 7593; its table
 * number was not checked here, the figures are those of the family). */
#define BOARD_PAGE_MS 4
#define BOARD_NONE (-1) /* a fault's address or count: unset */

enum board_mode
{
    MODE_OFF,         /* cable pulled */
    MODE_APPLICATION, /* running its firmware, its bootloader not on the bus */
    MODE_BOOTLOADER,  /* on the bus, answering as its bootloader */
    MODE_STARTED      /* the bootloader started the application */
};

enum board_kind
{
    KIND_DFU,    /* Atmel's DFU bootloader, 03eb:2ffb */
    KIND_HALFKAY /* PJRC's HalfKay, a HID device 16c0:0478 */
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
    uint32_t kind;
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
    /* HalfKay's: bytes written from which every block is refused, at which
     * one block is refused once; the reboot refused; silent reached. */
    int64_t refuse_from;
    int64_t refuse_once_at;
    uint32_t refuse_once_done;
    uint32_t reboot_refused;
    uint32_t silenced;

    /* HalfKay's session: whether its first block came (the chip erase),
     * and whether libusb-0.1 detached the kernel's HID driver from it. */
    uint32_t halfkay_erased;
    uint32_t hid_unbound;

    /* What happened, for the tests. */
    uint64_t bytes_written;
    uint64_t erases;
    uint64_t starts;
    uint64_t opens;
    uint64_t lookups;        /* device lists asked for: a loader looking for the board */
    int64_t shown_at_ms;     /* when the bootloader last appeared; 0: never */
    int64_t erase_at_ms;     /* when the first erase since then came; 0: none */
    uint64_t blocks_written; /* HalfKay's blocks accepted */
    uint64_t reboots;        /* HalfKay's reboot reports accepted */

    uint8_t flash[BOARD_FLASH_SIZE];
};

/* The layout is the same on every system the tests run on (x86_64 Linux
 * and 64-bit Windows), so that a board file made on one reads the same on
 * the other: fixed-size fields only, each at its natural alignment. board.c
 * checks the size and every offset against these figures at compile time. */
#define BOARD_STATE_SIZE 131288u

struct board_file
{
#ifdef _WIN32
    void* file;    /* the file's HANDLE */
    void* mapping; /* its file-mapping object */
#else
    int fd;
#endif
    struct board_state* s;
};

/* Opens and locks the board file; with create, makes a new board first.
 * Applies a Boot press that has come due. Returns 0, or -1 with errno. On
 * Windows the path is in the ANSI code page. */
int board_open(const char* path, struct board_file* b, int create);
/* Opens the board named by TAVIX_EMULATED_BOARD (on Windows a Windows
 * path); -1 when there is none. */
int board_open_named(struct board_file* b);
void board_close(struct board_file* b);

/* A new board of that kind: blank application area, bootloader's own area
 * holding non-blank bytes, running its application, no faults. */
void board_make(struct board_state* s, enum board_kind kind);
/* The end of the application area: where the bootloader's own area starts. */
uint32_t board_application_end(const struct board_state* s);
/* The byte the bootloader's own area holds at address. */
uint8_t board_bootloader_byte(uint32_t address);

/* The bootloader appears: a fresh session (DFU: in dfuIDLE). */
void board_show_bootloader(struct board_state* s);

/* Milliseconds of the system's monotonic clock (CLOCK_MONOTONIC on Linux,
 * the performance counter on Windows), comparable between the processes of
 * one system. The times a board file holds are of the system that wrote
 * them. */
int64_t board_now_ms(void);
void board_sleep_ms(int64_t ms);

#ifdef _WIN32
/* MinGW-w64's own printf family, which the build picks
 * (__USE_MINGW_ANSI_STDIO) for C99's conversions. */
#define BOARD_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define BOARD_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif
/* Appends a line to the file named by TAVIX_EMULATED_BOARD_TRACE, if set. */
void board_trace(const char* format, ...) BOARD_PRINTF(1, 2);

/* The system's part (board_posix.c, board_windows.c): opens the file,
 * takes its exclusive lock and maps its BOARD_STATE_SIZE bytes into b->s;
 * with create, empties it and sizes it first, else refuses a file of
 * another size (EINVAL). 0, or -1 with errno and nothing left open. */
int board_map(const char* path, struct board_file* b, int create);
/* board_close, in the same file, unmaps and closes it, which drops the
 * lock. */
/* The mode fopen appends a trace with: a file children do not inherit. */
extern const char board_append_mode[];

#endif
