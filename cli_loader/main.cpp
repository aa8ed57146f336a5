// Tavix Flasher's loader for boards with Atmel's USB DFU bootloader: checks
// the firmware file with the program's own reader, waits for the board to
// enter its bootloader and checks that it is an AT90USB1286, then has
// dfu-programmer erase it, write a normalised copy of the image (read back
// and compared by dfu-programmer) and start the new firmware.
//
//   dfu-loader [--timeout SECONDS] FIRMWARE.hex
//
// Its texts are in English on purpose: they are what the loader prints,
// like dfu-programmer's own lines, not the program's translated texts.
#include "cli_loader/hex_copy.h"
#include "cli_loader/step.h"
#include "cli_loader/usb_devices.h"
#include "firmware/firmware_check.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

const char kUsage[] = "usage: dfu-loader [--timeout SECONDS] FIRMWARE.hex\n";
const char kHelp[] =
    "Writes FIRMWARE.hex into the printer's AT90USB1286 board through its DFU\n"
    "bootloader, with dfu-programmer. Press Boot on the printer when asked.\n"
    "\n"
    "  --timeout SECONDS  how long to wait for the board (default: the variable\n"
    "                     DFU_LOADER_TIMEOUT, or 120)\n"
    "\n"
    "DFU_LOADER_USB_DEVICES names the folder of connected USB devices (by default\n"
    "/sys/bus/usb/devices).\n"
    "\n"
    "Exit status: 0 written; 1 the file cannot be written (not readable, not Intel\n"
    "HEX, no data, too large); 2 no board came within the time; 3 the board is\n"
    "another chip; 64 wrong arguments; 127 dfu-programmer is not installed;\n"
    "otherwise the status of the dfu-programmer step that failed.\n";

enum Status
{
    kWritten = 0,
    kFileRefused = 1,
    kNoBoard = 2,
    kOtherChip = 3,
    kBadArguments = 64,
    kNoDfuProgrammer = 127,
};

const char kTarget[] = "at90usb1286";
constexpr unsigned kAtmel = 0x03EB;
constexpr unsigned kBootloaderProduct = 0x2FFB;
// The DFU bootloader keeps the top 8 KiB of the 128 KiB flash, and
// dfu-programmer refuses data there only after the chip has been erased.
constexpr unsigned long kBootloaderStart = 0x1E000;

// How long each call of dfu-programmer may take. A board answers a question
// in a few tens of milliseconds; erasing, and writing 120 KiB with the read
// back, take seconds.
constexpr auto kQuestionLimit = 2500ms;
constexpr auto kEraseLimit = 30s;
constexpr auto kWriteLimit = 90s;
constexpr auto kStartLimit = 10s;
// The board is asked for this often while the loader waits for it.
constexpr auto kPollPeriod = 100ms;
constexpr auto kWaitingLineAfter = 1s;
// A board listed by the system for this long that dfu-programmer still
// cannot open is not given to this user.
constexpr auto kUnopenableAfter = 3s;
// Another chip's bootloader is asked what it is at most this often.
constexpr auto kOtherChipPeriod = 2s;

// Atmel's AVR DFU bootloaders as dfu-programmer names their targets: the
// USB product id, the target, and the chip's signature.
struct Chip
{
    unsigned product;
    const char* target;
    const char* name;
    unsigned char signature[3];
};
const Chip kChips[] = {
    {0x2FFB, "at90usb1286", "AT90USB1286", {0x1E, 0x97, 0x82}},
    {0x2FF9, "at90usb646", "AT90USB646", {0x1E, 0x96, 0x82}},
    {0x2FFA, "at90usb162", "AT90USB162", {0x1E, 0x94, 0x82}},
    {0x2FF7, "at90usb82", "AT90USB82", {0x1E, 0x93, 0x82}},
    {0x2FF2, "atmega32u6", "ATmega32U6", {0x1E, 0x95, 0x88}},
    {0x2FF4, "atmega32u4", "ATmega32U4", {0x1E, 0x95, 0x87}},
    {0x2FF3, "atmega16u4", "ATmega16U4", {0x1E, 0x94, 0x88}},
    {0x2FF0, "atmega32u2", "ATmega32U2", {0x1E, 0x95, 0x8A}},
    {0x2FEF, "atmega16u2", "ATmega16U2", {0x1E, 0x94, 0x89}},
    {0x2FEE, "atmega8u2", "ATmega8U2", {0x1E, 0x93, 0x89}},
};
const Chip& kPrinterChip = kChips[0];

struct Signature
{
    unsigned char bytes[3] = {};

    bool operator==(const unsigned char (&other)[3]) const { return memcmp(bytes, other, 3) == 0; }
    std::string text() const
    {
        char out[16];
        snprintf(out, sizeof out, "%02X %02X %02X", bytes[0], bytes[1], bytes[2]);
        return out;
    }
    // "an AT90USB646", or "an unknown chip".
    std::string chip() const
    {
        for (const Chip& chip : kChips)
        {
            if (*this == chip.signature)
                return std::string("an ") + chip.name;
        }
        return "an unknown chip";
    }
};

void sayLine(const std::string& line)
{
    say(line + "\n");
}

// The loader's own word on a failure. Each line stays short: the program's
// error box quotes the last lines of a failed run, 100 characters of each
// at the most.
void complain(const std::string& line)
{
    sayLine("dfu-loader: " + line);
}

// A long text as complaints, broken between words.
void complainWrapped(const std::string& text)
{
    const size_t width = 100 - strlen("dfu-loader: ");
    std::string line;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width)
        {
            complain(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty())
        complain(line);
}

std::string toOutput(const wxString& text)
{
    const wxCharBuffer bytes = text.mb_str(*wxConvFileName);
    if (bytes.data() && (bytes.length() > 0 || text.empty()))
        return std::string(bytes.data(), bytes.length());
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

std::string hex(unsigned long value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%05lX", value);
    return text;
}

int usage()
{
    say(kUsage);
    return kBadArguments;
}

// Whether dfu-programmer is in PATH, as the shell would find it.
bool dfuProgrammerInstalled()
{
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    for (;;)
    {
        const size_t end = folders.find(':', at);
        std::string folder = folders.substr(at, end == std::string::npos ? end : end - at);
        const std::string file = (folder.empty() ? "." : folder) + "/dfu-programmer";
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        at = end + 1;
    }
}

// The private copy dfu-programmer reads: made exclusively, readable by this
// user only, removed when the loader ends.
class TemporaryCopy
{
public:
    ~TemporaryCopy()
    {
        if (!m_path.empty())
            unlink(m_path.c_str());
    }

    // Writes `text` into a new file; false with errno when it cannot.
    bool write(const std::string& text)
    {
        const char* folder = getenv("TMPDIR");
        std::string name = folder && folder[0] == '/' ? folder : "/tmp";
        name += "/dfu-loader-XXXXXX.hex";
        const int fd = mkostemps(name.data(), 4, O_CLOEXEC); // mode 0600, O_EXCL
        if (fd < 0)
            return false;
        m_path = name;
        size_t done = 0;
        while (done < text.size())
        {
            const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
            {
                const int saved = errno;
                close(fd);
                errno = put == 0 ? ENOSPC : saved;
                return false;
            }
            done += static_cast<size_t>(put);
        }
        return close(fd) == 0;
    }

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One answer of the board to a `get`.
struct Answer
{
    enum Kind
    {
        Value,   // `value` holds it
        Absent,  // no such device on the bus
        Silent,  // it did not answer within its time
        Failed,  // found, but the question failed
        Stopped, // the loader was asked to stop
    };
    Kind kind = Failed;
    unsigned value = 0;
    StepOutcome step;
};

// Asks the board one question; `interruptible` as runDfuProgrammer() has it.
Answer ask(const char* target, const char* what, Clock::time_point limit,
           Reminder* reminder = nullptr, bool interruptible = true)
{
    Answer answer;
    answer.step =
        runDfuProgrammer({target, "get", what}, limit, Output::Kept, interruptible, reminder);
    const std::string& said = answer.step.output;
    if (answer.step.end == StepOutcome::Stopped)
        answer.kind = Answer::Stopped;
    else if (answer.step.end == StepOutcome::TimedOut)
        answer.kind = Answer::Silent;
    else if (said.find("no device present") != std::string::npos)
        answer.kind = Answer::Absent;
    else if (answer.step.succeeded())
    {
        // "Manufacturer Code: 0x1e (30)"
        const size_t at = said.rfind("0x");
        char* end = nullptr;
        const unsigned long value =
            at == std::string::npos ? 256 : strtoul(said.c_str() + at + 2, &end, 16);
        if (value < 256 && end != said.c_str() + at + 2)
        {
            answer.kind = Answer::Value;
            answer.value = static_cast<unsigned>(value);
        }
    }
    return answer;
}

// Reads a chip's signature through its target; the first answer that is no
// value when it cannot.
Answer askSignature(const char* target, Signature& signature, const Answer* first = nullptr)
{
    const char* const questions[3] = {"manufacturer", "family", "product-name"};
    for (int i = 0; i < 3; ++i)
    {
        const Answer answer =
            i == 0 && first ? *first : ask(target, questions[i], Clock::now() + kQuestionLimit);
        if (answer.kind != Answer::Value)
            return answer;
        signature.bytes[i] = static_cast<unsigned char>(answer.value);
    }
    Answer done;
    done.kind = Answer::Value;
    return done;
}

const char kBoardHoldsNothing[] = "the printer has no firmware now: press Boot and flash again.";

// Whether the board has left the bus after a step failed; asked even when
// the loader is to stop, so that what it says about the board is right.
bool boardGone()
{
    return ask(kTarget, "manufacturer", Clock::now() + kQuestionLimit, nullptr, false).kind ==
           Answer::Absent;
}

int eraseFailed(const StepOutcome& erase)
{
    if (erase.end == StepOutcome::TimedOut)
    {
        complain("the erase did not end within " +
                 std::to_string(std::chrono::seconds(kEraseLimit).count()) +
                 " s and was stopped: the firmware may be partly erased.");
        complain("Unplug the printer's USB cable, plug it in again, press Boot and flash again.");
    }
    else if (boardGone())
    {
        complain("the board went away during the erase: its firmware may be partly erased.");
        complain("Connect the printer, press Boot and flash again.");
    }
    else
    {
        complain("the erase failed: the printer's firmware may be partly erased and may not run.");
        complain("Press Boot and flash again; if the erase fails again, the board needs repair.");
    }
    return erase.status();
}

bool saidAny(const std::string& output, std::initializer_list<const char*> texts)
{
    for (const char* text : texts)
    {
        if (output.find(text) != std::string::npos)
            return true;
    }
    return false;
}

int writeFailed(const StepOutcome& write)
{
    if (write.end == StepOutcome::TimedOut)
    {
        complain("the write did not end within " +
                 std::to_string(std::chrono::seconds(kWriteLimit).count()) +
                 " s and was stopped: the printer has no working firmware now.");
        complain("Unplug the printer's USB cable, plug it in again, press Boot and flash again.");
    }
    else if (saidAny(write.output, {"did not validate"}))
    {
        complain("the firmware read back from the board differs from the file: it must not run.");
        complain("Press Boot and flash again; if this repeats, the board's flash memory is worn.");
    }
    else if (saidAny(write.output, {"Error parsing", "Error opening", "Address error", "overlap",
                                    "Something went wrong"}))
    {
        complain("dfu-programmer refused the firmware after the erase; nothing was written.");
        complain(kBoardHoldsNothing);
    }
    else if (boardGone())
    {
        complain("the board went away during the write: it holds part of the firmware and cannot "
                 "run.");
        complain("Connect the printer, press Boot and flash again.");
    }
    else
    {
        complain("the board refused the write: the printer has no working firmware now.");
        complain("Press Boot and flash again; if the write is refused again, the board needs "
                 "repair.");
    }
    return write.status();
}

// "start" became "launch" in later dfu-programmer versions.
const char* startCommand()
{
    const StepOutcome help =
        runDfuProgrammer({"--help"}, Clock::now() + kQuestionLimit, Output::Kept, true);
    size_t at = 0;
    while ((at = help.output.find("launch", at)) != std::string::npos)
    {
        size_t lineStart = help.output.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (help.output.find_first_not_of(" \t", lineStart) == at)
            return "launch";
        at += 6;
    }
    return "start";
}

struct Options
{
    unsigned long timeout = 120;
    const char* file = nullptr;
};

// What kept the board from being written while the loader waited.
struct Sightings
{
    bool silent = false;         // a board did not answer in time
    std::string failure;         // what dfu-programmer said when a board failed to answer
    bool unopenable = false;     // the system lists a board that dfu-programmer cannot open
    const Chip* other = nullptr; // another chip's bootloader is listed
};

int noBoard(const Options& options, const Sightings& seen)
{
    if (seen.silent)
    {
        complain("a board in its bootloader is connected but does not answer. Nothing was "
                 "written.");
        complain("Unplug the printer's USB cable, plug it in again, press Boot and try again.");
    }
    else if (seen.unopenable)
    {
        complain("a board in its bootloader is connected, but it cannot be opened. Nothing was "
                 "written.");
        complain("Without root this needs the udev rule 60-tavix-flasher.rules and a user at the "
                 "machine.");
    }
    else if (!seen.failure.empty())
    {
        say(seen.failure);
        complain("a board in its bootloader was found but could not be used. Nothing was written.");
        complain("Unplug the printer's USB cable, plug it in again, press Boot and try again.");
    }
    else if (seen.other)
    {
        complain(std::string("the board in its bootloader is an ") + seen.other->name +
                 ", not the printer's AT90USB1286. Nothing was written.");
        complain("Connect the printer's own board, press Boot and try again.");
    }
    else
    {
        complain("no board was found in its bootloader (USB device 03eb:2ffb) within " +
                 std::to_string(options.timeout) + " s.");
        complain("Nothing was written: press Boot on the printer while the loader waits.");
    }
    return kNoBoard;
}

int otherChip(const Signature& signature)
{
    complain("the board that answered is " + signature.chip() + " (signature " + signature.text() +
             "), not an AT90USB1286.");
    complain("Nothing was written: connect the printer's own board, press Boot and try again.");
    return kOtherChip;
}

int stoppedUntouched()
{
    complain("stopped: nothing was written, the board keeps its firmware.");
    return 128 + stopRequested();
}

// Waits for the printer's board in its bootloader and checks its
// signature. 0 when it is there; otherwise the loader's exit status.
int waitForBoard(const Options& options)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(options.timeout);
    // A question asked before the deadline is answered by then.
    const Clock::time_point lastAnswer = deadline + 1s;
    const char* usbFolder = getenv("DFU_LOADER_USB_DEVICES");
    if (!usbFolder || !*usbFolder)
        usbFolder = "/sys/bus/usb/devices";

    bool waitingShown = false;
    const auto showWaiting = [&waitingShown] {
        if (!waitingShown)
            sayLine("Waiting for the board: press Boot on the printer");
        waitingShown = true;
    };
    // Shown while a question still runs, should a silent board hold it.
    Reminder waitingLine{start + kWaitingLineAfter, showWaiting};
    Sightings seen;
    // Since when the system lists a board that dfu-programmer does not find.
    Clock::time_point listedSince = Clock::time_point::max();
    Clock::time_point nextOtherChipQuestion = start;
    for (;;)
    {
        const Clock::time_point asked = Clock::now();
        const Answer first = ask(kTarget, "manufacturer",
                                 std::min(asked + kQuestionLimit, lastAnswer), &waitingLine);
        if (first.kind == Answer::Stopped)
            return stoppedUntouched();
        if (first.kind == Answer::Value)
        {
            Signature signature;
            const Answer identity = askSignature(kTarget, signature, &first);
            if (identity.kind == Answer::Stopped)
                return stoppedUntouched();
            if (identity.kind == Answer::Value)
            {
                if (!(signature == kPrinterChip.signature))
                    return otherChip(signature);
                return 0;
            }
            if (identity.kind != Answer::Absent)
            {
                say(identity.step.output);
                complain("the board answered but could not tell its chip. Nothing was written.");
                complain("Unplug the printer's USB cable, plug it in again, press Boot and try "
                         "again.");
                return identity.step.status();
            }
        }
        if (first.kind == Answer::Silent)
            seen.silent = true;
        if (first.kind == Answer::Failed)
            seen.failure = first.step.output;

        // What the system lists tells a board this user may not open, and
        // another chip's bootloader, from no board at all.
        bool listed = false;
        for (const UsbId& device : connectedUsbDevices(usbFolder))
        {
            if (device.vendor != kAtmel)
                continue;
            if (device.product == kBootloaderProduct)
                listed = true;
            for (const Chip& chip : kChips)
            {
                if (&chip == &kPrinterChip || chip.product != device.product)
                    continue;
                seen.other = &chip;
                if (Clock::now() < nextOtherChipQuestion)
                    continue;
                nextOtherChipQuestion = Clock::now() + kOtherChipPeriod;
                Signature signature;
                const Answer answer = askSignature(chip.target, signature);
                if (answer.kind == Answer::Stopped)
                    return stoppedUntouched();
                if (answer.kind == Answer::Value)
                    return otherChip(signature);
            }
        }
        if (listed && first.kind == Answer::Absent)
        {
            listedSince = std::min(listedSince, Clock::now());
            seen.unopenable = true;
            if (Clock::now() - listedSince >= kUnopenableAfter)
                return noBoard(options, seen);
        }
        else
            listedSince = Clock::time_point::max();

        showWaiting();
        if (Clock::now() >= deadline)
            return noBoard(options, seen);
        pause(std::min(asked + kPollPeriod, deadline));
        if (stopRequested())
            return stoppedUntouched();
    }
}

int run(const Options& options)
{
    // The file name as given, for the toolkit's file functions; a name they
    // would change is not read at all.
    const wxString path(options.file, *wxConvFileName);
    const wxCharBuffer back = path.fn_str();
    if (!back.data() || strcmp(back.data(), options.file) != 0)
    {
        complain(std::string("cannot read the firmware file: its name is not in this system's "
                             "character set: ") +
                 options.file);
        return kFileRefused;
    }

    const FirmwareRead read = readFirmwareFile(path);
    if (!read.check.passed())
    {
        complainWrapped(toOutput(read.check.message) + " Nothing was written.");
        return kFileRefused;
    }
    size_t bytes = 0;
    for (const FirmwareRun& run : read.image)
        bytes += run.bytes.size();
    const unsigned long highest = highestAddress(read.image);
    if (highest >= kBootloaderStart)
    {
        complain("the firmware does not fit below the board's DFU bootloader: it has data up to " +
                 hex(highest) + ".");
        complain("The bootloader keeps 0x1E000 to 0x1FFFF (120 KiB are free). Nothing was "
                 "written.");
        return kFileRefused;
    }

    if (!dfuProgrammerInstalled())
    {
        complain("dfu-programmer is not installed (Debian package dfu-programmer).");
        complain("Nothing was written.");
        return kNoDfuProgrammer;
    }

    TemporaryCopy copy;
    if (!copy.write(normalisedHex(read.image)))
    {
        complain(std::string("cannot write the firmware's copy for dfu-programmer: ") +
                 strerror(errno));
        complain("Nothing was written: free the temporary folder (TMPDIR or /tmp) and try again.");
        return kFileRefused;
    }
    sayLine("Firmware checked: " + std::to_string(bytes) + " bytes up to address " + hex(highest) +
            ".");

    const int waited = waitForBoard(options);
    if (waited != 0)
        return waited;

    // From here on the board is touched: each step runs to its end.
    sayLine("Board found: an AT90USB1286 in its DFU bootloader. Erasing the flash memory.");
    const StepOutcome erase =
        runDfuProgrammer({kTarget, "erase"}, Clock::now() + kEraseLimit, Output::Shown, false);
    if (!erase.succeeded())
        return eraseFailed(erase);
    if (stopRequested())
    {
        complain(std::string("stopped after the erase: ") + kBoardHoldsNothing);
        return 128 + stopRequested();
    }

    sayLine("Writing the firmware (" + std::to_string(bytes) +
            " bytes); dfu-programmer reads it back to check it.");
    const StepOutcome write = runDfuProgrammer({kTarget, "flash", copy.path()},
                                               Clock::now() + kWriteLimit, Output::Shown, false);
    if (!write.succeeded())
        return writeFailed(write);

    // Written and checked: whatever comes now, the board holds the image.
    const char afterReset[] = "The printer starts the new firmware after a reset: switch it off "
                              "and on.";
    if (stopRequested())
    {
        sayLine("Stopped after the write: the firmware is written and checked.");
        sayLine(afterReset);
        return kWritten;
    }
    sayLine("Starting the new firmware.");
    const StepOutcome started = runDfuProgrammer({kTarget, startCommand()},
                                                 Clock::now() + kStartLimit, Output::Shown, false);
    if (started.succeeded())
        sayLine("Done: the firmware was written and checked.");
    else
    {
        sayLine("Done: the firmware was written and checked, but the board did not confirm its "
                "start.");
        sayLine(afterReset);
    }
    return kWritten;
}

// Parses the arguments as the shell loader did; a status to end with, or -1.
int parseArguments(int argc, char** argv, Options& options)
{
    const char* timeout = getenv("DFU_LOADER_TIMEOUT");
    if (!timeout || !*timeout)
        timeout = "120";
    int at = 1;
    while (at < argc)
    {
        const std::string argument = argv[at];
        if (argument == "--timeout")
        {
            if (at + 1 >= argc)
                return usage();
            timeout = argv[at + 1];
            at += 2;
        }
        else if (argument.rfind("--timeout=", 0) == 0)
        {
            timeout = argv[at] + strlen("--timeout=");
            ++at;
        }
        else if (argument == "--help")
        {
            say(std::string(kUsage) + kHelp);
            return kWritten;
        }
        else if (argument == "--")
        {
            ++at;
            break;
        }
        else if (argument.size() > 1 && argument[0] == '-')
        {
            complain("unknown option: " + argument);
            return usage();
        }
        else
            break;
    }
    if (argc - at != 1)
        return usage();
    options.file = argv[at];

    // A whole number of seconds; leading zeros are fine.
    const char* digits = timeout;
    while (*digits == '0' && digits[1] != '\0')
        ++digits;
    const size_t length = strlen(digits);
    if (length == 0 || length > 9 || strspn(digits, "0123456789") != length)
    {
        complain(std::string("the timeout must be a whole number of seconds: ") + timeout);
        return usage();
    }
    options.timeout = strtoul(digits, nullptr, 10);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    // File names and the firmware file's text are read in the user's
    // character set; messages stay in English.
    setlocale(LC_CTYPE, "");
    setUpSignals();
    Options options;
    const int refused = parseArguments(argc, argv, options);
    if (refused >= 0)
        return refused;
    const int status = run(options);
    // Asked to stop: ended as the signal would have ended it, once the copy
    // is gone; a board written and checked is reported as written.
    if (const int signal = stopRequested(); signal && status != kWritten)
    {
        ::signal(signal, SIG_DFL);
        raise(signal);
    }
    return status;
}
