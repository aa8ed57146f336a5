#include "cli_loader/options.h"

#include "cli_loader/output.h"
#include "cli_loader/status.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

const char kUsage[] = "usage: cli_loader [-mmcu=at90usb1286] [-w] [-v] [--timeout SECONDS] "
                      "FIRMWARE.hex\n";
const char kHelp[] =
    "Writes FIRMWARE.hex into the printer's AT90USB1286 board through the\n"
    "bootloader it has: Atmel's USB DFU bootloader (03eb:2ffb, with dfu-programmer)\n"
    "or HalfKay (16c0:0478). Press Boot on the printer when asked.\n"
    "\n"
    "  -mmcu=at90usb1286, --mcu=at90usb1286, --mcu at90usb1286\n"
    "                     the board's chip, the only one this loader writes\n"
    "  -w                 wait for the board to enter its bootloader\n"
    "  -v                 show the tools' own lines too\n"
    "  --timeout SECONDS  how long -w waits (default: the variable\n"
    "                     DFU_LOADER_TIMEOUT, or 120)\n"
    "\n"
    "Exit status: 0 written; 1 the file cannot be written (not readable, not Intel\n"
    "HEX, no data, too large), nothing was written; 2 no board could be used\n"
    "(none came within the time, it cannot be opened, or another loader is writing\n"
    "it), nothing was written; 3 the board is another chip, nothing was written;\n"
    "4 the board was changed and does not hold the firmware; 64 wrong arguments;\n"
    "127 dfu-programmer is not installed; 128 + N stopped by signal N.\n"
    "\n"
    "For tests only: CLI_LOADER_TEST_USB_DEVICES names a folder laid out as\n"
    "/sys/bus/usb/devices, read in its place.\n";

const char kChip[] = "at90usb1286";
constexpr size_t kMostTimeoutDigits = 9;

int usage()
{
    say(kUsage);
    return kBadArguments;
}

bool calledAsDfuLoader(const char* argv0)
{
    const char* slash = strrchr(argv0, '/');
    return strcmp(slash ? slash + 1 : argv0, "dfu-loader") == 0;
}

int otherChip(const std::string& chip)
{
    complain("this loader writes the AT90USB1286 only (-mmcu=at90usb1286), not " + chip + ".");
    return kBadArguments;
}

bool sameChip(const std::string& name)
{
    if (name.size() != strlen(kChip))
        return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
        if (c != kChip[i])
            return false;
    }
    return true;
}

// The chip that -mmcu=CHIP or --mcu=CHIP names, or nullptr for another
// argument.
const char* chipOption(const char* argument)
{
    for (const char* prefix : {"-mmcu=", "--mcu="})
    {
        if (strncmp(argument, prefix, strlen(prefix)) == 0)
            return argument + strlen(prefix);
    }
    return nullptr;
}

// A whole number of seconds, leading zeros allowed; -1 when it is not.
int parseTimeout(const char* text, unsigned long& seconds)
{
    const char* digits = text;
    while (*digits == '0' && digits[1] != '\0')
        ++digits;
    const size_t length = strlen(digits);
    if (length == 0 || strspn(digits, "0123456789") != length)
    {
        complain(std::string("the timeout must be a whole number of seconds: ") + text);
        return usage();
    }
    if (length > kMostTimeoutDigits)
    {
        complain(std::string("the timeout must be at most 999999999 seconds: ") + text);
        return usage();
    }
    seconds = strtoul(digits, nullptr, 10);
    return -1;
}

} // namespace

int parseArguments(int argc, char** argv, Options& options)
{
    if (argc > 0 && calledAsDfuLoader(argv[0]))
        options.wait = options.verbose = true;
    const char* timeout = getenv("DFU_LOADER_TIMEOUT");
    if (!timeout || !*timeout)
        timeout = "120";
    const char* file = nullptr;
    int files = 0;
    bool optionsEnded = false;
    for (int at = 1; at < argc; ++at)
    {
        const std::string argument = argv[at];
        if (!optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
        {
            file = argv[at];
            ++files;
            continue;
        }
        if (argument == "--help")
        {
            say(std::string(kUsage) + kHelp);
            return kWritten;
        }
        if (argument == "--timeout" || argument == "--mcu")
        {
            if (at + 1 >= argc)
                return usage();
            const char* value = argv[++at];
            if (argument == "--mcu" && !sameChip(value))
                return otherChip(value);
            if (argument == "--timeout")
                timeout = value;
            continue;
        }
        if (argument.rfind("--timeout=", 0) == 0)
        {
            timeout = argv[at] + strlen("--timeout=");
            continue;
        }
        if (const char* chip = chipOption(argv[at]))
        {
            if (!sameChip(chip))
                return otherChip(chip);
            continue;
        }
        // Single-letter flags, alone or together (-wv).
        if (argument[1] != '-' && argument.find_first_not_of("wv", 1) == std::string::npos)
        {
            options.wait = options.wait || argument.find('w') != std::string::npos;
            options.verbose = options.verbose || argument.find('v') != std::string::npos;
            continue;
        }
        complain("unknown option: " + argument);
        return usage();
    }
    if (files != 1)
        return usage();
    options.file = file;
    return parseTimeout(timeout, options.timeout);
}
