// Measures the shipped DFU loader run by the real dialog, in-process, and
// Debian's dfu-programmer writing the emulated AT90USB1286 in Atmel's DFU
// bootloader (cli_loader/emulated_board) a 120 KiB image:
//   write   time from the confirmation's OK (the dialog's flashFile, which
//           the OK calls) to "Successfully flashed.", the board already in
//           its bootloader; against dfu-programmer's own erase, flash and
//           start run from a shell one after the other on the same board
//           (the sum of the three), and the loader alone from a shell; at a
//           real board's pace and at the instant one, taking turns
//   boot    time from Boot pressed while the loader looks for the board to
//           the first erase request reaching the board, both moments taken
//           by the board itself; each press comes a random 0 to 1 s after
//           the loader's first look, so that it falls anywhere in the
//           loader's wait
// Every run's flash is compared with srec_cat's reading of the image; a run
// that did not write it is told, not counted, and the bench ends with
// status 1 (board_bench.h).
// Usage: dfu_bench --loader LOADER --board-tool TOOL --board-lib DIR
//                  [--runs N] [--boot-runs N] [--paces real,instant]
#include "board_bench.h"

using namespace board_bench;

namespace
{

// dfu-programmer's three steps from a shell; each step's time.
std::optional<std::vector<double>> dfuProgrammerWrite(Bench& bench, const std::string& pace,
                                                      const std::string& start)
{
    std::vector<double> steps;
    if (!bench.fresh(pace, true))
    {
        bench.failed("dfu-programmer: the board could not be made");
        return std::nullopt;
    }
    for (const std::string& step :
         {std::string("erase"), "flash " + shellQuoted(bench.firmware), start})
    {
        const std::string command = "dfu-programmer at90usb1286 " + step + " >/dev/null 2>&1";
        const auto begun = Clock::now();
        const int status = system(command.c_str());
        steps.push_back(sinceMs(begun));
        if (status != 0)
        {
            bench.failed("dfu-programmer " + step);
            return std::nullopt;
        }
    }
    if (!bench.holdsTheImage())
    {
        bench.failed("dfu-programmer run: the board does not hold the image");
        return std::nullopt;
    }
    return steps;
}

// The figures of the writes; those that must not be missing.
void writes(Bench& bench, CustomDialog& d, Figures& figures)
{
    // The start command's name changed in later dfu-programmer versions.
    const std::string help = commandOutput("dfu-programmer --help 2>&1").value_or("");
    const std::string start = help.find("launch") != std::string::npos ? "launch" : "start";
    const std::string loaderAlone =
        shellQuoted(bench.options.loader) + " --timeout 60 " + shellQuoted(bench.firmware);
    for (const std::string& pace : bench.options.paces)
    {
        std::vector<double> erase, write, started;
        const auto dfuProgrammer = [&]() -> std::optional<double> {
            const auto steps = dfuProgrammerWrite(bench, pace, start);
            if (!steps)
                return std::nullopt;
            erase.push_back((*steps)[0]);
            write.push_back((*steps)[1]);
            started.push_back((*steps)[2]);
            return (*steps)[0] + (*steps)[1] + (*steps)[2];
        };
        const auto dfuProgrammerSpread = [&](const std::vector<double>& alone) {
            printf("  dfu-programmer alone, erase + flash + %s: %s\n", start.c_str(),
                   spread(alone).c_str());
            printf("    erase %s\n    flash %s\n    %s %s\n", spread(erase).c_str(),
                   spread(write).c_str(), start.c_str(), spread(started).c_str());
        };
        paceWrites(bench, d, pace, loaderAlone, "dfu-programmer", dfuProgrammer,
                   dfuProgrammerSpread, figures);
    }
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    DialogBench dialogBench(argv, wxString::FromUTF8(options.loader));
    if (!dialogBench.ok())
        return 2;
    // The loader as the dialog ran it before its default became
    // cli_loader -mmcu=at90usb1286 -w -v: named dfu-loader, it waits and
    // tells all (-w -v), here for 60 s.
    setFlashCommandTemplate(*testApp().m_config,
                            "\"" + wxString::FromUTF8(options.loader) + "\" --timeout 60 \"%s\"");
    Bench bench(options, std::string(dialogBench.dir.utf8_str()), "dfu", 0x1E000);
    if (!bench.setUp())
        return 2;

    return measure(bench, "erase begun",
                   [&](CustomDialog& dialog, Figures& figures) { writes(bench, dialog, figures); });
}
