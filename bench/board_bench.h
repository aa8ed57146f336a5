#pragma once
// What the two benchmarks of the shipped loader on the emulated board share
// (dfu_bench, halfkay_bench): the board driven through the emulated-board
// tool, the dialog's event loop served until a run ends, the image compared
// with what the board holds, the figures' medians, the Boot presses, and the
// figures that did not come: a run that did not write the image is told,
// not counted, and makes the bench end with status 1, so that a figure is
// never missing unseen.

#include "dialog_bench.h"

#include "flasher/CustomDialog.h"
#include "support/dialog_access.h"
#include "support/file_bytes.h"
#include "support/hex_image.h"
#include "support/shell_command.h"
#include "support/test_app.h"
#include "support/wait.h"

#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace board_bench
{

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string loader, tool, lib;
    int runs = 7;
    int bootRuns = 15;
    std::vector<std::string> paces = {"real", "instant"};
};

// The figures that must not be missing.
using Figures = std::vector<std::vector<double>>;

inline double sinceMs(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds, shown as seconds.
inline std::string spread(const std::vector<double>& v)
{
    if (v.empty())
        return "MISSING (no run wrote the image)";
    char text[160];
    snprintf(text, sizeof text, "median %.3f s (%.3f to %.3f, %zu runs)", median(v) / 1000,
             *std::min_element(v.begin(), v.end()) / 1000,
             *std::max_element(v.begin(), v.end()) / 1000, v.size());
    return text;
}

// A run's figure as seconds, or the word for a run that wrote nothing.
inline std::string seconds(const std::optional<double>& ms)
{
    if (!ms)
        return "FAILED";
    char text[32];
    snprintf(text, sizeof text, "%.3f s", *ms / 1000);
    return text;
}

inline std::vector<std::string> splitCommas(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item);
    return items;
}

// Reads the options every board bench takes; false on a wrong one.
// `extra` is shown in the usage line.
inline bool parseOptions(int argc, char** argv, Options& options, const char* extra = "")
{
    bool good = true;
    for (int i = 1; i < argc; i += 2)
    {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            good = false;
        else if (a == "--loader")
            options.loader = argv[i + 1];
        else if (a == "--board-tool")
            options.tool = argv[i + 1];
        else if (a == "--board-lib")
            options.lib = argv[i + 1];
        else if (a == "--runs")
            options.runs = std::atoi(argv[i + 1]);
        else if (a == "--boot-runs")
            options.bootRuns = std::atoi(argv[i + 1]);
        else if (a == "--paces")
            options.paces = splitCommas(argv[i + 1]);
        else
            good = false;
    }
    for (const std::string& pace : options.paces)
        good = good && (pace == "real" || pace == "instant");
    good = good && !options.loader.empty() && !options.tool.empty() && !options.lib.empty() &&
           options.runs >= 0 && options.bootRuns >= 0;
    if (!good)
    {
        fprintf(stderr,
                "usage: %s --loader LOADER --board-tool TOOL --board-lib DIR [--runs N] "
                "[--boot-runs N] [--paces real,instant]%s\n",
                argv[0], extra);
        return false;
    }
    // A wrong path is told at once, not after every run has waited for it.
    for (const std::string& program : {options.loader, options.tool})
    {
        if (access(program.c_str(), X_OK) != 0)
        {
            fprintf(stderr, "%s: no such program: %s\n", argv[0], program.c_str());
            return false;
        }
    }
    struct stat folder;
    if (stat(options.lib.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    {
        fprintf(stderr, "%s: no such folder: %s\n", argv[0], options.lib.c_str());
        return false;
    }
    return true;
}

// The emulated board of one bench, in its scratch folder, and what went
// missing.
class Bench
{
public:
    // `bootloader`: "dfu" or "halfkay"; `flashEnd`: the end of the flash
    // below the bootloader, which the image fills and a dump holds.
    Bench(const Options& options, const std::string& dir, const std::string& bootloader,
          unsigned flashEnd)
        : options(options), dir(dir), bootloader(bootloader), flashEnd(flashEnd),
          boardFile(dir + "/board"), firmware(dir + "/image.hex")
    {
    }

    const Options& options;
    const std::string dir;
    const std::string bootloader;
    const unsigned flashEnd;
    const std::string boardFile;
    const std::string firmware;
    std::string image; // srec_cat's reading of the firmware, 0 to flashEnd - 1
    int failures = 0;  // runs that did not write the image, figures missing

    // The environment of the loader and the tools it runs, the image and
    // the old firmware; false when srec_cat cannot make them.
    bool setUp()
    {
        // The loader and the tools get the board from the environment; this
        // process has loaded its libraries already and never loads the
        // stand-ins. The loader's lock is taken in a runtime folder of the
        // bench's own.
        const std::string runtime = dir + "/runtime";
        mkdir(runtime.c_str(), 0700);
        wxSetEnv("XDG_RUNTIME_DIR", wxString::FromUTF8(runtime));
        wxSetEnv("LD_LIBRARY_PATH", wxString::FromUTF8(options.lib));
        wxSetEnv("TAVIX_EMULATED_BOARD", wxString::FromUTF8(boardFile));

        std::ofstream(firmware) << firmwareImage(flashEnd, "\n");
        char end[16];
        snprintf(end, sizeof end, "0x%X", flashEnd);
        const std::string d = shellQuoted(dir);
        if (!commandOutput("srec_cat " + shellQuoted(firmware) + " -intel -fill 0xFF 0 " + end +
                           " -o " + d + "/image.bin -binary") ||
            !commandOutput(std::string("srec_cat -generate 0 ") + end +
                           " -repeat-string 'old firmware ' -o " + d + "/old.bin -binary"))
        {
            fprintf(stderr, "srec_cat failed (tools/install-test-deps.sh installs it)\n");
            return false;
        }
        image = readFileBytes(dir + "/image.bin");
        printf("loader: %s; %s board; image: %zu bytes of flash, %zu bytes of Intel HEX\n",
               options.loader.c_str(), bootloader.c_str(), image.size(),
               readFileBytes(firmware).size());
        fflush(stdout);
        return image.size() == flashEnd;
    }

    std::optional<std::string> board(const std::string& verb, const std::string& args = "") const
    {
        return commandOutput(shellQuoted(options.tool) + " " + verb + " " + shellQuoted(boardFile) +
                             " " + args);
    }

    long long info(const std::string& name) const
    {
        std::istringstream lines(board("info").value_or(""));
        std::string key;
        std::string value;
        while (lines >> key >> value)
        {
            if (key == name)
                return std::atoll(value.c_str());
        }
        return -1;
    }

    // Whether the board holds the image, byte for byte, and started it.
    bool holdsTheImage() const
    {
        board("dump", shellQuoted(dir + "/dump.bin"));
        return readFileBytes(dir + "/dump.bin") == image &&
               board("state").value_or("") == "started\n";
    }

    // A board with old firmware at the given pace, in its bootloader or not.
    bool fresh(const std::string& pace, bool inBootloader) const
    {
        // A DFU board is the tool's own default.
        const std::string kind = bootloader == "dfu" ? "" : " --bootloader " + bootloader;
        return board("create", "--firmware " + shellQuoted(dir + "/old.bin") + kind) &&
               board("pace", pace) && (!inBootloader || board("boot"));
    }

    // A run that wrote nothing: told, and the bench will fail.
    void failed(const std::string& what)
    {
        ++failures;
        printf("  %s FAILED\n", what.c_str());
        fflush(stdout);
    }

    // A program run from a shell, the board already in its bootloader, the
    // board checked after it; its time.
    std::optional<double> shellWrite(const std::string& what, const std::string& command,
                                     const std::string& pace)
    {
        if (!fresh(pace, true))
        {
            failed(what + ": the board could not be made");
            return std::nullopt;
        }
        const auto begun = Clock::now();
        const int status = system((command + " >/dev/null 2>&1").c_str());
        const double ms = sinceMs(begun);
        if (status != 0 || !holdsTheImage())
        {
            failed(what + (status != 0 ? ": exit status " + std::to_string(status)
                                       : std::string(": the board does not hold the image")));
            return std::nullopt;
        }
        return ms;
    }

    // The end status: 1 when a figure is missing.
    int status(const Figures& figures) const
    {
        bool missing = failures > 0;
        for (const std::vector<double>& figure : figures)
            missing = missing || figure.empty();
        if (missing)
            printf("FIGURES MISSING: %d runs did not write the image\n", failures);
        fflush(stdout);
        return missing ? 1 : 0;
    }
};

// Serves the dialog's event loop until `condition` holds; false after
// `timeoutMs`.
inline bool serveUntil(const std::function<bool()>& condition, int timeoutMs)
{
    WaitPace pace;
    pace.pauseMs = 1;
    pace.meanwhile = [] { wxYield(); };
    return static_cast<bool>(waitUntil("", condition, timeoutMs, pace));
}

inline wxString logText(CustomDialog& d)
{
    return (d.*(&DialogAccess::m_log))->GetValue();
}

inline bool runEnded(CustomDialog& d)
{
    const wxString text = logText(d);
    return text == "Successfully flashed." || text.StartsWith("Finished with err code");
}

// The dialog's run, the board already in its bootloader: OK to the result.
inline std::optional<double> dialogWrite(Bench& bench, CustomDialog& d, const std::string& pace)
{
    if (!bench.fresh(pace, true))
    {
        bench.failed("dialog run: the board could not be made");
        return std::nullopt;
    }
    const auto ok = Clock::now();
    flash(d, wxString::FromUTF8(bench.firmware));
    const bool ended = serveUntil([&] { return runEnded(d); }, 180000);
    const double ms = sinceMs(ok);
    if (!ended || logText(d) != "Successfully flashed." || !bench.holdsTheImage())
    {
        bench.failed(!ended ? std::string("dialog run: not ended in 180 s")
                     : logText(d) != "Successfully flashed."
                         ? "dialog run: " + std::string(logText(d).utf8_str())
                         : std::string("dialog run: the board does not hold the image"));
        serveUntil([&] { return !(d.*(&DialogAccess::m_process)); }, 180000);
        return std::nullopt;
    }
    return ms;
}

// The writes at one pace, taking turns, the order turned each run so that
// none always meets the machine's busier moments: the dialog's run, the
// loader alone from a shell (`loaderAlone`) and `tool` alone (`toolWrite`,
// its time). Prints each run's times, then their spread, the tool's own
// lines by `toolSpread`; adds the three figures.
inline void paceWrites(Bench& bench, CustomDialog& d, const std::string& pace,
                       const std::string& loaderAlone, const std::string& tool,
                       const std::function<std::optional<double>()>& toolWrite,
                       const std::function<void(const std::vector<double>&)>& toolSpread,
                       Figures& figures)
{
    std::vector<double> dialog, loader, alone;
    for (int run = 0; run < bench.options.runs; ++run)
    {
        std::optional<double> dialogMs, loaderMs, aloneMs;
        for (int turn = 0; turn < 3; ++turn)
        {
            const int which = (turn + run) % 3;
            if (which == 0)
                dialogMs = dialogWrite(bench, d, pace);
            else if (which == 1)
                loaderMs = bench.shellWrite("loader alone", loaderAlone, pace);
            else
                aloneMs = toolWrite();
        }
        if (dialogMs)
            dialog.push_back(*dialogMs);
        if (loaderMs)
            loader.push_back(*loaderMs);
        if (aloneMs)
            alone.push_back(*aloneMs);
        printf("%s pace, run %d: dialog and loader %s, loader alone %s, %s alone %s\n",
               pace.c_str(), run + 1, seconds(dialogMs).c_str(), seconds(loaderMs).c_str(),
               tool.c_str(), seconds(aloneMs).c_str());
        fflush(stdout);
    }
    printf("write at the %s pace:\n", pace.c_str());
    printf("  dialog and loader, OK to \"Successfully flashed.\": %s\n", spread(dialog).c_str());
    printf("  loader alone from a shell: %s\n", spread(loader).c_str());
    toolSpread(alone);
    if (!dialog.empty() && !alone.empty())
        printf("  ratio of the medians %.3f (target 1.10 or less at the real pace), "
               "added %.0f ms\n",
               median(dialog) / median(alone), median(dialog) - median(alone));
    else
        printf("  ratio of the medians: MISSING\n");
    fflush(stdout);
    if (bench.options.runs > 0)
        figures.insert(figures.end(), {dialog, loader, alone});
}

// Boot pressed while the loader looks for the board, to the first erase
// (DFU) or first block (HalfKay, whose first block erases the chip)
// reaching the board: a fresh board not in its bootloader, a run started
// from the dialog, and once the loader has looked for the board, Boot
// pressed a random 0 to 999 ms later (the same presses in every run). A
// press that did not end in the image written ends the presses.
inline std::vector<double> bootPresses(Bench& bench, CustomDialog& d, const char* first)
{
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delayMs(0, 999);
    std::vector<double> latencies;
    for (int run = 0; run < bench.options.bootRuns; ++run)
    {
        const int delay = delayMs(random);
        if (!bench.fresh("instant", false))
        {
            bench.failed("Boot press " + std::to_string(run + 1) + ": the board could not be made");
            break;
        }
        flash(d, wxString::FromUTF8(bench.firmware));
        // Looked at less often than the run's end: each look starts a process.
        const auto looking = Clock::now();
        bool pressed = serveUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return bench.info("lookups") > 0 || runEnded(d);
            },
            60000);
        pressed = pressed && !runEnded(d) &&
                  serveUntil([&] { return sinceMs(looking) >= delay; }, 2000) &&
                  bench.board("boot");
        const bool ended = serveUntil([&] { return runEnded(d); }, 180000);
        const long long shown = bench.info("shown-at-ms");
        const long long erased = bench.info("erase-at-ms");
        if (!pressed || !ended || logText(d) != "Successfully flashed." || !bench.holdsTheImage() ||
            shown <= 0 || erased < shown)
        {
            bench.failed("Boot press " + std::to_string(run + 1) + " (" +
                         std::string(logText(d).utf8_str()) + ")");
            serveUntil([&] { return !(d.*(&DialogAccess::m_process)); }, 180000);
            break;
        }
        latencies.push_back(static_cast<double>(erased - shown));
        printf("Boot pressed %d ms after the loader's first look: %s %lld ms later\n", delay, first,
               erased - shown);
        fflush(stdout);
    }
    if (latencies.empty())
    {
        if (bench.options.bootRuns > 0)
            printf("Boot pressed to %s: MISSING\n", first);
        return latencies;
    }
    printf("Boot pressed to %s: median %.0f ms (%.0f to %.0f, %zu presses; target 500 ms "
           "or less)\n",
           first, median(latencies), *std::min_element(latencies.begin(), latencies.end()),
           *std::max_element(latencies.begin(), latencies.end()), latencies.size());
    fflush(stdout);
    return latencies;
}

// The bench's runs, all in one dialog: `writes`, which adds their figures,
// then the Boot presses to `first`; the end status.
inline int measure(Bench& bench, const char* first,
                   const std::function<void(CustomDialog&, Figures&)>& writes)
{
    Figures figures;
    testApp().runDialog([&](CustomDialog& dialog) {
        writes(dialog, figures);
        const std::vector<double> boot = bootPresses(bench, dialog, first);
        if (bench.options.bootRuns > 0)
            figures.push_back(boot);
    });
    return bench.status(figures);
}

} // namespace board_bench
