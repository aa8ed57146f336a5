// Measures the shipped loader run by the real dialog, in-process, and
// Debian's teensy_loader_cli writing the emulated AT90USB1286 in PJRC's
// HalfKay bootloader (cli_loader/emulated_board) a 127 KiB image:
//   write   time from the confirmation's OK (the dialog's flashFile, which
//           the OK calls) to "Successfully flashed.", with the loader's
//           default options (-mmcu=at90usb1286 -w -v), the board already in
//           its bootloader; against teensy_loader_cli -mmcu=at90usb1286
//           FILE run from a shell on the same board (no -w: the board is
//           there), and the loader alone from a shell; at a real board's
//           pace and at the instant one, taking turns
//   boot    time from Boot pressed while the loader looks for the board to
//           the first block reaching the board (HalfKay erases the chip
//           when it comes), both moments taken by the board itself; each
//           press comes a random 0 to 1 s after the loader's first look
// Every run's flash is compared with srec_cat's reading of the image; a run
// that did not write it is told, not counted, and the bench ends with
// status 1 (board_bench.h).
// Usage: halfkay_bench --loader LOADER --board-tool TOOL --board-lib DIR
//                      [--runs N] [--boot-runs N] [--paces real,instant]
//                      [--teensy-loader PROGRAM]
#include "board_bench.h"

#include <cstring>

using namespace board_bench;

namespace
{

const char kLoaderOptions[] = "-mmcu=at90usb1286 -w -v";

// The figures of the writes; those that must not be missing.
void writes(Bench& bench, CustomDialog& d, const std::string& teensyLoader, Figures& figures)
{
    const std::string loaderAlone = shellQuoted(bench.options.loader) + " " + kLoaderOptions + " " +
                                    shellQuoted(bench.firmware);
    const std::string teensy =
        shellQuoted(teensyLoader) + " -mmcu=at90usb1286 " + shellQuoted(bench.firmware);
    for (const std::string& pace : bench.options.paces)
    {
        paceWrites(
            bench, d, pace, loaderAlone, "teensy_loader_cli",
            [&] { return bench.shellWrite("teensy_loader_cli", teensy, pace); },
            [](const std::vector<double>& alone) {
                printf("  teensy_loader_cli alone: %s\n", spread(alone).c_str());
            },
            figures);
    }
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    // --teensy-loader is this bench's own; the rest are every board bench's.
    std::string teensyLoader = "/usr/bin/teensy_loader_cli";
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--teensy-loader") == 0 && i + 1 < argc)
            teensyLoader = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    Options options;
    if (!parseOptions(static_cast<int>(rest.size()), rest.data(), options,
                      " [--teensy-loader PROGRAM]"))
        return 2;
    if (access(teensyLoader.c_str(), X_OK) != 0)
    {
        fprintf(stderr, "%s: no such program: %s (Debian package teensy-loader-cli)\n", argv[0],
                teensyLoader.c_str());
        return 2;
    }
    DialogBench dialogBench(argv, wxString::FromUTF8(options.loader));
    if (!dialogBench.ok())
        return 2;
    // The loader's default command line, the loader named by its path.
    setFlashCommandTemplate(*testApp().m_config, "\"" + wxString::FromUTF8(options.loader) + "\" " +
                                                     kLoaderOptions + " \"%s\"");
    Bench bench(options, std::string(dialogBench.dir.utf8_str()), "halfkay", 0x1FC00);
    if (!bench.setUp())
        return 2;

    return measure(bench, "first block", [&](CustomDialog& dialog, Figures& figures) {
        writes(bench, dialog, teensyLoader, figures);
    });
}
