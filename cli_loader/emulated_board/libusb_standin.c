/* A stand-in libusb-1.0.so.0 (Linux) or libusb-1.0.dll (Windows) for the
 * tests: it shows one AT90USB1286 in Atmel's USB DFU bootloader, kept in the
 * board file named by TAVIX_EMULATED_BOARD, and answers dfu-programmer's
 * requests as that bootloader does, through libusb 1.0.26 as Debian builds
 * it (its Linux usbfs backend, or its Windows WinUSB backend). With the
 * variable unset, or a HalfKay board, no device is shown. It never loads the
 * real libusb, so a real board on the machine is never touched.
 * TAVIX_EMULATED_BOARD_TRACE names a file where each request is logged. */
#include "board.h"

#include <libusb.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define API __declspec(dllexport)
/* Without a WinUSB, libusbK or libusb0 driver bound, libusb lists the
 * device but cannot open it: LIBUSB_ERROR_NOT_SUPPORTED (libusb
 * os/windows_winusb.c:1931-1938, CHECK_SUPPORTED_API in windows_winusb.h:
 * 102-108, and the unsupported API's empty table at 2158-2175). */
#define ACCESS_REFUSED LIBUSB_ERROR_NOT_SUPPORTED
/* Releasing an interface frees WinUSB's handle and succeeds, the device
 * gone or not (windows_winusb.c:2677-2692). */
#define RELEASE_ASKS_DEVICE 0
#else
#define API __attribute__((visibility("default")))
/* usbfs refuses a node the user may not write: LIBUSB_ERROR_ACCESS. */
#define ACCESS_REFUSED LIBUSB_ERROR_ACCESS
/* USBDEVFS_RELEASEINTERFACE fails once the device has left the bus. */
#define RELEASE_ASKS_DEVICE 1
#endif

/* libusb refuses a control transfer of more than 4096 data bytes before
 * sending anything, on both systems (os/linux_usbfs.h:74 and
 * linux_usbfs.c:2230; os/windows_winusb.h:31 and windows_winusb.c:2784). */
#define CONTROL_DATA_LIMIT 4096

enum dfu_request
{
    DFU_DETACH,
    DFU_DNLOAD,
    DFU_UPLOAD,
    DFU_GETSTATUS,
    DFU_CLRSTATUS,
    DFU_GETSTATE,
    DFU_ABORT
};

enum dfu_state
{
    STATE_IDLE = 2,
    STATE_DNLOAD_IDLE = 5,
    STATE_UPLOAD_IDLE = 9,
    STATE_ERROR = 10
};

enum dfu_status
{
    STATUS_OK = 0x00,
    STATUS_ERR_TARGET = 0x01,
    STATUS_ERR_FILE = 0x02,
    STATUS_ERR_WRITE = 0x03,
    STATUS_ERR_CHECK_ERASED = 0x05,
    STATUS_ERR_ADDRESS = 0x08,
    STATUS_ERR_STALLEDPKT = 0x0F
};

/* What the bootloader holds after a command: data for UPLOAD, or a start
 * that the next zero-length DNLOAD carries out. */
enum pending
{
    PENDING_NONE,
    PENDING_MEMORY,
    PENDING_BYTE,
    PENDING_START
};

/* Outcomes of a command besides a DFU status. */
enum
{
    STALL = -1,
    VANISHED = -2,
    SILENCED = -3
};

struct libusb_context
{
    int unused;
};

struct libusb_device
{
    int refs;
    uint16_t product_id;
};

struct libusb_device_handle
{
    libusb_device* device;
    uint32_t session; /* the bootloader's appearance it was opened in */
    int started;      /* this handle started the application */
};

/* A HalfKay board is not Atmel's DFU bootloader: this stand-in hides it. */
static int dfu_shown(const struct board_state* s)
{
    return s->kind == KIND_DFU && s->mode == MODE_BOOTLOADER;
}

static int board_answers(const struct board_state* s, const libusb_device_handle* h)
{
    return dfu_shown(s) && s->session == h->session;
}

API int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    if (ctx != NULL)
    {
        *ctx = calloc(1, sizeof **ctx);
        if (*ctx == NULL)
            return LIBUSB_ERROR_NO_MEM;
    }
    return 0;
}

API void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
    free(ctx);
}

API void LIBUSB_CALL libusb_set_debug(libusb_context* ctx, int level)
{
    (void)ctx;
    (void)level;
}

API ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
    (void)ctx;
    *list = calloc(2, sizeof **list);
    if (*list == NULL)
        return LIBUSB_ERROR_NO_MEM;
    struct board_file b;
    if (board_open_named(&b) != 0)
        return 0;
    ssize_t count = 0;
    b.s->lookups++;
    if (dfu_shown(b.s))
    {
        libusb_device* d = calloc(1, sizeof *d);
        if (d != NULL)
        {
            d->refs = 1;
            d->product_id = board_chips[b.s->chip % CHIP_COUNT].product_id;
            (*list)[count++] = d;
        }
    }
    board_close(&b);
    return count;
}

static void unref_device(libusb_device* d)
{
    if (d != NULL && --d->refs == 0)
        free(d);
}

API void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices)
{
    if (list == NULL)
        return;
    for (libusb_device** d = list; unref_devices && *d != NULL; d++)
        unref_device(*d);
    free(list);
}

API int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                                 struct libusb_device_descriptor* desc)
{
    memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0110;
    desc->bMaxPacketSize0 = 32;
    desc->idVendor = 0x03EB;
    desc->idProduct = dev->product_id;
    desc->bcdDevice = 0x0000;
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

/* One configuration with one interface: DFU (class 0xFE, subclass 1). */
struct config_block
{
    struct libusb_config_descriptor config;
    struct libusb_interface interface;
    struct libusb_interface_descriptor setting;
};

API int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t index,
                                                 struct libusb_config_descriptor** config)
{
    (void)dev;
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    struct config_block* c = calloc(1, sizeof *c);
    if (c == NULL)
        return LIBUSB_ERROR_NO_MEM;
    c->setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
    c->setting.bDescriptorType = LIBUSB_DT_INTERFACE;
    c->setting.bInterfaceClass = LIBUSB_CLASS_APPLICATION;
    c->setting.bInterfaceSubClass = 0x01;
    c->interface.altsetting = &c->setting;
    c->interface.num_altsetting = 1;
    c->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    c->config.bDescriptorType = LIBUSB_DT_CONFIG;
    c->config.wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE;
    c->config.bNumInterfaces = 1;
    c->config.bConfigurationValue = 1;
    c->config.bmAttributes = 0x80;
    c->config.MaxPower = 50;
    c->config.interface = &c->interface;
    *config = &c->config;
    return 0;
}

API void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config)
{
    free(config); /* the first member of its block */
}

API uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev)
{
    (void)dev;
    return 1;
}

API uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev)
{
    (void)dev;
    return 7;
}

API int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle)
{
    struct board_file b;
    if (board_open_named(&b) != 0)
        return LIBUSB_ERROR_NO_DEVICE;
    int result = 0;
    if (!dfu_shown(b.s))
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (b.s->no_access)
        result = ACCESS_REFUSED;
    else if ((*handle = calloc(1, sizeof **handle)) == NULL)
        result = LIBUSB_ERROR_NO_MEM;
    else
    {
        (*handle)->device = dev;
        (*handle)->session = b.s->session;
        dev->refs++;
        b.s->opens++;
    }
    board_close(&b);
    board_trace("open %d", result);
    return result;
}

API void LIBUSB_CALL libusb_close(libusb_device_handle* handle)
{
    if (handle == NULL)
        return;
    unref_device(handle->device);
    free(handle);
}

/* 0 while the handle's board is on the bus, else LIBUSB_ERROR_NO_DEVICE. */
static int still_there(libusb_device_handle* handle)
{
    struct board_file b;
    if (board_open_named(&b) != 0)
        return LIBUSB_ERROR_NO_DEVICE;
    int result = board_answers(b.s, handle) ? 0 : LIBUSB_ERROR_NO_DEVICE;
    board_close(&b);
    return result;
}

API int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* handle, int configuration)
{
    if (configuration != 1 && configuration != -1)
        return LIBUSB_ERROR_NOT_FOUND;
    return still_there(handle);
}

API int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interface_number)
{
    if (interface_number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return still_there(handle);
}

API int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int interface_number)
{
    if (interface_number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (!RELEASE_ASKS_DEVICE)
        return 0;
    /* After a start the board leaves the bus a moment later: the release
     * normally comes first, unless told otherwise. */
    if (handle->started)
    {
        struct board_file b = {0};
        int early = board_open_named(&b) != 0 || b.s->early_detach;
        if (b.s != NULL)
            board_close(&b);
        board_trace("release after start %s", early ? "too late" : "in time");
        return early ? LIBUSB_ERROR_NO_DEVICE : 0;
    }
    return still_there(handle);
}

API int LIBUSB_CALL libusb_reset_device(libusb_device_handle* handle)
{
    return still_there(handle);
}

/* Reads the byte at address with its 64 KiB page (for the blank check). */
static uint32_t address_of(const struct board_state* s, const uint8_t* hi_lo)
{
    return (uint32_t)s->page * 0x10000u + ((uint32_t)hi_lo[0] << 8 | hi_lo[1]);
}

static void pace(const struct board_state* s, uint32_t pages)
{
    if (s->real_pace)
        board_sleep_ms((int64_t)pages * BOARD_PAGE_MS);
}

/* Writes a block as flash programming does: bits go from 1 to 0 only. */
static int write_block(struct board_state* s, const uint8_t* c, uint16_t length)
{
    if (length < 6 || c[1] != 0x00)
        return STATUS_ERR_TARGET; /* EEPROM: not emulated */
    uint32_t first = address_of(s, c + 2), last = address_of(s, c + 4);
    if (last < first)
        return STATUS_ERR_ADDRESS;
    uint32_t count = last - first + 1;
    /* 32 bytes of header, padding, the data, a 16-byte suffix. */
    if (length < 32u + count + 16u)
        return STATUS_ERR_FILE;
    const uint8_t* data = c + length - 16 - count;
    if (last >= BOARD_BOOTLOADER_START)
        return STATUS_ERR_WRITE;
    if (s->refuse_write == 1)
        return STATUS_ERR_WRITE;
    if (s->refuse_write == 2)
        return STALL;

    int64_t limit = -1;
    int outcome = STATUS_OK;
    if (s->vanish_after >= 0)
        limit = s->vanish_after, outcome = VANISHED;
    else if (s->silent_after >= 0)
        limit = s->silent_after, outcome = SILENCED;
    uint32_t allowed = count;
    if (limit >= 0 && (int64_t)s->bytes_written + count > limit)
        allowed = limit > (int64_t)s->bytes_written ? (uint32_t)(limit - s->bytes_written) : 0;
    else
        outcome = STATUS_OK;
    for (uint32_t i = 0; i < allowed; i++)
    {
        uint8_t value = data[i];
        if ((int64_t)(first + i) == s->stuck_bit)
        {
            uint8_t zeros = (uint8_t)~value;
            value |= (uint8_t)(zeros & (0u - zeros)); /* its lowest 0 stays 1 */
        }
        s->flash[first + i] &= value;
    }
    s->bytes_written += allowed;
    if (allowed > 0)
        pace(s, (first + allowed - 1) / BOARD_FLASH_PAGE - first / BOARD_FLASH_PAGE + 1);
    return outcome;
}

static int erase(struct board_state* s, const uint8_t* c, uint16_t length)
{
    if (length < 3 || c[2] != 0xFF)
        return STATUS_ERR_TARGET; /* block erases are the 8051's */
    if (s->erase_at_ms == 0)
        s->erase_at_ms = board_now_ms();
    uint8_t kept = 0xFF;
    if (s->erase_leaves >= 0 && s->erase_leaves < BOARD_BOOTLOADER_START)
        kept = s->flash[s->erase_leaves];
    memset(s->flash, 0xFF, BOARD_BOOTLOADER_START);
    if (s->erase_leaves >= 0 && s->erase_leaves < BOARD_BOOTLOADER_START)
        s->flash[s->erase_leaves] = kept;
    s->erases++;
    pace(s, BOARD_BOOTLOADER_START / BOARD_FLASH_PAGE);
    return STATUS_OK;
}

static int read_or_check(struct board_state* s, const uint8_t* c, uint16_t length)
{
    if (length < 6)
        return STATUS_ERR_FILE;
    uint32_t first = address_of(s, c + 2), last = address_of(s, c + 4);
    if (last < first || last >= BOARD_FLASH_SIZE)
        return STATUS_ERR_ADDRESS;
    if (c[1] == 0x00)
    {
        s->pending = PENDING_MEMORY;
        s->upload_at = first;
        s->upload_end = last + 1;
        return STATUS_OK;
    }
    if (c[1] == 0x01)
    {
        for (uint32_t a = first; a <= last; a++)
            if (s->flash[a] != 0xFF)
                return STATUS_ERR_CHECK_ERASED;
        return STATUS_OK;
    }
    return STATUS_ERR_TARGET; /* EEPROM: not emulated */
}

static int read_config(struct board_state* s, const uint8_t* c, uint16_t length)
{
    if (length < 3)
        return STATUS_ERR_FILE;
    const uint8_t* signature = board_chips[s->chip % CHIP_COUNT].signature;
    static const uint8_t ids[3] = {0x00, 0xDC, 0xFB}; /* version, boot ID 1 and 2 */
    /* 05 01 30/31/60/61: manufacturer 0x58, then the chip's signature as
     * family, product name and product revision. LUFA's Atmel-compatible
     * bootloader (Bootloaders/DFU/BootloaderDFU.c, ProcessReadCommand:
     * SignatureInfo[4] = {0x58, AVR_SIGNATURE_1, _2, _3}); fwupd's
     * plugins/dfu/dfu.quirk gives the same four bytes as the chip's id
     * (AT90USB1287 0x581e9782). */
    const uint8_t info[4] = {0x58, signature[0], signature[1], signature[2]};
    int value = -1;
    if (c[1] == 0x00 && c[2] <= 2)
        value = ids[c[2]];
    else if (c[1] == 0x01 && (c[2] == 0x30 || c[2] == 0x31))
        value = info[c[2] - 0x30];
    else if (c[1] == 0x01 && (c[2] == 0x60 || c[2] == 0x61))
        value = info[2 + c[2] - 0x60];
    if (value < 0)
        return STALL;
    s->pending = PENDING_BYTE;
    s->upload_byte = (uint8_t)value;
    return STATUS_OK;
}

/* Carries out one of Atmel's commands, sent in a DNLOAD. */
static int command(struct board_state* s, const uint8_t* c, uint16_t length)
{
    s->pending = PENDING_NONE;
    switch (c[0])
    {
    case 0x01:
        return write_block(s, c, length);
    case 0x03:
        return read_or_check(s, c, length);
    case 0x04:
        if (length >= 2 && c[1] == 0x00)
            return erase(s, c, length);
        if (length >= 3 && c[1] == 0x03 && (c[2] == 0x00 || (c[2] == 0x01 && length >= 5)))
        {
            s->pending = PENDING_START; /* a reset or a jump: both run the application */
            return STATUS_OK;
        }
        return STALL;
    case 0x05:
        return read_config(s, c, length);
    case 0x06:
        if (length < 4 || c[1] != 0x03 || c[2] != 0x00)
            return STALL;
        if (c[3] > (BOARD_FLASH_SIZE - 1) / 0x10000)
            return STATUS_ERR_ADDRESS;
        s->page = c[3];
        return STATUS_OK;
    default:
        return STALL;
    }
}

static int stall(struct board_state* s)
{
    s->dfu_state = STATE_ERROR;
    s->dfu_status = STATUS_ERR_STALLEDPKT;
    return LIBUSB_ERROR_PIPE;
}

static int dfu_request(struct board_state* s, libusb_device_handle* h, uint8_t request,
                       unsigned char* data, uint16_t length)
{
    switch (request)
    {
    case DFU_DNLOAD:
        if (s->dfu_state == STATE_ERROR)
            return stall(s);
        if (length == 0)
        {
            if (s->pending == PENDING_START)
            {
                s->mode = MODE_STARTED;
                s->starts++;
                h->started = 1;
            }
            s->pending = PENDING_NONE;
            s->dfu_state = STATE_IDLE;
            return 0;
        }
        int outcome = command(s, data, length);
        if (outcome == STALL)
            return stall(s);
        if (outcome == VANISHED)
        {
            s->mode = MODE_OFF;
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (outcome == SILENCED)
            return LIBUSB_ERROR_TIMEOUT;
        s->dfu_status = (uint8_t)outcome;
        s->dfu_state = outcome == STATUS_OK ? STATE_DNLOAD_IDLE : STATE_ERROR;
        return length;
    case DFU_UPLOAD:
        if (s->dfu_state == STATE_ERROR || length == 0)
            return stall(s);
        if (s->pending == PENDING_BYTE)
        {
            data[0] = s->upload_byte;
            s->pending = PENDING_NONE;
            s->dfu_state = STATE_IDLE;
            return 1;
        }
        if (s->pending != PENDING_MEMORY)
            return stall(s);
        uint32_t count = s->upload_end - s->upload_at;
        if (count > length)
            count = length;
        memcpy(data, s->flash + s->upload_at, count);
        s->upload_at += count;
        if (s->upload_at == s->upload_end)
            s->pending = PENDING_NONE;
        s->dfu_state = s->pending == PENDING_NONE ? STATE_IDLE : STATE_UPLOAD_IDLE;
        return (int)count;
    case DFU_GETSTATUS:
        if (length < 6)
            return stall(s);
        data[0] = s->dfu_status;
        data[1] = data[2] = data[3] = 0; /* bwPollTimeout */
        data[4] = s->dfu_state;
        data[5] = 0;
        return 6;
    case DFU_CLRSTATUS:
        if (s->dfu_state == STATE_ERROR)
        {
            s->dfu_state = STATE_IDLE;
            s->dfu_status = STATUS_OK;
        }
        return 0;
    case DFU_GETSTATE:
        if (length < 1)
            return stall(s);
        data[0] = s->dfu_state;
        return 1;
    case DFU_ABORT:
        s->dfu_state = STATE_IDLE;
        s->dfu_status = STATUS_OK;
        s->pending = PENDING_NONE;
        return 0;
    default:
        return stall(s); /* DETACH is for a run-time DFU interface */
    }
}

/* Waits out a transfer the board does not answer. */
static int no_answer(unsigned int timeout)
{
    if (timeout == 0) /* libusb: no time limit */
        for (;;)
            board_sleep_ms(60000);
    board_sleep_ms(timeout);
    return LIBUSB_ERROR_TIMEOUT;
}

API int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type,
                                            uint8_t request, uint16_t value, uint16_t index,
                                            unsigned char* data, uint16_t length,
                                            unsigned int timeout)
{
    (void)value;
    if (length > CONTROL_DATA_LIMIT)
        return LIBUSB_ERROR_INVALID_PARAM;
    struct board_file b;
    if (board_open_named(&b) != 0)
        return LIBUSB_ERROR_NO_DEVICE;
    int result;
    if (!board_answers(b.s, handle))
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (b.s->silent_after >= 0 && (int64_t)b.s->bytes_written >= b.s->silent_after)
        result = LIBUSB_ERROR_TIMEOUT;
    else if ((request_type & 0x60) != LIBUSB_REQUEST_TYPE_CLASS || index != 0 ||
             ((request_type & LIBUSB_ENDPOINT_IN) != 0) !=
                 (request == DFU_UPLOAD || request == DFU_GETSTATUS || request == DFU_GETSTATE))
        result = stall(b.s); /* standard requests are not emulated */
    else
        result = dfu_request(b.s, handle, request, data, length);
    board_trace("request %u length %u command %02x %02x %02x -> %d, state %u status %u", request,
                length, length > 0 && data ? data[0] : 0, length > 1 && data ? data[1] : 0,
                length > 2 && data ? data[2] : 0, result, b.s->dfu_state, b.s->dfu_status);
    board_close(&b);
    if (result == LIBUSB_ERROR_TIMEOUT)
        return no_answer(timeout);
    return result;
}
