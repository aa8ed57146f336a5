/* The tests' hand on the emulated board: makes a board file, presses Boot,
 * pulls the cable, sets faults and reads back what the board holds. */
#include "board.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char usage_text[] =
    "usage: emulated-board create BOARD [--firmware FILE.bin] [--bootloader dfu|halfkay]\n"
    "       emulated-board boot BOARD [--after SECONDS]\n"
    "       emulated-board plug BOARD\n"
    "       emulated-board pull BOARD\n"
    "       emulated-board fault BOARD NAME [VALUE]\n"
    "       emulated-board pace BOARD real|instant\n"
    "       emulated-board dump BOARD OUT.bin\n"
    "       emulated-board state BOARD\n"
    "       emulated-board info BOARD\n"
    "faults: none, no-access, vanish BYTES, silent [BYTES], slow, and\n"
    "  on a DFU board: refuse-write, stall-write, stuck-bit ADDRESS,\n"
    "        erase-leaves ADDRESS, early-detach,\n"
    "        chip at90usb1286|at90usb646|atmega32u4;\n"
    "  on a HalfKay board: refuse-write [BYTES], refuse-once [BYTES],\n"
    "        reboot-refused\n";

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
    const uint32_t end = board_application_end(s);
    size_t got = fread(s->flash, 1, end, f);
    int extra = fgetc(f) != EOF;
    int bad = ferror(f);
    fclose(f);
    if (bad)
        return fail("cannot read", path);
    if (extra)
    {
        fprintf(stderr, "emulated-board: %s is larger than 0x%X bytes\n", path, end);
        return 1;
    }
    (void)got;
    return 0;
}

/* create's options; 0, or 64 for a wrong one. */
static int create_options(int argc, char** argv, const char** firmware, enum board_kind* kind)
{
    int kind_given = 0;
    for (int i = 0; i < argc; i += 2)
    {
        if (i + 1 >= argc)
            return 64;
        if (!strcmp(argv[i], "--firmware") && *firmware == NULL)
            *firmware = argv[i + 1];
        else if (!strcmp(argv[i], "--bootloader") && !kind_given &&
                 (!strcmp(argv[i + 1], "dfu") || !strcmp(argv[i + 1], "halfkay")))
        {
            kind_given = 1;
            *kind = !strcmp(argv[i + 1], "dfu") ? KIND_DFU : KIND_HALFKAY;
        }
        else
            return 64;
    }
    return 0;
}

/* Each fault: its value (none, optional or needed), the boards it is for. */
enum
{
    VALUE_NONE,
    VALUE_OPTIONAL,
    VALUE_NEEDED
};
enum
{
    FOR_DFU = 1,
    FOR_HALFKAY = 2,
    FOR_BOTH = 3
};
static const struct fault_rule
{
    const char* name;
    int value;
    int boards;
} fault_rules[] = {
    {"none", VALUE_NONE, FOR_BOTH},
    {"no-access", VALUE_NONE, FOR_BOTH},
    {"vanish", VALUE_NEEDED, FOR_BOTH},
    {"silent", VALUE_OPTIONAL, FOR_BOTH},
    {"slow", VALUE_NONE, FOR_BOTH},
    {"refuse-write", VALUE_NONE, FOR_DFU},
    {"stall-write", VALUE_NONE, FOR_DFU},
    {"stuck-bit", VALUE_NEEDED, FOR_DFU},
    {"erase-leaves", VALUE_NEEDED, FOR_DFU},
    {"early-detach", VALUE_NONE, FOR_DFU},
    {"chip", VALUE_NEEDED, FOR_DFU},
    {"refuse-write", VALUE_OPTIONAL, FOR_HALFKAY},
    {"refuse-once", VALUE_OPTIONAL, FOR_HALFKAY},
    {"reboot-refused", VALUE_NONE, FOR_HALFKAY},
};

static void clear_faults(struct board_state* s)
{
    s->no_access = s->early_detach = s->refuse_write = 0;
    s->chip = CHIP_AT90USB1286;
    s->vanish_after = s->silent_after = s->stuck_bit = s->erase_leaves = BOARD_NONE;
    s->refuse_from = s->refuse_once_at = BOARD_NONE;
    s->refuse_once_done = s->reboot_refused = s->silenced = 0;
    s->real_pace = 0;
}

static int set_fault(struct board_state* s, int argc, char** argv)
{
    if (argc < 1 || argc > 2)
        return usage();
    const char* name = argv[0];
    const int board = s->kind == KIND_HALFKAY ? FOR_HALFKAY : FOR_DFU;
    const struct fault_rule* rule = NULL;
    for (size_t i = 0; i < sizeof fault_rules / sizeof *fault_rules && rule == NULL; i++)
        if (!strcmp(name, fault_rules[i].name) && (fault_rules[i].boards & board))
            rule = &fault_rules[i];
    if (rule == NULL || (rule->value == VALUE_NEEDED && argc != 2) ||
        (rule->value == VALUE_NONE && argc != 1))
        return usage();
    int64_t value = argc == 2 ? number(argv[1]) : 0;
    if (value < 0 && strcmp(name, "chip") != 0)
        return usage();

    /* Counts of bytes are counted from what is written already. */
    const int64_t from_now = (int64_t)s->bytes_written + value;
    if (!strcmp(name, "none"))
        clear_faults(s);
    else if (!strcmp(name, "no-access"))
        s->no_access = 1;
    else if (!strcmp(name, "vanish"))
        s->vanish_after = from_now;
    else if (!strcmp(name, "silent"))
        s->silent_after = from_now;
    else if (!strcmp(name, "slow"))
        s->real_pace = 1;
    else if (!strcmp(name, "refuse-write") && board == FOR_HALFKAY)
        s->refuse_from = from_now;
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
    else if (!strcmp(name, "chip"))
    {
        unsigned chip = 0;
        while (chip < CHIP_COUNT && strcmp(argv[1], board_chips[chip].name) != 0)
            chip++;
        if (chip == CHIP_COUNT)
            return usage();
        s->chip = chip;
    }
    else if (!strcmp(name, "refuse-once"))
    {
        s->refuse_once_at = from_now;
        s->refuse_once_done = 0;
    }
    else if (!strcmp(name, "reboot-refused"))
        s->reboot_refused = 1;
    return 0;
}

static int dump(const struct board_state* s, const char* path)
{
    FILE* f = fopen(path, "wb");
    if (f == NULL)
        return fail("cannot write", path);
    const uint32_t end = board_application_end(s);
    size_t put = fwrite(s->flash, 1, end, f);
    if (fclose(f) != 0 || put != end)
        return fail("cannot write", path);
    return 0;
}

static void info(const struct board_state* s)
{
    printf("state %s\n", mode_names[s->mode % 4]);
    printf("kind %s\n", s->kind == KIND_HALFKAY ? "halfkay" : "dfu");
    printf("chip %s\n", board_chips[s->chip % CHIP_COUNT].name);
    printf("pace %s\n", s->real_pace ? "real" : "instant");
    printf("opens %llu\n", (unsigned long long)s->opens);
    printf("erases %llu\n", (unsigned long long)s->erases);
    printf("bytes-written %llu\n", (unsigned long long)s->bytes_written);
    printf("blocks-written %llu\n", (unsigned long long)s->blocks_written);
    printf("starts %llu\n", (unsigned long long)s->starts);
    printf("reboots %llu\n", (unsigned long long)s->reboots);
    printf("lookups %llu\n", (unsigned long long)s->lookups);
    /* Milliseconds of the system's monotonic clock (board_now_ms), comparable
     * with other processes' on the same system. */
    printf("shown-at-ms %lld\n", (long long)s->shown_at_ms);
    printf("erase-at-ms %lld\n", (long long)s->erase_at_ms);
    int bootloader_intact = 1;
    for (uint32_t a = board_application_end(s); a < BOARD_FLASH_SIZE; a++)
        bootloader_intact &= s->flash[a] == board_bootloader_byte(a);
    printf("bootloader %s\n", bootloader_intact ? "intact" : "damaged");
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const char* verb = argv[1];
    const char* path = argv[2];
    int create = !strcmp(verb, "create");
    const char* firmware = NULL;
    enum board_kind kind = KIND_DFU;
    if (create && create_options(argc - 3, argv + 3, &firmware, &kind) != 0)
        return usage();

    struct board_file b;
    if (board_open(path, &b, create) != 0)
        return fail("cannot open the board", path);
    struct board_state* s = b.s;
    int status = 0;
    if (create)
    {
        board_make(s, kind);
        status = firmware != NULL ? load_firmware(s, firmware) : 0;
    }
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
