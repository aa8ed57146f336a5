#include "cli_loader/dfu_route.h"

#include "cli_loader/dfu_board.h"
#include "cli_loader/hex_copy.h"
#include "cli_loader/output.h"
#include "cli_loader/private_copy.h"
#include "cli_loader/status.h"

#include <initializer_list>

using namespace std::chrono_literals;

namespace
{

// The DFU bootloader keeps the top 8 KiB of the 128 KiB flash, and
// dfu-programmer refuses data there only after the chip has been erased.
constexpr unsigned long kBootloaderStart = 0x1E000;

// How long each call of dfu-programmer may take: erasing, and writing
// 120 KiB with the read back, take seconds.
constexpr auto kEraseLimit = 30s;
constexpr auto kWriteLimit = 90s;
constexpr auto kStartLimit = 10s;

const char kNoFirmwareNow[] =
    "the printer has no working firmware now: press Boot and flash again.";
const char kReplug[] =
    "Unplug the printer's USB cable, plug it in again, press Boot and flash again.";

// What the board does after a step failed; asked even when the loader is
// to stop, so that what it says about the board is right.
DfuAnswer::Kind boardNow(const LoaderRun& run)
{
    return askDfu(run.dfuProgrammer, printerChip().target, "manufacturer",
                  Clock::now() + kDfuQuestionLimit, nullptr, false)
        .kind;
}

std::string seconds(std::chrono::seconds limit)
{
    return std::to_string(limit.count());
}

int eraseFailed(const LoaderRun& run, const StepOutcome& erase)
{
    if (erase.end == StepOutcome::TimedOut)
    {
        complain("the erase did not end within " + seconds(kEraseLimit) +
                 " s and was stopped: the firmware may be partly erased.");
        complain(kReplug);
        return kBoardChanged;
    }
    switch (boardNow(run))
    {
    case DfuAnswer::Absent:
        complain("the board went away during the erase: its firmware may be partly erased.");
        complain("Connect the printer, press Boot and flash again.");
        break;
    case DfuAnswer::Silent:
        complain("the board stopped answering during the erase: its firmware may be partly "
                 "erased.");
        complain(kReplug);
        break;
    default:
        complain("the erase failed: the printer's firmware may be partly erased and may not run.");
        complain("Press Boot and flash again; if the erase fails again, the board needs repair.");
    }
    return kBoardChanged;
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

int writeFailed(const LoaderRun& run, const StepOutcome& write)
{
    if (write.end == StepOutcome::TimedOut)
    {
        complain("the write did not end within " + seconds(kWriteLimit) + " s and was stopped.");
        complain("The printer has no working firmware now. " + std::string(kReplug));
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
        complain(kNoFirmwareNow);
    }
    else
    {
        switch (boardNow(run))
        {
        case DfuAnswer::Absent:
            complain("the board went away during the write: it holds part of the firmware and "
                     "cannot run.");
            complain("Connect the printer, press Boot and flash again.");
            break;
        case DfuAnswer::Silent:
            complain("the board stopped answering during the write: it holds part of the "
                     "firmware.");
            complain(kReplug);
            break;
        default:
            complain("the board refused the write: the printer has no working firmware now.");
            complain("Press Boot and flash again; if the write is refused again, the board needs "
                     "repair.");
        }
    }
    return kBoardChanged;
}

// "start" became "launch" in later dfu-programmer versions.
const char* startCommand(const LoaderRun& run)
{
    const StepOutcome help = runStep(run.dfuProgrammer, {"--help"},
                                     Clock::now() + kDfuQuestionLimit, Output::Kept, true);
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

} // namespace

int writeDfuBoard(const LoaderRun& run)
{
    if (run.highest >= kBootloaderStart)
    {
        complain("the firmware does not fit below the board's DFU bootloader: it has data up to " +
                 hexAddress(run.highest) + ".");
        complain("The bootloader keeps 0x1E000 to 0x1FFFF (120 KiB are free). Nothing was "
                 "written.");
        return kFileRefused;
    }
    PrivateCopy copy;
    if (!copy.write(normalisedHex(run.image)))
    {
        complain("cannot write the firmware's copy for dfu-programmer in " + copy.folder() + ": " +
                 copy.problem() + ".");
        complain("Nothing was written: make room in " + copy.folder() + " and try again.");
        return kFileRefused;
    }

    // From here on the board is touched: each step runs to its end.
    const Output shown = run.options.verbose ? Output::Shown : Output::Kept;
    const char* target = printerChip().target;
    sayLine("Erasing the flash memory.");
    const StepOutcome erase =
        runStep(run.dfuProgrammer, {target, "erase"}, Clock::now() + kEraseLimit, shown, false);
    if (!erase.succeeded())
        return eraseFailed(run, erase);
    if (stopRequested())
    {
        complain(std::string("stopped after the erase: ") + kNoFirmwareNow);
        return stoppedStatus();
    }

    sayLine("Writing the firmware (" + std::to_string(run.bytes) +
            " bytes); dfu-programmer reads it back to check it.");
    const StepOutcome write =
        runStep(run.dfuProgrammer, {target, "flash", PrivateCopy::nameForTool()},
                Clock::now() + kWriteLimit, shown, false, nullptr, &copy);
    if (!write.succeeded())
        return writeFailed(run, write);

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
    const StepOutcome started = runStep(run.dfuProgrammer, {target, startCommand(run)},
                                        Clock::now() + kStartLimit, shown, false);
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
