#include "cli_loader/board_wait.h"

#include "cli_loader/dfu_board.h"
#include "cli_loader/dfu_driver.h"
#include "cli_loader/halfkay_board.h"
#include "cli_loader/output.h"
#include "cli_loader/status.h"
#include "cli_loader/usb_devices.h"

#include <cstdlib>

using namespace std::chrono_literals;

namespace
{

// The board is looked for this often while the loader waits for it.
constexpr auto kPollPeriod = 100ms;
constexpr auto kWaitingLineAfter = 1s;
// A board listed for this long that still cannot be opened is not given
// to this user (udev sets a new device's access a moment after it shows).
constexpr auto kUnopenableAfter = 3s;
// Another chip's bootloader is asked what it is at most this often.
constexpr auto kOtherChipPeriod = 2s;

// What kept the board from being used while the loader looked.
struct Sightings
{
    bool silent = false;            // a DFU board did not answer in time
    std::string failure;            // what dfu-programmer said when a board failed to answer
    bool unopenable = false;        // a board of either kind is listed but cannot be opened
    bool dfuListed = false;         // the system lists a DFU board (no dfu-programmer)
    const DfuChip* other = nullptr; // another chip's bootloader is listed
};

const char kReplug[] =
    "Unplug the printer's USB cable, plug it in again, press Boot and try again.";

int noBoard(const LoaderRun& run, const Sightings& seen)
{
    if (seen.silent)
    {
        complain("a board in its bootloader is connected but does not answer. Nothing was "
                 "written.");
        complain(kReplug);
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
        complain(kReplug);
    }
    else if (seen.other)
    {
        complain(std::string("the board in its bootloader is an ") + seen.other->name +
                 ", not the printer's AT90USB1286. Nothing was written.");
        complain("Connect the printer's own board, press Boot and try again.");
    }
    else if (run.dfuProgrammer.empty())
    {
        complain(seen.dfuListed ? "a board in Atmel's DFU bootloader is connected, but "
                                  "dfu-programmer is not installed."
                                : "no board in HalfKay came, and a board in Atmel's DFU "
                                  "bootloader needs dfu-programmer.");
        complain("Nothing was written: install dfu-programmer (Debian package dfu-programmer).");
        return kNoDfuProgrammer;
    }
    else if (!run.options.wait)
    {
        complain("no board is in its bootloader (USB device 03eb:2ffb or 16c0:0478) now.");
        complain("Nothing was written: press Boot on the printer, then flash again.");
    }
    else
    {
        complain("no board was found in its bootloader (USB device 03eb:2ffb or 16c0:0478) "
                 "within " +
                 std::to_string(run.options.timeout) + " s.");
        complain("Nothing was written: press Boot on the printer while the loader waits.");
    }
    return kNoBoard;
}

int otherChip(const DfuIdentity& identity)
{
    complain("the board that answered is " + identity.chip() + " (signature " + identity.text() +
             "), not an AT90USB1286.");
    complain("Nothing was written: connect the printer's own board, press Boot and try again.");
    return kOtherChip;
}

} // namespace

int waitForBoard(const LoaderRun& run, FoundBoard& found)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        run.options.wait ? start + std::chrono::seconds(run.options.timeout) : start;
    // A question asked before the deadline is answered by then.
    const Clock::time_point lastAnswer = deadline + 1s;
    const char* usbFolder = getenv("CLI_LOADER_TEST_USB_DEVICES");
    if (!usbFolder || !*usbFolder)
        usbFolder = "/sys/bus/usb/devices";
    const DfuChip& printer = printerChip();

    bool waitingShown = false;
    const auto showWaiting = [&] {
        if (!waitingShown && run.options.wait)
            sayLine("Waiting for the board: press Boot on the printer");
        waitingShown = true;
    };
    // Shown while a question still runs, should a silent board hold it.
    Reminder waitingLine{start + kWaitingLineAfter, showWaiting};
    Sightings seen;
    // Since when a board is listed that cannot be opened.
    Clock::time_point unopenableSince = Clock::time_point::max();
    Clock::time_point nextOtherChipQuestion = start;
    hid_init();
    for (;;)
    {
        const Clock::time_point asked = Clock::now();
        bool unopenable = false;

        const HalfKayLook halfKay = lookForHalfKay();
        if (halfKay.kind == HalfKayLook::Opened)
        {
            found.kind = FoundBoard::HalfKay;
            found.device = halfKay.device;
            return 0;
        }
        if (halfKay.kind == HalfKayLook::Unopenable)
            unopenable = seen.unopenable = true;

        DfuAnswer first;
        first.kind = DfuAnswer::Absent;
        if (!run.dfuProgrammer.empty())
        {
            first = askDfu(run.dfuProgrammer, printer.target, "manufacturer",
                           std::min(asked + kDfuQuestionLimit, lastAnswer), &waitingLine);
            if (first.kind == DfuAnswer::Stopped)
                return stoppedUntouched();
            if (first.kind == DfuAnswer::Value)
            {
                DfuIdentity identity;
                const DfuAnswer answer =
                    askIdentity(run.dfuProgrammer, printer.target, identity, &first);
                if (answer.kind == DfuAnswer::Stopped)
                    return stoppedUntouched();
                if (answer.kind == DfuAnswer::Value)
                {
                    if (!identity.is(printer))
                        return otherChip(identity);
                    found.kind = FoundBoard::Dfu;
                    return 0;
                }
                if (answer.kind != DfuAnswer::Absent)
                {
                    say(answer.step.output);
                    complain("the board answered but could not tell its chip. Nothing was "
                             "written.");
                    complain(kReplug);
                    return kNoBoard;
                }
            }
            if (first.kind == DfuAnswer::Silent)
                seen.silent = true;
            if (first.kind == DfuAnswer::Failed)
                seen.failure = first.step.output;
        }

        // What the system lists tells a DFU board this user may not open,
        // and another chip's bootloader, from no board at all.
        for (const UsbId& device : connectedUsbDevices(usbFolder))
        {
            if (device.vendor != kAtmelVendor)
                continue;
            if (device.product == printer.product)
            {
                seen.dfuListed = true;
                // Windows lists a board that no driver libusb can use is
                // bound to; dfu-programmer then says no board is there.
                if (device.hasDriverService && first.kind != DfuAnswer::Value)
                {
                    const std::vector<std::string> advice = dfuDriverAdvice(device.service);
                    for (const std::string& line : advice)
                        complain(line);
                    if (!advice.empty())
                        return kNoBoard;
                }
                if (run.dfuProgrammer.empty())
                    return noBoard(run, seen);
                if (first.kind == DfuAnswer::Absent)
                    unopenable = seen.unopenable = true;
            }
            for (size_t i = 1; i < kDfuChipCount && !run.dfuProgrammer.empty(); ++i)
            {
                const DfuChip& chip = kDfuChips[i];
                if (chip.product != device.product)
                    continue;
                seen.other = &chip;
                if (Clock::now() < nextOtherChipQuestion)
                    continue;
                nextOtherChipQuestion = Clock::now() + kOtherChipPeriod;
                DfuIdentity identity;
                const DfuAnswer answer = askIdentity(run.dfuProgrammer, chip.target, identity);
                if (answer.kind == DfuAnswer::Stopped)
                    return stoppedUntouched();
                if (answer.kind == DfuAnswer::Value)
                    return otherChip(identity);
            }
        }
        if (unopenable)
        {
            unopenableSince = std::min(unopenableSince, Clock::now());
            if (Clock::now() - unopenableSince >= kUnopenableAfter)
                return noBoard(run, seen);
        }
        else
        {
            unopenableSince = Clock::time_point::max();
            seen.unopenable = false;
        }

        showWaiting();
        if (Clock::now() >= deadline)
            return noBoard(run, seen);
        pause(std::min(asked + kPollPeriod, deadline));
        if (stopRequested())
            return stoppedUntouched();
    }
}
