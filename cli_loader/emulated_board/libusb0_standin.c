/* A stand-in libusb-0.1.so.4 for the tests: the bus walk shows one
 * AT90USB1286 in PJRC's HalfKay bootloader, kept in the board file named by
 * TAVIX_EMULATED_BOARD, and its SET_REPORTs go to the HalfKay core. It
 * holds the functions Debian's teensy_loader_cli imports, with the
 * structures of /usr/include/usb.h (libusb-dev 0.1.12), and answers as
 * Debian's libusb 0.1.12 (linux.c, usb.c, error.c) over the kernel's usbfs
 * (drivers/usb/core/devio.c) would. No other device is ever shown and the
 * real library is never loaded, so a real board is never touched. */
#include "halfkay.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <usb.h>

#define API __attribute__((visibility("default")))

/* How the usbfs node was opened. libusb 0.1.12 opens it O_RDWR, then
 * O_RDONLY, and usb_open returns a handle even when both fail (linux.c
 * device_open and usb_os_open, usb.c usb_open). */
enum access
{
    ACCESS_NONE, /* no node: every ioctl fails with EBADF */
    ACCESS_READ, /* read only: usbfs refuses every ioctl with EPERM */
    ACCESS_WRITE
};

struct usb_dev_handle
{
    struct usb_device* device;
    uint32_t session; /* the bootloader's appearance it was opened in */
    enum access access;
    int claimed;
};

API struct usb_bus* usb_busses;

static struct usb_bus bus;
static struct usb_device device;
static uint32_t device_session; /* the appearance the listed device is */
static char error_text[512] = "";
static int error_set;

/* Keeps the message for usb_strerror and returns code, as USB_ERROR_STR. */
static int fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
static int fail(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(error_text, sizeof error_text, format, args);
    va_end(args);
    error_set = 1;
    return code;
}

API char* usb_strerror(void)
{
    return error_set ? error_text : "No error";
}

API void usb_init(void) {}

API int usb_find_busses(void)
{
    if (usb_busses == &bus)
        return 0;
    snprintf(bus.dirname, sizeof bus.dirname, "001");
    bus.location = 1;
    usb_busses = &bus;
    return 1;
}

/* The device as its descriptor shows it. Only the ids come from a source
 * (teensy_loader_cli.c:290); the rest is what no source here gives:
 * class 0 (per interface), release 0, no strings, one configuration. */
static void describe(struct usb_device* d, uint8_t number)
{
    memset(d, 0, sizeof *d);
    snprintf(d->filename, sizeof d->filename, "%03u", number);
    d->bus = &bus;
    d->descriptor.bLength = USB_DT_DEVICE_SIZE;
    d->descriptor.bDescriptorType = USB_DT_DEVICE;
    d->descriptor.bcdUSB = 0x0200;
    d->descriptor.bMaxPacketSize0 = 64;
    d->descriptor.idVendor = HALFKAY_VENDOR;
    d->descriptor.idProduct = HALFKAY_PRODUCT;
    d->descriptor.bNumConfigurations = 1;
    d->devnum = number;
}

API int usb_find_devices(void)
{
    int changes = 0;
    int shown = 0;
    uint32_t session = 0;
    struct board_file b;
    if (board_open_named(&b) == 0)
    {
        b.s->lookups++;
        shown = halfkay_on_bus(b.s);
        session = b.s->session;
        board_close(&b);
    }
    /* A new appearance is a new device: the old one leaves the list. */
    if (bus.devices != NULL && (!shown || session != device_session))
    {
        bus.devices = NULL;
        changes++;
    }
    if (shown && bus.devices == NULL)
    {
        describe(&device, (uint8_t)(1 + session % 126));
        device_session = session;
        bus.devices = &device;
        changes++;
    }
    return changes;
}

API struct usb_bus* usb_get_busses(void)
{
    return usb_busses;
}

API usb_dev_handle* usb_open(struct usb_device* dev)
{
    usb_dev_handle* h = calloc(1, sizeof *h);
    if (h == NULL)
        return NULL;
    h->device = dev;
    h->session = device_session;
    h->access = ACCESS_NONE;
    struct board_file b;
    if (board_open_named(&b) == 0)
    {
        /* Without the udev rule's access the node is root's, 0664 (systemd
         * rules.d/50-udev-default.rules: usb_device MODE="0664"): only
         * O_RDONLY opens it. */
        if (dev == &device && halfkay_answers(b.s, h->session))
            h->access = b.s->no_access ? ACCESS_READ : ACCESS_WRITE;
        if (h->access == ACCESS_WRITE)
            b.s->opens++;
        board_close(&b);
    }
    if (h->access == ACCESS_NONE)
        fail(-ENOENT, "failed to open /dev/bus/usb/001/%s: %s", dev->filename, strerror(ENOENT));
    board_trace("usb_open -> access %d", (int)h->access);
    return h;
}

API int usb_close(usb_dev_handle* dev)
{
    free(dev);
    return 0;
}

/* What usbfs answers before an ioctl is carried out: 0, or -errno. With
 * the board file left open in b when it returns 0. */
static int usbfs(usb_dev_handle* h, struct board_file* b)
{
    if (h->access == ACCESS_NONE)
        return -EBADF;
    /* devio.c usbdev_do_ioctl: no ioctl without write access. */
    if (h->access == ACCESS_READ)
        return -EPERM;
    if (board_open_named(b) != 0)
        return -ENODEV;
    if (!halfkay_answers(b->s, h->session))
    {
        board_close(b);
        return -ENODEV; /* devio.c: the device was disconnected */
    }
    return 0;
}

API int usb_get_driver_np(usb_dev_handle* dev, int interface, char* name, unsigned int namelen)
{
    struct board_file b;
    int result = usbfs(dev, &b);
    if (result == 0)
    {
        /* usbhid binds every HID-class interface (hid-core.c hid_usb_ids);
         * with none bound, or no such interface, usbfs says ENODATA. */
        result = interface != 0 || b.s->hid_unbound ? -ENODATA : 0;
        board_close(&b);
    }
    if (result != 0)
        return fail(result, "could not get bound driver: %s", strerror(-result));
    snprintf(name, namelen, "%s", "usbhid");
    return 0;
}

API int usb_detach_kernel_driver_np(usb_dev_handle* dev, int interface)
{
    struct board_file b;
    int result = usbfs(dev, &b);
    if (result == 0)
    {
        /* devio.c proc_ioctl, USBDEVFS_DISCONNECT: EINVAL for no such
         * interface, ENODATA when no driver is bound. */
        result = interface != 0 ? -EINVAL : b.s->hid_unbound ? -ENODATA : 0;
        if (result == 0)
            b.s->hid_unbound = 1;
        board_close(&b);
    }
    if (result != 0)
        return fail(result, "could not detach kernel driver from interface %d: %s", interface,
                    strerror(-result));
    return 0;
}

/* Claims interface 0 with the board file open: ENOENT for no such
 * interface, EBUSY while usbhid holds it (devio.c claimintf). */
static int claim(usb_dev_handle* dev, const struct board_state* s, int interface)
{
    if (interface != 0)
        return -ENOENT;
    if (!dev->claimed && !s->hid_unbound)
        return -EBUSY;
    dev->claimed = 1;
    return 0;
}

API int usb_claim_interface(usb_dev_handle* dev, int interface)
{
    struct board_file b;
    int result = usbfs(dev, &b);
    if (result == 0)
    {
        result = claim(dev, b.s, interface);
        board_close(&b);
    }
    if (result != 0)
        return fail(result, "could not claim interface %d: %s", interface, strerror(-result));
    return 0;
}

API int usb_release_interface(usb_dev_handle* dev, int interface)
{
    struct board_file b;
    int result = usbfs(dev, &b);
    if (result == 0)
    {
        result = interface != 0 || !dev->claimed ? -EINVAL : 0;
        dev->claimed = 0;
        board_close(&b);
    }
    if (result != 0)
        return fail(result, "could not release intf %d: %s", interface, strerror(-result));
    return 0;
}

/* Waits out a request the board does not complete in time; a limit of 0
 * is none (drivers/usb/core/message.c usb_start_wait_urb). */
static int wait_for_board(enum halfkay_outcome outcome, int64_t busy_ms, int timeout)
{
    if (outcome == HALFKAY_SILENT && timeout <= 0)
        for (;;)
            board_sleep_ms(60000);
    if (outcome == HALFKAY_SILENT || (timeout > 0 && busy_ms > timeout))
    {
        board_sleep_ms(timeout);
        return -ETIMEDOUT;
    }
    if (busy_ms > 0)
        board_sleep_ms(busy_ms);
    static const int errors[] = {0, -EPIPE, -ENODEV, -ETIMEDOUT};
    return errors[outcome];
}

API int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                        char* bytes, int size, int timeout)
{
    struct board_file b;
    int result = usbfs(dev, &b);
    enum halfkay_outcome outcome = HALFKAY_DONE;
    int64_t busy_ms = 0;
    if (result == 0)
    {
        /* A class request to interface 0 claims it if not yet claimed
         * (devio.c check_ctrlrecip, checkintf). */
        if ((requesttype & 0x1F) == USB_RECIP_INTERFACE)
            result = index == 0 ? claim(dev, b.s, 0) : -ENOENT;
        /* SET_REPORT (0x21, 9) is HalfKay's one request (teensy_loader_cli.c
         * 301); anything else is stalled, as a device stalls a request it
         * does not know. Standard requests are not emulated. */
        if (result == 0 && requesttype == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && request == 9 &&
            size >= 0)
            outcome = halfkay_set_report(b.s, dev->session, (unsigned)value >> 8 & 0xFF,
                                         (unsigned)value & 0xFF, (const uint8_t*)bytes,
                                         (size_t)size, &busy_ms);
        else if (result == 0)
            outcome = HALFKAY_STALL;
        board_close(&b);
    }
    if (result == 0)
        result = wait_for_board(outcome, busy_ms, timeout);
    board_trace("usb_control_msg %02x %u %04x size %d timeout %d -> %d", requesttype, request,
                value, size, timeout, result);
    if (result < 0)
        return fail(result, "error sending control message: %s", strerror(-result));
    return size;
}
