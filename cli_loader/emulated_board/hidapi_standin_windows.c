/* A stand-in hidapi.dll for the tests under Windows: it shows one
 * AT90USB1286 in PJRC's HalfKay bootloader, kept in the board file named by
 * TAVIX_EMULATED_BOARD (a Windows path), as hidapi 0.13.1's Windows backend
 * (Debian's source package hidapi, windows/hid.c) would show it, and passes
 * each report to the HalfKay core. Where that backend answers otherwise
 * than Linux's hidraw one, this one does as it does: reports padded to the
 * collection's length, a write given up after one second, and the errors
 * as "what: (0xCODE) the system's message". It shows no other device and
 * never loads hid.dll, so a real board on the machine is never touched.
 * Every function that library exports is here, with the prototypes of its
 * hidapi.h. */
#include "halfkay.h"

#include <hidapi/hidapi.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* The HID collection as Windows' HID class driver reads it from the
 * board's report descriptor, which no source here gives. Windows takes an
 * Output report at the collection's OutputReportByteLength, the id byte
 * with it (hid.c:910-915), and teensy_loader_cli 2.2 writes each block on
 * Windows as one WriteFile of a report id 0 and the 258 bytes
 * (teensy_loader_cli.c:429-458, write_usb_device, and 178-183): one Output
 * report without an id, 1 + 258 bytes. No Input or Feature report is
 * known: their requests go to the board, which answers as HalfKay does. */
#define OUTPUT_REPORT_LENGTH (1 + HALFKAY_REPORT_SIZE)
/* hid_write waits this long for WriteFile to complete, and leaves it
 * pending when it has not (windows/hid.c:941-947). */
#define WRITE_WAIT_MS 1000
/* No source gives how long Windows' HID driver waits for a GET_REPORT the
 * device does not answer: as long as Linux's kernel (halfkay.h). */
#define GET_REPORT_LIMIT_MS HALFKAY_HIDRAW_TIMEOUT_MS
#define NEVER INT64_MAX

/* The collection's device interface, as hid_enumerate finds it: "HID",
 * the hardware id, an instance id of the emulated board's own and
 * GUID_DEVINTERFACE_HID (Microsoft's "GUID_DEVINTERFACE_HID" page; hid.c:
 * 660-662). */
static const char device_path[] =
    "\\\\?\\HID#VID_16C0&PID_0478#7&e3a1a7ed&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct hid_device_
{
    uint32_t session; /* the bootloader's appearance it was opened in */
    int blocking;
    int writable;          /* opened for reading and writing, else with no access */
    int read_pending;      /* a ReadFile left pending by a read that timed out */
    int64_t write_done_at; /* when a write left pending completes; 0: none */
    wchar_t* last_error;
    struct hid_device_info* info;
};

static wchar_t* global_error;

static void set_text(wchar_t** slot, const wchar_t* text)
{
    free(*slot);
    *slot = text != NULL ? _wcsdup(text) : NULL;
}

/* "OP: (0xCODE) " and the system's message for code, without the line end
 * FormatMessageW gives it, as hid.c:230-284 writes them. */
static void set_system_error(wchar_t** slot, const wchar_t* op, DWORD code)
{
    wchar_t message[1024];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message,
                                  sizeof message / sizeof *message, NULL);
    message[length < sizeof message / sizeof *message ? length : 0] = L'\0';
    const size_t size = wcslen(op) + 16 + wcslen(message);
    wchar_t* text = calloc(size, sizeof *text);
    if (text != NULL)
    {
        swprintf(text, size, L"%ls: (0x%08lX) %ls", op, (unsigned long)code, message);
        for (size_t n = wcslen(text); n > 0 && wcschr(L"\r\n ", text[n - 1]) != NULL; n--)
            text[n - 1] = L'\0';
    }
    free(*slot);
    *slot = text;
}

/* The record hid_enumerate gives for the board (hid.c:589-645, 466-557).
 * Where no source gives HalfKay's descriptors: no strings (HidD_Get*String
 * fail and hid.c keeps the empty string it started with), release 0 and
 * usage page and usage 0. No source gives HalfKay a second interface
 * (teensy_loader_cli.c:271 claims interface 0 alone): a device of one
 * interface is not composite, its hardware ids carry no "&MI_" (Microsoft's
 * "Standard USB Identifiers"), and hid.c gives interface -1 (hid.c:448-463,
 * 487-495); its parent's compatible ids are USB's. */
static struct hid_device_info* board_info(void)
{
    struct hid_device_info* d = calloc(1, sizeof *d);
    if (d == NULL)
        return NULL;
    d->path = _strdup(device_path);
    d->vendor_id = HALFKAY_VENDOR;
    d->product_id = HALFKAY_PRODUCT;
    d->serial_number = _wcsdup(L"");
    d->manufacturer_string = _wcsdup(L"");
    d->product_string = _wcsdup(L"");
    d->interface_number = -1;
    d->bus_type = HID_API_BUS_USB;
    return d;
}

int HID_API_EXPORT hid_init(void)
{
    set_text(&global_error, NULL);
    return 0;
}

int HID_API_EXPORT hid_exit(void)
{
    set_text(&global_error, NULL);
    return 0;
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void)
{
    static const struct hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                                   HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id)
{
    hid_init();
    struct hid_device_info* list = NULL;
    struct board_file b;
    if (board_open_named(&b) == 0)
    {
        b.s->lookups++;
        if (halfkay_on_bus(b.s) && (vendor_id == 0 || vendor_id == HALFKAY_VENDOR) &&
            (product_id == 0 || product_id == HALFKAY_PRODUCT))
            list = board_info();
        board_close(&b);
    }
    if (list == NULL && vendor_id == 0 && product_id == 0)
        set_text(&global_error, L"No HID devices found in the system.");
    else if (list == NULL)
        set_text(&global_error, L"No HID devices with requested VID/PID found in the system.");
    return list;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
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

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    hid_init();
    /* CreateFileW of a device interface that is not there: the system
     * cannot find the file (libusb os/windows_winusb.c:2445, "The device
     * was disconnected"). */
    DWORD error = ERROR_FILE_NOT_FOUND;
    hid_device* dev = NULL;
    struct board_file b;
    if (path != NULL && _stricmp(path, device_path) == 0 && board_open_named(&b) == 0)
    {
        if (halfkay_on_bus(b.s) && (dev = calloc(1, sizeof *dev)) == NULL)
            error = ERROR_NOT_ENOUGH_MEMORY;
        else if (dev != NULL)
        {
            /* hid.c opens it for reading and writing, and when that is
             * refused, with no access (hid.c:831-847): then the handle
             * cannot read or write, only send and get Feature reports. */
            dev->session = b.s->session;
            dev->blocking = 1;
            dev->writable = !b.s->no_access;
            if (dev->writable)
                b.s->opens++;
        }
        board_close(&b);
    }
    if (dev != NULL && (dev->info = board_info()) == NULL)
    {
        free(dev);
        dev = NULL;
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (dev == NULL)
        set_system_error(&global_error, L"open_device", error);
    board_trace("hid_open_path %s -> %s", path != NULL ? path : "(null)",
                dev == NULL     ? "failed"
                : dev->writable ? "read-write"
                                : "no access");
    return dev;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t* serial_number)
{
    /* As hidapi: the first listed device of these ids, then its path. */
    struct hid_device_info* list = hid_enumerate(vendor_id, product_id);
    if (list == NULL)
        return NULL;
    const char* path = NULL;
    for (struct hid_device_info* d = list; d != NULL && path == NULL; d = d->next)
        if (d->vendor_id == vendor_id && d->product_id == product_id &&
            (serial_number == NULL ||
             (d->serial_number != NULL && wcscmp(serial_number, d->serial_number) == 0)))
            path = d->path;
    hid_device* dev = NULL;
    if (path != NULL)
        dev = hid_open_path(path);
    else
        set_text(&global_error, L"Device with requested VID/PID/(SerialNumber) not found");
    hid_free_enumeration(list);
    return dev;
}

/* The Windows error a request the board ends so completes with: a stalled
 * request is ERROR_GEN_FAILURE and a device gone ERROR_DEVICE_NOT_CONNECTED
 * (libusb os/windows_common.c:811-830 reads them so; hidapi issue
 * libusb/hidapi#359 shows hid_write failing with the first), one not
 * answered in the USB stack's time ERROR_SEM_TIMEOUT (windows_common.c:
 * 815). */
static DWORD error_of(enum halfkay_outcome outcome)
{
    static const DWORD errors[] = {ERROR_SUCCESS, ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED,
                                   ERROR_SEM_TIMEOUT};
    return errors[outcome];
}

/* Whether the handle's board is still there. */
static int still_there(const hid_device* dev)
{
    struct board_file b;
    if (board_open_named(&b) != 0)
        return 0;
    int there = halfkay_answers(b.s, dev->session);
    board_close(&b);
    return there;
}

/* WriteFile of the report, then hid_write's wait for it. Returns the bytes
 * written, or 0 with *op and *error set as hid.c sets them. */
static DWORD write_report(hid_device* dev, const unsigned char* data, size_t length,
                          const wchar_t** op, DWORD* error)
{
    *op = L"WriteFile";
    /* The handle's access comes first, then the device being there; then
     * a longer buffer than the collection's report, ERROR_INVALID_USER_BUFFER
     * (hidapi pull request signal11/hidapi#105), and a report id the
     * collection does not have, ERROR_INVALID_PARAMETER (hidapi issue
     * signal11/hidapi#253, a report numbered 1). None reaches the device. */
    struct board_file b;
    if (!dev->writable)
        *error = ERROR_ACCESS_DENIED;
    else if (board_open_named(&b) != 0)
        *error = ERROR_DEVICE_NOT_CONNECTED;
    else
    {
        *error = !halfkay_answers(b.s, dev->session) ? ERROR_DEVICE_NOT_CONNECTED
                 : length > OUTPUT_REPORT_LENGTH     ? ERROR_INVALID_USER_BUFFER
                 : data[0] != 0                      ? ERROR_INVALID_PARAMETER
                                                     : ERROR_SUCCESS;
        if (*error != ERROR_SUCCESS)
            board_close(&b);
    }
    if (*error != ERROR_SUCCESS)
        return 0;
    /* The request waits behind one that is still pending; one that never
     * completes holds every later one back. */
    const int64_t now = board_now_ms();
    const int64_t start = dev->write_done_at > now ? dev->write_done_at : now;
    int64_t busy_ms = 0;
    enum halfkay_outcome outcome = HALFKAY_SILENT;
    if (start != NEVER)
        outcome = halfkay_set_report(b.s, dev->session, HALFKAY_OUTPUT, 0, data + 1, length - 1,
                                     &busy_ms);
    board_close(&b);
    const int64_t done = outcome == HALFKAY_SILENT ? NEVER : start + busy_ms;
    if (done - now > WRITE_WAIT_MS)
    {
        /* The wait ends with the write still pending: hid.c reports
         * GetLastError's ERROR_IO_PENDING, from WriteFile (issue
         * libusb/hidapi#433 shows "hid_write/WaitForSingleObject:
         * (0x000003E5)"). */
        dev->write_done_at = done;
        board_sleep_ms(WRITE_WAIT_MS);
        *op = L"hid_write/WaitForSingleObject";
        *error = ERROR_IO_PENDING;
        return 0;
    }
    if (done > now)
        board_sleep_ms(done - now);
    dev->write_done_at = 0;
    *op = L"hid_write/GetOverlappedResult";
    *error = error_of(outcome);
    /* The bytes written are the whole report, id and padding with them
     * (hidapi issues signal11/hidapi#352 and #356). */
    return *error == ERROR_SUCCESS ? (DWORD)length : 0;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (data == NULL || length == 0)
    {
        set_text(&dev->last_error, L"Zero buffer/length");
        return -1;
    }
    set_text(&dev->last_error, NULL);
    /* A shorter report is padded with zeros to the collection's length
     * (hid.c:910-926). */
    unsigned char padded[OUTPUT_REPORT_LENGTH];
    if (length < OUTPUT_REPORT_LENGTH)
    {
        memcpy(padded, data, length);
        memset(padded + length, 0, OUTPUT_REPORT_LENGTH - length);
        data = padded;
        length = OUTPUT_REPORT_LENGTH;
    }
    const wchar_t* op;
    DWORD error;
    DWORD written = write_report(dev, data, length, &op, &error);
    board_trace("hid_write length %zu -> %lu, error %lu", length, (unsigned long)written,
                (unsigned long)error);
    if (error != ERROR_SUCCESS)
    {
        set_system_error(&dev->last_error, op, error);
        return -1;
    }
    return (int)written;
}

/* A request of HidD_SetFeature (a SET_REPORT of that type) or of
 * DeviceIoControl (HALFKAY_INPUT: a GET_REPORT), sent to the board and
 * waited for; ERROR_SUCCESS or the error it ends with. */
static DWORD ask_board(hid_device* dev, unsigned type, const unsigned char* data, size_t length)
{
    struct board_file b;
    if (board_open_named(&b) != 0)
        return ERROR_DEVICE_NOT_CONNECTED;
    int64_t busy_ms = 0;
    enum halfkay_outcome outcome =
        type == HALFKAY_INPUT
            ? halfkay_get_report(b.s, dev->session)
            : halfkay_set_report(b.s, dev->session, type, data[0], data[0] == 0 ? data + 1 : data,
                                 data[0] == 0 ? length - 1 : length, &busy_ms);
    board_close(&b);
    if (outcome == HALFKAY_SILENT)
        busy_ms = GET_REPORT_LIMIT_MS;
    if (busy_ms > 0)
        board_sleep_ms(busy_ms);
    return error_of(outcome);
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char* data,
                                                        size_t length)
{
    if (data == NULL || length == 0)
    {
        set_text(&dev->last_error, L"Zero buffer/length");
        return -1;
    }
    set_text(&dev->last_error, NULL);
    /* The collection has no Feature report known, so no length to pad to
     * (hid.c:1077-1091); HidD_SetFeature works on a handle without access
     * too (hid.c:836-840). */
    DWORD error = ask_board(dev, HALFKAY_FEATURE, data, length);
    if (error != ERROR_SUCCESS)
    {
        set_system_error(&dev->last_error, L"HidD_SetFeature", error);
        return -1;
    }
    return (int)length;
}

/* A GET_REPORT by DeviceIoControl (hid.c:1104-1150): HalfKay sends none. */
static int get_report(hid_device* dev, unsigned char* data, size_t length)
{
    if (data == NULL || length == 0)
    {
        set_text(&dev->last_error, L"Zero buffer/length");
        return -1;
    }
    set_text(&dev->last_error, NULL);
    if (!still_there(dev))
    {
        set_system_error(&dev->last_error, L"Get Input/Feature Report DeviceIoControl",
                         ERROR_DEVICE_NOT_CONNECTED);
        return -1;
    }
    DWORD error = ask_board(dev, HALFKAY_INPUT, data, length);
    set_system_error(&dev->last_error, L"Get Input/Feature Report GetOverLappedResult", error);
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char* data,
                                                       size_t length)
{
    return get_report(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char* data,
                                                     size_t length)
{
    return get_report(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data,
                                                 size_t length, int milliseconds)
{
    if (data == NULL || length == 0)
    {
        set_text(&dev->last_error, L"Zero buffer/length");
        return -1;
    }
    set_text(&dev->last_error, NULL);
    /* hid.c starts a ReadFile, unless one is still pending from the last
     * read, and waits for it (hid.c:966-1051). No source knows an Input
     * report HalfKay sends: none ever comes, and the read ends when the
     * time is up, leaving the ReadFile pending, or when the device goes. */
    if (!dev->read_pending)
    {
        DWORD error = !dev->writable      ? ERROR_ACCESS_DENIED
                      : !still_there(dev) ? ERROR_DEVICE_NOT_CONNECTED
                                          : ERROR_SUCCESS;
        if (error != ERROR_SUCCESS)
        {
            set_system_error(&dev->last_error, L"ReadFile", error);
            return -1;
        }
        dev->read_pending = 1;
    }
    const int64_t end = board_now_ms() + milliseconds;
    for (;;)
    {
        if (!still_there(dev))
        {
            dev->read_pending = 0;
            set_system_error(&dev->last_error, L"hid_read_timeout/GetOverlappedResult",
                             ERROR_DEVICE_NOT_CONNECTED);
            return -1;
        }
        const int64_t left = milliseconds < 0 ? 100 : end - board_now_ms();
        if (left <= 0)
            return 0;
        board_sleep_ms(left < 100 ? left : 100);
    }
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    return hid_read_timeout(dev, data, length, dev->blocking ? -1 : 0);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    dev->blocking = !nonblock;
    return 0;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    if (dev == NULL)
        return;
    free(dev->last_error);
    hid_free_enumeration(dev->info);
    free(dev);
}

HID_API_EXPORT struct hid_device_info* HID_API_CALL hid_get_device_info(hid_device* dev)
{
    if (dev->info == NULL)
        set_text(&dev->last_error, L"NULL device info");
    return dev->info;
}

/* hid.c's string getters: the record's string (hid.c:1173-1231). */
static int copy_string(hid_device* dev, const wchar_t* value, wchar_t* string, size_t maxlen)
{
    if (string == NULL || maxlen == 0)
    {
        set_text(&dev->last_error, L"Zero buffer/length");
        return -1;
    }
    if (dev->info == NULL)
    {
        set_text(&dev->last_error, L"NULL device info");
        return -1;
    }
    wcsncpy(string, value, maxlen);
    string[maxlen - 1] = L'\0';
    set_text(&dev->last_error, NULL);
    return 0;
}

int HID_API_EXPORT_CALL HID_API_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                                 size_t maxlen)
{
    return copy_string(dev, dev->info != NULL ? dev->info->manufacturer_string : NULL, string,
                       maxlen);
}

int HID_API_EXPORT_CALL HID_API_CALL hid_get_product_string(hid_device* dev, wchar_t* string,
                                                            size_t maxlen)
{
    return copy_string(dev, dev->info != NULL ? dev->info->product_string : NULL, string, maxlen);
}

int HID_API_EXPORT_CALL HID_API_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                                  size_t maxlen)
{
    return copy_string(dev, dev->info != NULL ? dev->info->serial_number : NULL, string, maxlen);
}

int HID_API_EXPORT_CALL HID_API_CALL hid_get_indexed_string(hid_device* dev, int string_index,
                                                            wchar_t* string, size_t maxlen)
{
    (void)string_index;
    (void)string;
    (void)maxlen;
    /* HidD_GetIndexedString asks the device for a string descriptor; no
     * source gives HalfKay any, and a device stalls a request for one it
     * does not have. */
    set_system_error(&dev->last_error, L"HidD_GetIndexedString",
                     still_there(dev) ? ERROR_GEN_FAILURE : ERROR_DEVICE_NOT_CONNECTED);
    return -1;
}

/* Declared in hidapi's hidapi_winapi.h, which the Windows library exports
 * too. Windows gives every device node a container id; this one is the
 * emulated board's own. */
int HID_API_EXPORT_CALL hid_winapi_get_container_id(hid_device* dev, GUID* container_id);
int HID_API_EXPORT_CALL hid_winapi_get_container_id(hid_device* dev, GUID* container_id)
{
    static const GUID board = {
        0x7a5e0c1d, 0x3b2f, 0x4c6e, {0x9d, 0x11, 0x6a, 0x2b, 0x8e, 0x40, 0x71, 0x86}};
    if (container_id == NULL)
    {
        set_text(&dev->last_error, L"Invalid Container ID");
        return -1;
    }
    set_text(&dev->last_error, NULL);
    *container_id = board;
    return 0;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    const wchar_t* error = dev != NULL ? dev->last_error : global_error;
    return error != NULL ? error : L"Success";
}
