/* PJRC's HalfKay bootloader on the emulated AT90USB1286: what it does with
 * each HID report a host sends. The stand-ins libhidapi-hidraw.so.0 and
 * libusb-0.1.so.4 on Linux, and hidapi.dll on Windows, all pass their
 * requests through here, so that the roads to the board cannot answer
 * differently. The protocol is the one
 * teensy_loader_cli 2.2 speaks (Debian's teensy-loader-cli 2.2-1). */
#ifndef EMULATED_HALFKAY_H
#define EMULATED_HALFKAY_H

#include "board.h"

#include <stddef.h>

#define HALFKAY_VENDOR 0x16C0  /* teensy_loader_cli.c:290 */
#define HALFKAY_PRODUCT 0x0478 /* teensy_loader_cli.c:290 */
/* 2 address bytes and a 256-byte block (teensy_loader_cli.c:179-183). */
#define HALFKAY_REPORT_SIZE 258u
/* The kernel's limit on a SET_REPORT through hidraw: USB_CTRL_SET_TIMEOUT
 * (include/linux/usb.h), used by usbhid_set_raw_report in
 * drivers/hid/usbhid/hid-core.c. */
#define HALFKAY_HIDRAW_TIMEOUT_MS 5000

/* HID report types as a SET_REPORT's wValue carries them (high byte). */
enum halfkay_report_type
{
    HALFKAY_INPUT = 1,
    HALFKAY_OUTPUT = 2,
    HALFKAY_FEATURE = 3
};

enum halfkay_outcome
{
    HALFKAY_DONE,  /* accepted */
    HALFKAY_STALL, /* refused: the device stalls the request */
    HALFKAY_GONE,  /* no device: pulled, rebooted, or never there */
    HALFKAY_SILENT /* no answer: the host's time limit runs out */
};

/* Whether HalfKay is on the bus now (any session). */
int halfkay_on_bus(const struct board_state* s);

/* Whether a handle opened in session still reaches the board. */
int halfkay_answers(const struct board_state* s, uint32_t session);

/* A SET_REPORT of that type and report id to the board's interface 0, the
 * report's bytes without the id. *busy_ms is how long the board takes
 * before it completes the request: the caller waits it with the board file
 * closed. */
enum halfkay_outcome halfkay_set_report(struct board_state* s, uint32_t session, unsigned type,
                                        unsigned id, const uint8_t* report, size_t length,
                                        int64_t* busy_ms);

/* A GET_REPORT: HalfKay has nothing to send. */
enum halfkay_outcome halfkay_get_report(struct board_state* s, uint32_t session);

#endif
