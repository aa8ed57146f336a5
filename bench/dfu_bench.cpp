// Measures the shipped DFU loader run by the real dialog, in-process, and
// Debian's dfu-programmer writing the emulated AT90USB1286
// (cli_loader/emulated_board) a 120 KiB image:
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
// that did not write it is told and not counted.
// Usage: dfu_bench --loader LOADER --board-tool TOOL --board-lib DIR
//                  [--runs N] [--boot-runs N] [--paces real,instant]
#include "dialog_bench.h"

#include "flasher/CustomDialog.h"
#include "support/dialog_access.h"
#include "support/file_bytes.h"
#include "support/hex_image.h"
#include "support/test_app.h"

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
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string loader, tool, lib;
    int runs = 7;
    int bootRuns = 15;
    std::vector<std::string> paces = {"real", "instant"};
};

Options g_options;
std::string g_dir;   // scratch folder
std::string g_board; // the board file
std::string g_image; // srec_cat's reading of the firmware, 0 to 0x1DFFF

double sinceMs(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The test paths hold no quote.
std::string shellQuoted(const std::string& text)
{
    return "'" + text + "'";
}

// A shell command's standard output, or none when it fails.
std::optional<std::string> commandOutput(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> board(const std::string& verb, const std::string& args = "")
{
    return commandOutput(shellQuoted(g_options.tool) + " " + verb + " " + shellQuoted(g_board) +
                         " " + args);
}

long long info(const std::string& name)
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

bool boardHoldsTheImage()
{
    board("dump", shellQuoted(g_dir + "/dump.bin"));
    return readFileBytes(g_dir + "/dump.bin") == g_image &&
           board("state").value_or("") == "started\n";
}

// A board with old firmware at the given pace, in its bootloader or not.
bool freshBoard(const std::string& pace, bool bootloader)
{
    return board("create", "--firmware " + shellQuoted(g_dir + "/old.bin")) &&
           board("pace", pace) && (!bootloader || board("boot"));
}

// Serves the dialog's event loop until `condition` holds; false after
// `timeoutMs`.
bool serveUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto start = Clock::now();
    while (!condition())
    {
        if (sinceMs(start) > timeoutMs)
            return false;
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

wxString logText(CustomDialog& d)
{
    return (d.*(&DialogAccess::m_log))->GetValue();
}

bool runEnded(CustomDialog& d)
{
    const wxString text = logText(d);
    return text == "Successfully flashed." || text.StartsWith("Finished with err code");
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds, shown as seconds.
std::string spread(const std::vector<double>& v)
{
    if (v.empty())
        return "none";
    char text[160];
    snprintf(text, sizeof text, "median %.3f s (%.3f to %.3f, %zu runs)", median(v) / 1000,
             *std::min_element(v.begin(), v.end()) / 1000,
             *std::max_element(v.begin(), v.end()) / 1000, v.size());
    return text;
}

// The dialog's run, the board already in its bootloader: OK to the result.
std::optional<double> dialogWrite(CustomDialog& d, const wxString& firmware,
                                  const std::string& pace)
{
    if (!freshBoard(pace, true))
        return std::nullopt;
    const auto ok = Clock::now();
    flash(d, firmware);
    if (!serveUntil([&] { return runEnded(d); }, 120000))
        return std::nullopt;
    const double ms = sinceMs(ok);
    if (logText(d) != "Successfully flashed." || !boardHoldsTheImage())
    {
        printf("  dialog run FAILED: %s\n", static_cast<const char*>(logText(d).utf8_str()));
        return std::nullopt;
    }
    return ms;
}

// The loader alone from a shell, the board already in its bootloader.
std::optional<double> loaderWrite(const std::string& firmware, const std::string& pace)
{
    if (!freshBoard(pace, true))
        return std::nullopt;
    const std::string command = shellQuoted(g_options.loader) + " --timeout 60 " +
                                shellQuoted(firmware) + " >/dev/null 2>&1";
    const auto begun = Clock::now();
    const int status = system(command.c_str());
    const double ms = sinceMs(begun);
    if (status != 0 || !boardHoldsTheImage())
    {
        printf("  loader run FAILED\n");
        return std::nullopt;
    }
    return ms;
}

// dfu-programmer's three steps from a shell; each step's time.
std::optional<std::vector<double>>
dfuProgrammerWrite(const std::string& firmware, const std::string& pace, const std::string& start)
{
    if (!freshBoard(pace, true))
        return std::nullopt;
    std::vector<double> steps;
    for (const std::string& step : {std::string("erase"), "flash " + shellQuoted(firmware), start})
    {
        const std::string command = "dfu-programmer at90usb1286 " + step + " >/dev/null 2>&1";
        const auto begun = Clock::now();
        const int status = system(command.c_str());
        steps.push_back(sinceMs(begun));
        if (status != 0)
        {
            printf("  dfu-programmer %s FAILED\n", step.c_str());
            return std::nullopt;
        }
    }
    if (!boardHoldsTheImage())
    {
        printf("  dfu-programmer run FAILED: the board does not hold the image\n");
        return std::nullopt;
    }
    return steps;
}

void writes(CustomDialog& d, const wxString& firmware)
{
    // The start command's name changed in later dfu-programmer versions.
    const std::string help = commandOutput("dfu-programmer --help 2>&1").value_or("");
    const std::string start = help.find("launch") != std::string::npos ? "launch" : "start";
    const std::string file(firmware.utf8_str());
    for (const std::string& pace : g_options.paces)
    {
        std::vector<double> dialog, loader, alone, erase, write, started;
        for (int run = 0; run < g_options.runs; ++run)
        {
            // Taking turns, the order turned each run, so that none always
            // meets the machine's busier moments.
            for (int turn = 0; turn < 3; ++turn)
            {
                const int which = (turn + run) % 3;
                if (which == 0)
                {
                    if (const std::optional<double> ms = dialogWrite(d, firmware, pace))
                        dialog.push_back(*ms);
                }
                else if (which == 1)
                {
                    if (const std::optional<double> ms = loaderWrite(file, pace))
                        loader.push_back(*ms);
                }
                else if (const auto steps = dfuProgrammerWrite(file, pace, start))
                {
                    erase.push_back((*steps)[0]);
                    write.push_back((*steps)[1]);
                    started.push_back((*steps)[2]);
                    alone.push_back((*steps)[0] + (*steps)[1] + (*steps)[2]);
                }
            }
            printf("%s pace, run %d: dialog and loader %.3f s, loader alone %.3f s, "
                   "dfu-programmer alone %.3f s\n",
                   pace.c_str(), run + 1, dialog.empty() ? -1 : dialog.back() / 1000,
                   loader.empty() ? -1 : loader.back() / 1000,
                   alone.empty() ? -1 : alone.back() / 1000);
            fflush(stdout);
        }
        printf("write at the %s pace:\n", pace.c_str());
        printf("  dialog and loader, OK to \"Successfully flashed.\": %s\n",
               spread(dialog).c_str());
        printf("  loader alone from a shell: %s\n", spread(loader).c_str());
        printf("  dfu-programmer alone, erase + flash + %s: %s\n", start.c_str(),
               spread(alone).c_str());
        printf("    erase %s\n    flash %s\n    %s %s\n", spread(erase).c_str(),
               spread(write).c_str(), start.c_str(), spread(started).c_str());
        if (!dialog.empty() && !alone.empty())
            printf("  ratio of the medians %.3f (target 1.10 or less at the real pace), "
                   "added %.0f ms\n",
                   median(dialog) / median(alone), median(dialog) - median(alone));
        fflush(stdout);
    }
}

void bootToErase(CustomDialog& d, const wxString& firmware)
{
    std::mt19937 random(20261216); // the same presses in every run of the bench
    std::uniform_int_distribution<int> delayMs(0, 999);
    std::vector<double> latencies;
    int failed = 0;
    for (int run = 0; run < g_options.bootRuns; ++run)
    {
        const int delay = delayMs(random);
        if (!freshBoard("instant", false))
            return;
        flash(d, firmware);
        // Looked at less often than the run's end: each look starts a process.
        const auto looking = Clock::now();
        bool pressed = serveUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return info("lookups") > 0;
            },
            60000);
        pressed =
            pressed && serveUntil([&] { return sinceMs(looking) >= delay; }, 2000) && board("boot");
        const bool ended = serveUntil([&] { return runEnded(d); }, 120000);
        const long long shown = info("shown-at-ms");
        const long long erased = info("erase-at-ms");
        if (!pressed || !ended || logText(d) != "Successfully flashed." || !boardHoldsTheImage() ||
            shown <= 0 || erased < shown)
        {
            ++failed;
            printf("Boot press %d FAILED: %s\n", run + 1,
                   static_cast<const char*>(logText(d).utf8_str()));
            continue;
        }
        latencies.push_back(static_cast<double>(erased - shown));
        printf("Boot pressed %d ms after the loader's first look: erase %lld ms later\n", delay,
               erased - shown);
        fflush(stdout);
    }
    if (latencies.empty())
        return;
    printf("Boot pressed to erase begun: median %.0f ms (%.0f to %.0f, %zu presses; target 500 ms "
           "or less)%s\n",
           median(latencies), *std::min_element(latencies.begin(), latencies.end()),
           *std::max_element(latencies.begin(), latencies.end()), latencies.size(),
           failed ? (", " + std::to_string(failed) + " presses failed").c_str() : "");
}

std::vector<std::string> splitCommas(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item);
    return items;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--loader")
            g_options.loader = argv[i + 1];
        else if (a == "--board-tool")
            g_options.tool = argv[i + 1];
        else if (a == "--board-lib")
            g_options.lib = argv[i + 1];
        else if (a == "--runs")
            g_options.runs = std::atoi(argv[i + 1]);
        else if (a == "--boot-runs")
            g_options.bootRuns = std::atoi(argv[i + 1]);
        else if (a == "--paces")
            g_options.paces = splitCommas(argv[i + 1]);
    }
    if (g_options.loader.empty() || g_options.tool.empty() || g_options.lib.empty())
    {
        fprintf(stderr,
                "usage: %s --loader LOADER --board-tool TOOL --board-lib DIR [--runs N] "
                "[--boot-runs N] [--paces real,instant]\n",
                argv[0]);
        return 2;
    }
    DialogBench bench(argv, wxString::FromUTF8(g_options.loader));
    if (!bench.ok())
        return 2;
    setFlashCommandTemplate(*testApp().m_config,
                            "\"" + wxString::FromUTF8(g_options.loader) + "\" --timeout 60 \"%s\"");
    g_dir = std::string(bench.dir.utf8_str());
    g_board = g_dir + "/board";
    // The loader and dfu-programmer get the board from the environment;
    // this process has loaded its libraries already and never loads the
    // stand-in.
    wxSetEnv("LD_LIBRARY_PATH", wxString::FromUTF8(g_options.lib));
    wxSetEnv("TAVIX_EMULATED_BOARD", wxString::FromUTF8(g_board));

    const std::string firmware = g_dir + "/image.hex";
    std::ofstream(firmware) << firmwareImage(0x1E000, "\n");
    const std::string d = shellQuoted(g_dir);
    if (!commandOutput("srec_cat " + shellQuoted(firmware) + " -intel -fill 0xFF 0 0x1E000 -o " +
                       d + "/image.bin -binary") ||
        !commandOutput("srec_cat -generate 0 0x1E000 -repeat-string 'old firmware ' -o " + d +
                       "/old.bin -binary"))
    {
        fprintf(stderr, "srec_cat failed (tools/install-deps.sh installs it)\n");
        return 2;
    }
    g_image = readFileBytes(g_dir + "/image.bin");

    printf("loader: %s; image: %zu bytes of flash, %zu bytes of Intel HEX\n",
           g_options.loader.c_str(), g_image.size(), readFileBytes(firmware).size());
    fflush(stdout);
    testApp().runDialog([&](CustomDialog& dialog) {
        writes(dialog, wxString::FromUTF8(firmware));
        bootToErase(dialog, wxString::FromUTF8(firmware));
    });
    return 0;
}
