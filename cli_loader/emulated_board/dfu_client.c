/* The Windows tests' small DFU program, for when no cross-built
 * dfu-programmer.exe is at hand: one step a run, as dfu-programmer 0.6.1
 * takes them, through the libusb-1.0 functions it imports and the same
 * requests to Atmel's bootloader (dfu-programmer src/dfu.c, src/atmel.c).
 * Linked with libusb-1.0.dll, the stand-in beside it when run.
 *   erase           the chip erase (04 00 FF), then the blank check of the
 *                   application area (03 01), page by page
 *   flash FILE.bin  each 1 KiB block holding data (01 00), then reads the
 *                   application area back and compares
 *   dump OUT.bin    reads the application area (03 00, then UPLOAD)
 *   start           the reset (04 03 00) and the zero-length DNLOAD that
 *                   carries it out
 * It prints one line, "STEP: ok" or "STEP: failed: WHY", and exits 0 or 1. */
#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define VENDOR 0x03EB
#define PRODUCT 0x2FFB           /* at90usb1286 (dfu-programmer arguments.c:80) */
#define APPLICATION_END 0x1E000u /* the bootloader's 8 KiB above (arguments.c:79-82) */
#define BLOCK 0x400u             /* ATMEL_MAX_TRANSFER_SIZE (atmel.c:43) */
#define HEADER 32u               /* ATMEL_CONTROL_BLOCK_SIZE */
#define FOOTER 16u               /* ATMEL_FOOTER_SIZE */
#define TIMEOUT_MS 20000u        /* DFU_TIMEOUT (dfu.c:54) */

enum
{
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    ABORT = 6
};
enum
{
    IDLE = 2,
    DNLOAD_IDLE = 5,
    UPLOAD_IDLE = 9,
    ERROR_STATE = 10
};

static libusb_device_handle* board;
static uint16_t transaction;
static unsigned char image[APPLICATION_END];
static unsigned char readback[APPLICATION_END];

static int fail(const char* step, const char* why, int code)
{
    printf("%s: failed: %s (%d)\n", step, why, code);
    return 1;
}

static int out(uint8_t request, unsigned char* data, uint16_t length)
{
    return libusb_control_transfer(
        board, LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE,
        request, request == DNLOAD ? transaction++ : 0, 0, data, length, TIMEOUT_MS);
}

static int in(uint8_t request, unsigned char* data, uint16_t length)
{
    return libusb_control_transfer(
        board, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE, request,
        request == UPLOAD ? transaction++ : 0, 0, data, length, TIMEOUT_MS);
}

/* GETSTATUS: the status byte, or a negative libusb error. */
static int status(int* state)
{
    unsigned char answer[6];
    int got = in(GETSTATUS, answer, sizeof answer);
    if (got < 0)
        return got;
    if (got != 6)
        return LIBUSB_ERROR_IO;
    *state = answer[4];
    return answer[0];
}

/* A command in a DNLOAD, then its status: 0, a DFU status, or a negative
 * libusb error. */
static int command(unsigned char* bytes, uint16_t length)
{
    int sent = out(DNLOAD, bytes, length);
    if (sent < 0)
        return sent;
    if (sent != length)
        return LIBUSB_ERROR_IO;
    int state;
    return status(&state);
}

/* Brings the bootloader to dfuIDLE, as dfu_make_idle (dfu.c:776-840). */
static int make_idle(void)
{
    for (int tries = 4; tries > 0; tries--)
    {
        int state;
        int result = status(&state);
        if (result < 0)
            return result;
        if (state == IDLE)
            return 0;
        if (state == DNLOAD_IDLE || state == UPLOAD_IDLE)
            result = out(ABORT, NULL, 0);
        else if (state == ERROR_STATE)
            result = out(CLRSTATUS, NULL, 0);
        if (result < 0)
            return result;
    }
    return LIBUSB_ERROR_OTHER;
}

/* Finds, opens and claims the board, as dfu_device_init (dfu.c:380-460). */
static int attach(libusb_context* context)
{
    libusb_device** list;
    ssize_t count = libusb_get_device_list(context, &list);
    int result = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < count && board == NULL; i++)
    {
        struct libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            descriptor.idVendor != VENDOR || descriptor.idProduct != PRODUCT)
            continue;
        struct libusb_config_descriptor* config;
        if (libusb_get_config_descriptor(list[i], 0, &config) != 0)
            continue;
        const struct libusb_interface_descriptor* setting = &config->interface[0].altsetting[0];
        const int dfu = setting->bInterfaceClass == 0xFE && setting->bInterfaceSubClass == 0x01;
        libusb_free_config_descriptor(config);
        if (!dfu)
            continue;
        result = libusb_open(list[i], &board);
        if (result == 0 &&
            ((result = libusb_set_configuration(board, 1)) != 0 ||
             (result = libusb_claim_interface(board, 0)) != 0 || (result = make_idle()) != 0))
        {
            libusb_close(board);
            board = NULL;
        }
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return result;
}

/* Selects the 64 KiB page of address (06 03 00 page, atmel.c:844-905). */
static int select_page(uint32_t address)
{
    unsigned char c[4] = {0x06, 0x03, 0x00, (unsigned char)(address >> 16)};
    return command(c, sizeof c);
}

/* The range first..last, inclusive, within one page: 03 what hi lo hi lo. */
static int range(unsigned char what, uint32_t first, uint32_t last)
{
    unsigned char c[6] = {0x03,
                          what,
                          (unsigned char)(first >> 8),
                          (unsigned char)first,
                          (unsigned char)(last >> 8),
                          (unsigned char)last};
    return command(c, sizeof c);
}

static int erase(void)
{
    unsigned char c[3] = {0x04, 0x00, 0xFF};
    int result = command(c, sizeof c);
    for (uint32_t page = 0; result == 0 && page < APPLICATION_END; page += 0x10000)
    {
        const uint32_t end = page + 0x10000 < APPLICATION_END ? page + 0x10000 : APPLICATION_END;
        if ((result = select_page(page)) == 0)
            result = range(0x01, 0, (end - page - 1) & 0xFFFF);
    }
    return result;
}

/* Reads first..first+count-1 (within one page) into buffer. */
static int read_block(uint32_t first, uint32_t count, unsigned char* buffer)
{
    int result = range(0x00, first & 0xFFFF, (first + count - 1) & 0xFFFF);
    if (result != 0)
        return result;
    int got = in(UPLOAD, buffer, (uint16_t)count);
    return got < 0 ? got : got == (int)count ? 0 : LIBUSB_ERROR_IO;
}

static int read_all(unsigned char* buffer)
{
    int result = 0;
    for (uint32_t at = 0; result == 0 && at < APPLICATION_END; at += BLOCK)
    {
        if (at % 0x10000 == 0)
            result = select_page(at);
        if (result == 0)
            result = read_block(at, BLOCK, buffer + at);
    }
    return result;
}

static int write_all(void)
{
    unsigned char message[HEADER + BLOCK + FOOTER];
    int result = 0;
    for (uint32_t at = 0; result == 0 && at < APPLICATION_END; at += BLOCK)
    {
        if (at % 0x10000 == 0)
            result = select_page(at);
        int blank = 1;
        for (uint32_t i = 0; i < BLOCK; i++)
            blank &= image[at + i] == 0xFF;
        if (result != 0 || blank)
            continue;
        /* 01 00, the block's first and last address within the page, zeros
         * to 32 bytes, the data, a 16-byte suffix (atmel.c:1203-1262). */
        memset(message, 0, sizeof message);
        message[0] = 0x01;
        message[2] = (unsigned char)(at >> 8);
        message[3] = (unsigned char)at;
        message[4] = (unsigned char)((at + BLOCK - 1) >> 8);
        message[5] = (unsigned char)(at + BLOCK - 1);
        memcpy(message + HEADER, image + at, BLOCK);
        memset(message + HEADER + BLOCK, 0xFF, FOOTER);
        result = command(message, sizeof message);
    }
    return result;
}

static int load(const char* path)
{
    memset(image, 0xFF, sizeof image);
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return -1;
    size_t got = fread(image, 1, sizeof image, f);
    (void)got;
    fclose(f);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fputs("usage: emulated-dfu-client erase | flash FILE.bin | dump OUT.bin | start\n", stderr);
        return 64;
    }
    const char* step = argv[1];
    if ((!strcmp(step, "flash") || !strcmp(step, "dump")) != (argc == 3))
        return 64;
    if (!strcmp(step, "flash") && load(argv[2]) != 0)
        return fail(step, "cannot read the image", 0);
    libusb_context* context;
    if (libusb_init(&context) != 0)
        return fail(step, "libusb_init", 0);
    int result = attach(context);
    if (result != 0)
    {
        libusb_exit(context);
        return fail(step, "no device present", result);
    }
    const char* why = "request failed";
    if (!strcmp(step, "erase"))
        result = erase();
    else if (!strcmp(step, "flash"))
    {
        if ((result = write_all()) == 0 && (result = read_all(readback)) == 0 &&
            memcmp(readback, image, sizeof image) != 0)
            why = "did not validate", result = -1;
    }
    else if (!strcmp(step, "dump"))
    {
        FILE* f = NULL;
        if ((result = read_all(readback)) == 0 &&
            ((f = fopen(argv[2], "wb")) == NULL ||
             fwrite(readback, 1, sizeof readback, f) != sizeof readback))
            why = "cannot write the dump", result = -1;
        if (f != NULL && fclose(f) != 0)
            why = "cannot write the dump", result = -1;
    }
    else if (!strcmp(step, "start"))
    {
        unsigned char c[3] = {0x04, 0x03, 0x00};
        int sent = out(DNLOAD, c, sizeof c);
        result = sent == (int)sizeof c ? out(DNLOAD, NULL, 0) : sent < 0 ? sent : -1;
    }
    else
        why = "unknown step", result = -1;
    const int released = libusb_release_interface(board, 0);
    libusb_close(board);
    libusb_exit(context);
    if (result != 0)
        return fail(step, why, result);
    if (released != 0)
        return fail(step, "failed to release interface", released);
    printf("%s: ok\n", step);
    return 0;
}
