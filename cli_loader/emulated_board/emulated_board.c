/* The tests' hand on the emulated board: makes a board file, presses Boot,
 * pulls the cable, sets faults and reads back what the board holds. */
#include "board.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char usage_text[] =
    "usage: emulated-board create BOARD [--firmware FILE.bin]\n"
    "       emulated-board boot BOARD [--after SECONDS]\n"
    "       emulated-board plug BOARD\n"
    "       emulated-board pull BOARD\n"
    "       emulated-board fault BOARD NAME [VALUE]\n"
    "       emulated-board pace BOARD real|instant\n"
    "       emulated-board dump BOARD OUT.bin\n"
    "       emulated-board state BOARD\n"
    "       emulated-board info BOARD\n"
    "faults: none, no-access, vanish BYTES, silent [BYTES], refuse-write,\n"
    "        stall-write, stuck-bit ADDRESS, erase-leaves ADDRESS,\n"
    "        early-detach, slow, chip at90usb1286|at90usb646|atmega32u4\n";

static const char* const mode_names[] = {"off", "application", "bootloader", "started"};

static int usage(void)
{
    fputs(usage_text, stderr);
    return 64;
}

static int fail(const char* what, const char* name)
{
    fprintf(stderr, "emulated-board: %s %s: %s\n", what, name, strerror(errno));
    return 1;
}

/* A whole number, decimal or 0x hexadecimal; -1 if it is not one. */
static int64_t number(const char* text)
{
    char* end;
    errno = 0;
    long long value = strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < 0)
        return -1;
    return value;
}

static int load_firmware(struct board_state* s, const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return fail("cannot read", path);
    size_t got = fread(s->flash, 1, BOARD_BOOTLOADER_START, f);
    int extra = fgetc(f) != EOF;
    int bad = ferror(f);
    fclose(f);
    if (bad)
        return fail("cannot read", path);
    if (extra)
    {
        fprintf(stderr, "emulated-board: %s is larger than 0x%X bytes\n", path,
                BOARD_BOOTLOADER_START);
        return 1;
    }
    (void)got;
    return 0;
}

static int set_fault(struct board_state* s, int argc, char** argv)
{
    if (argc < 1 || argc > 2)
        return usage();
    const char* name = argv[0];
    int64_t value = argc == 2 ? number(argv[1]) : 0;
    if (argc == 2 && value < 0 && strcmp(name, "chip") != 0)
        return usage();
    int needs_value = !strcmp(name, "vanish") || !strcmp(name, "stuck-bit") ||
                      !strcmp(name, "erase-leaves") || !strcmp(name, "chip");
    int takes_value = needs_value || !strcmp(name, "silent");
    if ((needs_value && argc != 2) || (!takes_value && argc != 1))
        return usage();

    if (!strcmp(name, "none"))
    {
        s->no_access = s->early_detach = s->refuse_write = 0;
        s->chip = CHIP_AT90USB1286;
        s->vanish_after = s->silent_after = s->stuck_bit = s->erase_leaves = BOARD_NONE;
        s->real_pace = 0;
    }
    else if (!strcmp(name, "no-access"))
        s->no_access = 1;
    else if (!strcmp(name, "vanish"))
        s->vanish_after = (int64_t)s->bytes_written + value;
    else if (!strcmp(name, "silent"))
        s->silent_after = (int64_t)s->bytes_written + value;
    else if (!strcmp(name, "refuse-write"))
        s->refuse_write = 1;
    else if (!strcmp(name, "stall-write"))
        s->refuse_write = 2;
    else if (!strcmp(name, "stuck-bit") || !strcmp(name, "erase-leaves"))
    {
        if (value >= BOARD_BOOTLOADER_START)
            return usage();
        *(!strcmp(name, "stuck-bit") ? &s->stuck_bit : &s->erase_leaves) = value;
    }
    else if (!strcmp(name, "early-detach"))
        s->early_detach = 1;
    else if (!strcmp(name, "slow"))
        s->real_pace = 1;
    else if (!strcmp(name, "chip"))
    {
        unsigned chip = 0;
        while (chip < CHIP_COUNT && strcmp(argv[1], board_chips[chip].name) != 0)
            chip++;
        if (chip == CHIP_COUNT)
            return usage();
        s->chip = chip;
    }
    else
        return usage();
    return 0;
}

static int dump(const struct board_state* s, const char* path)
{
    FILE* f = fopen(path, "wb");
    if (f == NULL)
        return fail("cannot write", path);
    size_t put = fwrite(s->flash, 1, BOARD_BOOTLOADER_START, f);
    if (fclose(f) != 0 || put != BOARD_BOOTLOADER_START)
        return fail("cannot write", path);
    return 0;
}

static void info(const struct board_state* s)
{
    printf("state %s\n", mode_names[s->mode % 4]);
    printf("chip %s\n", board_chips[s->chip % CHIP_COUNT].name);
    printf("pace %s\n", s->real_pace ? "real" : "instant");
    printf("opens %llu\n", (unsigned long long)s->opens);
    printf("erases %llu\n", (unsigned long long)s->erases);
    printf("bytes-written %llu\n", (unsigned long long)s->bytes_written);
    printf("starts %llu\n", (unsigned long long)s->starts);
    printf("lookups %llu\n", (unsigned long long)s->lookups);
    /* Milliseconds of CLOCK_MONOTONIC, comparable with other processes'. */
    printf("shown-at-ms %lld\n", (long long)s->shown_at_ms);
    printf("erase-at-ms %lld\n", (long long)s->erase_at_ms);
    int bootloader_intact = 1;
    for (uint32_t a = BOARD_BOOTLOADER_START; a < BOARD_FLASH_SIZE; a++)
        bootloader_intact &= s->flash[a] == (uint8_t)(a * 7 + (a >> 8));
    printf("bootloader %s\n", bootloader_intact ? "intact" : "damaged");
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const char* verb = argv[1];
    const char* path = argv[2];
    int create = !strcmp(verb, "create");
    if (create && !(argc == 3 || (argc == 5 && !strcmp(argv[3], "--firmware"))))
        return usage();

    struct board_file b;
    if (board_open(path, &b, create) != 0)
        return fail("cannot open the board", path);
    struct board_state* s = b.s;
    int status = 0;
    if (create)
        status = argc == 5 ? load_firmware(s, argv[4]) : 0;
    else if (!strcmp(verb, "boot") && argc == 3)
        board_show_bootloader(s);
    else if (!strcmp(verb, "boot") && argc == 5 && !strcmp(argv[3], "--after"))
    {
        char* end;
        double seconds = strtod(argv[4], &end);
        if (end == argv[4] || *end != '\0' || !(seconds >= 0))
            status = usage();
        else if (seconds == 0)
            board_show_bootloader(s);
        else
        {
            s->mode = MODE_APPLICATION;
            s->boot_at_ms = board_now_ms() + (int64_t)(seconds * 1000);
        }
    }
    else if (!strcmp(verb, "plug") && argc == 3)
        s->mode = MODE_APPLICATION, s->boot_at_ms = 0;
    else if (!strcmp(verb, "pull") && argc == 3)
        s->mode = MODE_OFF, s->boot_at_ms = 0;
    else if (!strcmp(verb, "fault"))
        status = set_fault(s, argc - 3, argv + 3);
    else if (!strcmp(verb, "pace") && argc == 4 &&
             (!strcmp(argv[3], "real") || !strcmp(argv[3], "instant")))
        s->real_pace = !strcmp(argv[3], "real");
    else if (!strcmp(verb, "dump") && argc == 4)
        status = dump(s, argv[3]);
    else if (!strcmp(verb, "state") && argc == 3)
        printf("%s\n", mode_names[s->mode % 4]);
    else if (!strcmp(verb, "info") && argc == 3)
        info(s);
    else
        status = usage();
    board_close(&b);
    if (fflush(stdout) != 0)
        return fail("cannot write", "the output");
    return status;
}
