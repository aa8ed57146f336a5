// Tavix Flasher's loader for the printer's AT90USB1286 board, in whichever
// bootloader it has: checks the firmware file with the program's own
// reader, waits for the board, checks that the image fits, then writes it:
// through dfu-programmer for Atmel's DFU bootloader, over hidapi for
// HalfKay. See --help.
//
// Its texts are in English on purpose: they are what the loader prints,
// like dfu-programmer's own lines, not the program's translated texts.
#include "cli_loader/board_lock.h"
#include "cli_loader/board_wait.h"
#include "cli_loader/dfu_route.h"
#include "cli_loader/halfkay_blocks.h"
#include "cli_loader/halfkay_route.h"
#include "cli_loader/hex_copy.h"
#include "cli_loader/loader_platform.h"
#include "cli_loader/output.h"
#include "cli_loader/status.h"
#include "cli_loader/step.h"

#include <clocale>
#include <csignal>
#include <cstring>
#include <vector>

int stoppedStatus()
{
    return 128 + stopRequested();
}

int stoppedUntouched()
{
    complain("stopped: nothing was written, the board keeps its firmware.");
    return stoppedStatus();
}

namespace
{

std::string toOutput(const wxString& text)
{
    const wxCharBuffer bytes = text.mb_str(*wxConvFileName);
    if (bytes.data() && (bytes.length() > 0 || text.empty()))
        return std::string(bytes.data(), bytes.length());
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Reads and checks the file; 0, or the status to end with.
int readFirmware(LoaderRun& run)
{
    const char* name = run.options.file;
    wxString path;
    if (!firmwarePath(name, path))
    {
        complain(std::string("cannot read the firmware file: its name is not in this system's "
                             "character set: ") +
                 name);
        return kFileRefused;
    }
    FirmwareRead read = readFirmwareFile(path);
    if (!read.check.passed())
    {
        complainWrapped(toOutput(read.check.message) + " Nothing was written.");
        return kFileRefused;
    }
    run.image = std::move(read.image);
    for (const FirmwareRun& part : run.image)
        run.bytes += part.bytes.size();
    run.highest = highestAddress(run.image);
    // Above HalfKay's start it fits neither bootloader: no need to wait.
    if (run.highest >= kHalfKayStart)
    {
        complain("the firmware does not fit below the board's bootloader: it has data up to " +
                 hexAddress(run.highest) + ".");
        complain("Atmel's DFU bootloader leaves 120 KiB free, HalfKay 127 KiB. Nothing was "
                 "written.");
        return kFileRefused;
    }
    return 0;
}

int run(LoaderRun& run)
{
    if (const int refused = readFirmware(run))
        return refused;
    sayLine("Firmware checked: " + std::to_string(run.bytes) + " bytes up to address " +
            hexAddress(run.highest) + ".");

    BoardLock lock;
    switch (lock.take())
    {
    case BoardLock::Taken:
        break;
    case BoardLock::Busy:
        complain("another loader is writing the board now: nothing was written by this one.");
        complain("Wait until it has ended, then flash again.");
        return kNoBoard;
    case BoardLock::Failed:
        complain("cannot take the loader's lock " + lock.problem() + ".");
        complain("Nothing was written.");
        return kNoBoard;
    }

    run.dfuProgrammer = dfuProgrammerFile();
    FoundBoard board;
    if (const int waited = waitForBoard(run, board))
        return waited;
    if (board.kind == FoundBoard::HalfKay)
    {
        sayLine("Found the board: an AT90USB1286 in its HalfKay bootloader.");
        return writeHalfKayBoard(run, board.device);
    }
    sayLine("Found the board: an AT90USB1286 in Atmel's DFU bootloader.");
    return writeDfuBoard(run);
}

} // namespace

int main(int argc, char** argv)
{
    // File names and the firmware file's text are read in the user's
    // character set; messages stay in English.
    setlocale(LC_CTYPE, "");
    setUpSignals();
    setUpOutput();
    std::vector<std::string> arguments = loaderArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    LoaderRun loader;
    const int refused =
        parseArguments(static_cast<int>(arguments.size()), pointers.data(), loader.options);
    if (refused >= 0)
        return refused;
    const int status = run(loader);
    // Asked to stop: ended as the signal would have ended it; a board
    // written is reported as written.
    if (const int signal = stopRequested(); signal && status != kWritten)
    {
        ::signal(signal, SIG_DFL);
        raise(signal);
    }
    return status;
}
