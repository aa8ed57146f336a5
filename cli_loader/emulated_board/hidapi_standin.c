/* A stand-in libhidapi-hidraw.so.0 for the tests: it shows one AT90USB1286
 * in PJRC's HalfKay bootloader, kept in the board file named by
 * TAVIX_EMULATED_BOARD, as Debian's hidapi 0.13.1 hidraw backend would show
 * it (hidapi linux/hid.c), and passes each report to the HalfKay core. It
 * shows no other device and never loads the real hidapi, so a real board
 * on the machine is never touched. Every function Debian's library exports
 * is here, with the prototypes of its /usr/include/hidapi/hidapi.h. */
#include "halfkay.h"

#include <errno.h>
#include <hidapi/hidapi.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define API __attribute__((visibility("default")))

/* The device's hidraw node. The kernel names them hidraw%d; this one, no
 * real node's name, is the emulated board's alone. */
static const char device_path[] = "/dev/hidraw-emulated-halfkay";

struct hid_device_
{
    uint32_t session; /* the bootloader's appearance it was opened in */
    int blocking;
    wchar_t* last_error;
    struct hid_device_info* info;
};

static wchar_t* global_error;

/* A copy of the message as a wide string, as hidapi's utf8_to_wchar_t. */
static wchar_t* wide(const char* text)
{
    if (text == NULL)
        return NULL;
    size_t length = mbstowcs(NULL, text, 0);
    if (length == (size_t)-1)
        return wcsdup(L"");
    wchar_t* copy = calloc(length + 1, sizeof *copy);
    if (copy != NULL)
        mbstowcs(copy, text, length + 1);
    return copy;
}

static void clear_error(wchar_t** slot)
{
    free(*slot);
    *slot = NULL;
}

static void set_error(wchar_t** slot, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
static void set_error(wchar_t** slot, const char* format, ...)
{
    clear_error(slot);
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *slot = wide(text);
}

/* The record hid_enumerate gives for the board. Where no source gives
 * HalfKay's descriptors, the fields are what hidapi gives for a device
 * without them: no manufacturer or product string (hid.c reads them from
 * sysfs, absent without string descriptors), an empty serial number (the
 * kernel's HID_UNIQ is empty without one), release 0, and usage page and
 * usage 0 (hid.c's value when it finds none in the report descriptor). */
static struct hid_device_info* board_info(void)
{
    struct hid_device_info* d = calloc(1, sizeof *d);
    if (d == NULL)
        return NULL;
    d->path = strdup(device_path);
    d->vendor_id = HALFKAY_VENDOR;
    d->product_id = HALFKAY_PRODUCT;
    d->serial_number = wcsdup(L"");
    /* Interface 0: teensy_loader_cli.c:271 claims it and line 301 sends
     * its reports there. */
    d->interface_number = 0;
    d->bus_type = HID_API_BUS_USB;
    return d;
}

/* Whether hidraw shows the board: HalfKay on the bus with the kernel's HID
 * driver bound (libusb-0.1's usb_detach_kernel_driver_np unbinds it, and
 * its hidraw node goes with it). */
static int board_listed(const struct board_state* s)
{
    return halfkay_on_bus(s) && !s->hid_unbound;
}

API int hid_init(void)
{
    clear_error(&global_error);
    return 0;
}

API int hid_exit(void)
{
    clear_error(&global_error);
    return 0;
}

API const struct hid_api_version* hid_version(void)
{
    static const struct hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                                   HID_API_VERSION_PATCH};
    return &version;
}

API const char* hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

API struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    hid_init();
    struct hid_device_info* list = NULL;
    struct board_file b;
    if (board_open_named(&b) == 0)
    {
        b.s->lookups++;
        if (board_listed(b.s) && (vendor_id == 0 || vendor_id == HALFKAY_VENDOR) &&
            (product_id == 0 || product_id == HALFKAY_PRODUCT))
            list = board_info();
        board_close(&b);
    }
    if (list == NULL && vendor_id == 0 && product_id == 0)
        set_error(&global_error, "No HID devices found in the system.");
    else if (list == NULL)
        set_error(&global_error, "No HID devices with requested VID/PID found in the system.");
    return list;
}

API void hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs != NULL)
    {
        struct hid_device_info* next = devs->next;
        free(devs->path);
        free(devs->serial_number);
        free(devs->manufacturer_string);
        free(devs->product_string);
        free(devs);
        devs = next;
    }
}

API hid_device* hid_open_path(const char* path)
{
    hid_init();
    int error = ENOENT; /* no such node */
    hid_device* dev = NULL;
    struct board_file b;
    if (path != NULL && strcmp(path, device_path) == 0 && board_open_named(&b) == 0)
    {
        /* hidapi opens the node O_RDWR: without the udev rule's access it
         * fails with EACCES (hid.c hid_open_path). */
        if (!board_listed(b.s))
            error = ENOENT;
        else if (b.s->no_access)
            error = EACCES;
        else if ((dev = calloc(1, sizeof *dev)) == NULL)
            error = ENOMEM;
        else
        {
            dev->session = b.s->session;
            dev->blocking = 1;
            b.s->opens++;
        }
        board_close(&b);
    }
    if (dev == NULL && error == ENOMEM)
        set_error(&global_error, "Couldn't allocate memory");
    else if (dev == NULL)
        set_error(&global_error, "Failed to open a device with path '%s': %s",
                  path != NULL ? path : "(null)", strerror(error));
    board_trace("hid_open_path %s -> %s", path != NULL ? path : "(null)",
                dev != NULL ? "open" : strerror(error));
    return dev;
}

API hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                         const wchar_t* serial_number)
{
    /* As hidapi: the first listed device of these ids, then its path. */
    struct hid_device_info* list = hid_enumerate(vendor_id, product_id);
    if (list == NULL)
        return NULL;
    const char* path = NULL;
    for (struct hid_device_info* d = list; d != NULL && path == NULL; d = d->next)
        if (d->vendor_id == vendor_id && d->product_id == product_id &&
            (serial_number == NULL || wcscmp(serial_number, d->serial_number) == 0))
            path = d->path;
    hid_device* dev = NULL;
    if (path != NULL)
        dev = hid_open_path(path);
    else
        set_error(&global_error, "Device with requested VID/PID/(SerialNumber) not found");
    hid_free_enumeration(list);
    return dev;
}

/* Waits as the kernel does for a report the board does not complete:
 * up to its fixed SET_REPORT limit. Returns 0, or -1 with errno. */
static int wait_for_board(enum halfkay_outcome outcome, int64_t busy_ms)
{
    if (outcome == HALFKAY_SILENT)
        busy_ms = HALFKAY_HIDRAW_TIMEOUT_MS;
    if (busy_ms > HALFKAY_HIDRAW_TIMEOUT_MS)
        busy_ms = HALFKAY_HIDRAW_TIMEOUT_MS, outcome = HALFKAY_SILENT;
    if (busy_ms > 0)
        board_sleep_ms(busy_ms);
    /* usb_control_msg's errors, as hidraw's write passes them on: a stall
     * is EPIPE, a time limit ETIMEDOUT, a device gone ENODEV. */
    static const int errors[] = {0, EPIPE, ENODEV, ETIMEDOUT};
    errno = errors[outcome];
    return outcome == HALFKAY_DONE ? 0 : -1;
}

/* One SET_REPORT as hidraw sends it: the first byte is the report id, and
 * an id of 0 is not sent (usbhid_set_raw_report). hidraw refuses fewer
 * than 2 bytes or more than HID_MAX_BUFFER_SIZE (drivers/hid/hidraw.c,
 * hidraw_send_report). */
static int set_report(hid_device* dev, unsigned type, const unsigned char* data, size_t length)
{
    if (length < 2 || length > 16384)
    {
        errno = EINVAL;
        return -1;
    }
    struct board_file b;
    if (board_open_named(&b) != 0)
    {
        errno = ENODEV;
        return -1;
    }
    const unsigned id = data[0];
    int64_t busy_ms = 0;
    enum halfkay_outcome outcome;
    if (b.s->hid_unbound)
        outcome = HALFKAY_GONE;
    else
        outcome = halfkay_set_report(b.s, dev->session, type, id, id == 0 ? data + 1 : data,
                                     id == 0 ? length - 1 : length, &busy_ms);
    board_close(&b);
    return wait_for_board(outcome, busy_ms);
}

API int hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (data == NULL || length == 0)
    {
        set_error(&dev->last_error, "%s", strerror(EINVAL));
        return -1;
    }
    if (set_report(dev, HALFKAY_OUTPUT, data, length) != 0)
    {
        set_error(&dev->last_error, "%s", strerror(errno));
        return -1;
    }
    clear_error(&dev->last_error);
    return (int)length;
}

API int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length)
{
    clear_error(&dev->last_error);
    /* HIDIOCSFEATURE: a SET_REPORT of a Feature report (wValue 0x03xx). */
    if (set_report(dev, HALFKAY_FEATURE, data, length) != 0)
    {
        set_error(&dev->last_error, "ioctl (SFEATURE): %s", strerror(errno));
        return -1;
    }
    return (int)length;
}

/* A GET_REPORT (HIDIOCGFEATURE, HIDIOCGINPUT): HalfKay sends none. */
static int get_report(hid_device* dev, const char* what)
{
    struct board_file b;
    enum halfkay_outcome outcome = HALFKAY_GONE;
    if (board_open_named(&b) == 0)
    {
        if (!b.s->hid_unbound)
            outcome = halfkay_get_report(b.s, dev->session);
        board_close(&b);
    }
    wait_for_board(outcome, 0);
    set_error(&dev->last_error, "ioctl (%s): %s", what, strerror(errno));
    return -1;
}

API int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length)
{
    (void)data;
    (void)length;
    return get_report(dev, "GFEATURE");
}

API int hid_get_input_report(hid_device* dev, unsigned char* data, size_t length)
{
    (void)data;
    (void)length;
    return get_report(dev, "GINPUT");
}

/* Whether the handle's board is still there, as poll sees the node. */
static int still_there(const hid_device* dev)
{
    struct board_file b;
    if (board_open_named(&b) != 0)
        return 0;
    int there = !b.s->hid_unbound && halfkay_answers(b.s, dev->session);
    board_close(&b);
    return there;
}

API int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    (void)data;
    (void)length;
    clear_error(&dev->last_error);
    /* No source knows an Input report HalfKay sends: none ever comes. The
     * wait ends at the time limit, or when the device goes (hid.c reports
     * the poll error so). */
    const int64_t end = board_now_ms() + milliseconds;
    for (;;)
    {
        if (!still_there(dev))
        {
            set_error(&dev->last_error,
                      "hid_read_timeout: unexpected poll error (device disconnected)");
            return -1;
        }
        const int64_t left = milliseconds < 0 ? 100 : end - board_now_ms();
        if (left <= 0)
            return 0;
        board_sleep_ms(left < 100 ? left : 100);
    }
}

API int hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    return hid_read_timeout(dev, data, length, dev->blocking ? -1 : 0);
}

API int hid_set_nonblocking(hid_device* dev, int nonblock)
{
    dev->blocking = !nonblock;
    return 0;
}

API void hid_close(hid_device* dev)
{
    if (dev == NULL)
        return;
    free(dev->last_error);
    hid_free_enumeration(dev->info);
    free(dev);
}

API struct hid_device_info* hid_get_device_info(hid_device* dev)
{
    if (dev->info == NULL && (dev->info = board_info()) == NULL)
        set_error(&dev->last_error, "Couldn't create hid_device_info");
    return dev->info;
}

/* hidapi's string getters: the record's string, or an empty one. */
static int copy_string(hid_device* dev, const wchar_t* (*pick)(const struct hid_device_info*),
                       wchar_t* string, size_t maxlen)
{
    if (string == NULL || maxlen == 0)
    {
        set_error(&dev->last_error, "Zero buffer/length");
        return -1;
    }
    const struct hid_device_info* info = hid_get_device_info(dev);
    if (info == NULL)
        return -1;
    const wchar_t* value = pick(info);
    string[0] = L'\0';
    if (value != NULL)
    {
        wcsncpy(string, value, maxlen);
        string[maxlen - 1] = L'\0';
    }
    return 0;
}

static const wchar_t* manufacturer(const struct hid_device_info* d)
{
    return d->manufacturer_string;
}

static const wchar_t* product(const struct hid_device_info* d)
{
    return d->product_string;
}

static const wchar_t* serial(const struct hid_device_info* d)
{
    return d->serial_number;
}

API int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copy_string(dev, manufacturer, string, maxlen);
}

API int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copy_string(dev, product, string, maxlen);
}

API int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copy_string(dev, serial, string, maxlen);
}

API int hid_get_indexed_string(hid_device* dev, int string_index, wchar_t* string, size_t maxlen)
{
    (void)string_index;
    (void)string;
    (void)maxlen;
    set_error(&dev->last_error, "hid_get_indexed_string: not supported by hidraw");
    return -1;
}

API const wchar_t* hid_error(hid_device* dev)
{
    const wchar_t* error = dev != NULL ? dev->last_error : global_error;
    return error != NULL ? error : L"Success";
}
