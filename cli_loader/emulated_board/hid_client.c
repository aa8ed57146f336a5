/* The HalfKay test's hidapi program: it carries out its arguments one by
 * one through hidapi, as a loader would, and prints one line for each with
 * what hidapi returned and hid_error's text. Linked with Debian's
 * libhidapi-hidraw, run with the stand-in first in LD_LIBRARY_PATH.
 *   list VID PID     hid_enumerate (hex ids); a line for each device
 *   open             hid_open(16c0, 0478, NULL)
 *   open-path PATH   hid_open_path
 *   image FILE.bin   the bytes later writes send (0xFF elsewhere)
 *   write ADDR [LENGTH [ID]]  hid_write of the block at ADDR: report id
 *                    (0), ADDR >> 8, ADDR >> 16, the image's bytes; 259
 *   all              write every block below 0x1FC00, up to the first
 *                    that fails
 *   feature ADDR     the same report by hid_send_feature_report
 *   reboot           hid_write of 0, FF FF FF and zeros, 259 bytes
 *   read MS          hid_read_timeout
 *   strings          the manufacturer, product and serial number strings
 *   close            hid_close */
#include <hidapi/hidapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#define REPORT 259
#define APPLICATION_END 0x1FC00

static unsigned char image[0x20000];

static long long now_ms(void)
{
#ifdef _WIN32
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return count.QuadPart / frequency.QuadPart * 1000 +
           count.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
#endif
}

static unsigned long number(const char* text)
{
    return strtoul(text, NULL, 0);
}

static void load(const char* path)
{
    memset(image, 0xFF, sizeof image);
    FILE* f = fopen(path, "rb");
    if (f == NULL)
    {
        perror(path);
        exit(2);
    }
    size_t got = fread(image, 1, sizeof image, f);
    (void)got;
    fclose(f);
}

/* The report for the block at address, as HalfKay takes it. */
static void block(unsigned char* report, unsigned long address, unsigned id)
{
    memset(report, 0xFF, REPORT + 16); /* a longer write sends 0xFF after it */
    report[0] = (unsigned char)id;
    report[1] = (unsigned char)(address >> 8);
    report[2] = (unsigned char)(address >> 16);
    if (address + 256 <= sizeof image)
        memcpy(report + 3, image + address, 256);
}

static void list(unsigned short vendor, unsigned short product)
{
    struct hid_device_info* devices = hid_enumerate(vendor, product);
    int count = 0;
    for (struct hid_device_info* d = devices; d != NULL; d = d->next, count++)
        printf("device %s %04x:%04x interface %d bus %d usage %04x:%04x release %04x "
               "serial '%ls' manufacturer %s product %s\n",
               d->path, d->vendor_id, d->product_id, d->interface_number, (int)d->bus_type,
               d->usage_page, d->usage, d->release_number,
               d->serial_number != NULL ? d->serial_number : L"(null)",
               d->manufacturer_string != NULL ? "given" : "(null)",
               d->product_string != NULL ? "given" : "(null)");
    printf("list %04x:%04x: %d (%ls)\n", vendor, product, count, hid_error(NULL));
    hid_free_enumeration(devices);
}

int main(int argc, char** argv)
{
    hid_device* dev = NULL;
    unsigned char report[REPORT + 16];
    memset(image, 0xFF, sizeof image);
    if (hid_init() != 0)
        return 1;
    for (int i = 1; i < argc; i++)
    {
        const char* op = argv[i];
        const char* arg = i + 1 < argc ? argv[i + 1] : "0";
        if (!strcmp(op, "list"))
        {
            list((unsigned short)strtoul(arg, NULL, 16),
                 (unsigned short)strtoul(i + 2 < argc ? argv[i + 2] : "0", NULL, 16));
            i += 2;
        }
        else if (!strcmp(op, "open") || !strcmp(op, "open-path"))
        {
            hid_close(dev);
            dev = !strcmp(op, "open") ? hid_open(0x16C0, 0x0478, NULL) : hid_open_path(arg);
            i += !strcmp(op, "open-path");
            printf("%s: %s (%ls)\n", op, dev != NULL ? "opened" : "NULL", hid_error(NULL));
        }
        else if (dev == NULL && strcmp(op, "image") != 0)
        {
            printf("%s: no device\n", op);
            return 1;
        }
        else if (!strcmp(op, "image"))
            load(argv[++i]);
        else if (!strcmp(op, "write") || !strcmp(op, "feature") || !strcmp(op, "reboot"))
        {
            unsigned long address = !strcmp(op, "reboot") ? 0 : number(argv[++i]);
            size_t length = REPORT;
            unsigned id = 0;
            if (!strcmp(op, "write") && i + 1 < argc && argv[i + 1][0] >= '0' &&
                argv[i + 1][0] <= '9')
                length = number(argv[++i]);
            if (!strcmp(op, "write") && i + 1 < argc && argv[i + 1][0] >= '0' &&
                argv[i + 1][0] <= '9')
                id = (unsigned)number(argv[++i]);
            block(report, address, id);
            if (!strcmp(op, "reboot"))
            {
                memset(report, 0, REPORT);
                report[1] = report[2] = report[3] = 0xFF;
            }
            long long started = now_ms();
            int result = !strcmp(op, "feature") ? hid_send_feature_report(dev, report, length)
                                                : hid_write(dev, report, length);
            long long took = now_ms() - started;
            printf("%s 0x%05lx: %d (%ls) in %lld ms (%lld s)\n", op, address, result,
                   hid_error(dev), took, took / 1000);
        }
        else if (!strcmp(op, "all"))
        {
            int blocks = 0, result = REPORT;
            unsigned long address = 0;
            for (; address < APPLICATION_END && result == REPORT; address += 256, blocks++)
            {
                block(report, address, 0);
                result = hid_write(dev, report, REPORT);
            }
            if (result == REPORT)
                printf("all: %d blocks written\n", blocks);
            else
                printf("all: block 0x%05lx: %d (%ls)\n", address - 256, result, hid_error(dev));
        }
        else if (!strcmp(op, "read"))
        {
            long long started = now_ms();
            int result = hid_read_timeout(dev, report, REPORT, (int)number(argv[++i]));
            printf("read: %d (%ls) in %lld ms\n", result, hid_error(dev), now_ms() - started);
        }
        else if (!strcmp(op, "strings"))
        {
            wchar_t text[3][64];
            int results[3] = {hid_get_manufacturer_string(dev, text[0], 64),
                              hid_get_product_string(dev, text[1], 64),
                              hid_get_serial_number_string(dev, text[2], 64)};
            printf("strings: %d '%ls' %d '%ls' %d '%ls'\n", results[0], text[0], results[1],
                   text[1], results[2], text[2]);
        }
        else if (!strcmp(op, "close"))
        {
            hid_close(dev);
            dev = NULL;
            printf("close\n");
        }
        else
        {
            fprintf(stderr, "emulated-hid-client: unknown operation %s\n", op);
            return 64;
        }
    }
    hid_close(dev);
    hid_exit();
    return 0;
}
