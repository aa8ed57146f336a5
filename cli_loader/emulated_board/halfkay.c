#include "halfkay.h"

#include <string.h>

int halfkay_on_bus(const struct board_state* s)
{
    return s->kind == KIND_HALFKAY && s->mode == MODE_BOOTLOADER;
}

int halfkay_answers(const struct board_state* s, uint32_t session)
{
    return halfkay_on_bus(s) && s->session == session;
}

/* Whether the next block would take the bytes written past limit. */
static int passes(const struct board_state* s, int64_t limit)
{
    return limit >= 0 && (int64_t)s->bytes_written + BOARD_FLASH_PAGE > limit;
}

static enum halfkay_outcome write_block(struct board_state* s, uint32_t address,
                                        const uint8_t* data, int64_t* busy_ms)
{
    /* teensy_loader_cli never sends a block at or past 0x1FC00 (its code
     * size, line 1064); no source says what HalfKay does with one. It
     * refuses it here, the most a loader may expect. */
    if (address >= BOARD_HALFKAY_START)
        return HALFKAY_STALL;
    /* The faults: the block that would pass their count is not written. */
    if (passes(s, s->vanish_after))
    {
        s->mode = MODE_OFF;
        return HALFKAY_GONE;
    }
    if (passes(s, s->silent_after))
    {
        s->silenced = 1;
        return HALFKAY_SILENT;
    }
    if (passes(s, s->refuse_from))
        return HALFKAY_STALL;
    if (s->refuse_once_at >= 0 && !s->refuse_once_done &&
        (int64_t)s->bytes_written >= s->refuse_once_at)
    {
        s->refuse_once_done = 1;
        return HALFKAY_STALL;
    }

    uint32_t pages = 1;
    if (!s->halfkay_erased)
    {
        /* "always do the first one to erase the chip" (teensy_loader_cli.c
         * 168-169): the first block of a session erases the whole
         * application area, and the host allows it 5 s (line 194). */
        memset(s->flash, 0xFF, BOARD_HALFKAY_START);
        s->halfkay_erased = 1;
        s->erases++;
        s->erase_at_ms = board_now_ms();
        pages += BOARD_HALFKAY_START / BOARD_FLASH_PAGE;
    }
    /* No source says whether HalfKay erases a page before it writes it;
     * programming flash only turns bits from 1 to 0. */
    for (uint32_t i = 0; i < BOARD_FLASH_PAGE; i++)
        s->flash[address + i] &= data[i];
    s->bytes_written += BOARD_FLASH_PAGE;
    s->blocks_written++;
    if (s->real_pace)
        *busy_ms = (int64_t)pages * BOARD_PAGE_MS;
    return HALFKAY_DONE;
}

enum halfkay_outcome halfkay_set_report(struct board_state* s, uint32_t session, unsigned type,
                                        unsigned id, const uint8_t* report, size_t length,
                                        int64_t* busy_ms)
{
    *busy_ms = 0;
    enum halfkay_outcome outcome;
    if (!halfkay_answers(s, session))
        outcome = HALFKAY_GONE;
    else if (s->silenced)
        outcome = HALFKAY_SILENT;
    /* HalfKay's one request is an Output report without a report id, 258
     * bytes (teensy_loader_cli.c:301, wValue 0x0200, wIndex 0). No source
     * says what it does with another type, id or size: it refuses them. */
    else if (type != HALFKAY_OUTPUT || id != 0 || length != HALFKAY_REPORT_SIZE)
        outcome = HALFKAY_STALL;
    else if (report[0] == 0xFF && report[1] == 0xFF && report[2] == 0xFF)
    {
        /* The reboot: FF FF FF then zeros (teensy_loader_cli.c:1183-1191).
         * The board runs its firmware and leaves the bus. */
        outcome = s->reboot_refused ? HALFKAY_STALL : HALFKAY_DONE;
        if (outcome == HALFKAY_DONE)
        {
            s->mode = MODE_STARTED;
            s->starts++;
            s->reboots++;
        }
    }
    else
    {
        /* For a chip of 256-byte blocks and 64 KiB or more the address goes
         * as addr >> 8, addr >> 16 (teensy_loader_cli.c:179-183). */
        const uint32_t address = (uint32_t)report[0] << 8 | (uint32_t)report[1] << 16;
        outcome = write_block(s, address, report + 2, busy_ms);
    }
    board_trace("halfkay set-report type %u id %u length %zu %02x %02x %02x -> %d", type, id,
                length, length > 0 ? report[0] : 0, length > 1 ? report[1] : 0,
                length > 2 ? report[2] : 0, (int)outcome);
    return outcome;
}

enum halfkay_outcome halfkay_get_report(struct board_state* s, uint32_t session)
{
    /* No source read here knows a report HalfKay sends: it cannot be read
     * back. */
    if (!halfkay_answers(s, session))
        return HALFKAY_GONE;
    return s->silenced ? HALFKAY_SILENT : HALFKAY_STALL;
}
