// Measures, through the real dialog and a fake loader:
//   end of run    time from the loader's exit to "Successfully flashed."
// (What a chatty loader costs is output_bench's and close_probe's.)
// Usage: flash_bench FAKE_LOADER [--runs N]
#include "dialog_bench.h"

#include "flasher/CustomDialog.h"
#include "support/dialog_access.h"
#include "support/test_app.h"

#include <wx/filename.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

wxString g_loader;
wxString g_dir;

wxTextCtrl& logOf(CustomDialog& d)
{
    return *(d.*(&DialogAccess::m_log));
}

// The loader's stamp is subtracted from this reading in another process, which works because
// CLOCK_MONOTONIC has one starting point system-wide. A double holds whole nanoseconds exactly up
// to 2^53, about 104 days of uptime.
double monotonicNowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A child process inherits the environment as it stands at launch, so this has to run before
// flash().
void setScript(const std::string& script)
{
    wxSetEnv("FAKE_LOADER_SCRIPT", wxString::FromUTF8(script));
}

// Sorts its own copy. An even count yields the upper of the two middle values: 30 runs give index
// 15, the 16th smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// False when a run did not end in "Successfully flashed." with the
// loader's stamp written: its figure is missing.
bool endOfRun(int runs, const wxString& firmware)
{
    const std::string stamp = std::string((g_dir + "/stamp").utf8_str());
    setScript("stamp " + stamp + "\nexit 0");
    std::vector<double> latencies;
    bool complete = true;
    testApp().runDialog([&](CustomDialog& d) {
        for (int run = 0; run < runs && complete; ++run)
        {
            wxRemoveFile(g_dir + "/stamp");
            flash(d, firmware);
            // Served as fast as the event loop can go: no sleeping here.
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (logOf(d).GetValue() != "Successfully flashed." && Clock::now() < deadline)
                wxYield();
            const double shown = monotonicNowNs();
            std::ifstream in(stamp);
            double exited = 0;
            complete =
                logOf(d).GetValue() == "Successfully flashed." && (in >> exited) && exited > 0;
            if (complete)
                latencies.push_back((shown - exited) / 1e6);
            else
                printf("end of run, run %d FAILED: %s\n", run + 1,
                       static_cast<const char*>(logOf(d).GetValue().utf8_str()));
        }
    });
    if (!complete || latencies.empty())
    {
        printf("end of run: FIGURES MISSING\n");
        return false;
    }
    std::sort(latencies.begin(), latencies.end());
    printf("end of run: loader exit -> \"Successfully flashed.\" over %d runs: median %.2f ms, "
           "min %.2f ms, max %.2f ms\n",
           runs, median(latencies), latencies.front(), latencies.back());
    return true;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s FAKE_LOADER [--runs N]\n", argv[0]);
        return 2;
    }
    g_loader = argv[1];
    int runs = 30;
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::atoi(argv[++i]);
    }
    DialogBench bench(argv, g_loader);
    if (!bench.ok())
        return 2;
    g_dir = bench.dir;
    return endOfRun(runs, bench.firmware) ? 0 : 1;
}
