// Measures, through the real dialog and a fake loader:
//   end of run    time from the loader's exit to "Successfully flashed."
//   output load   per-tick cost as the log grows, the longest time the
//                 event loop went unserved, and whether every byte arrived
// Usage: flash_bench FAKE_LOADER [--runs N] [--paced BYTES SECONDS] [--burst BYTES]
#include "app/MyApp.h"
#include "flasher/CustomDialog.h"
#include "support/hex_image.h"
#include "support/modal_end.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/sstream.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

class BenchApp : public MyApp
{
public:
    bool OnInit() override { return true; }
    void Exit() override
    {
        if (wxDialog* dialog = endModalDialogKeepingIt())
            m_closed = dialog;
    }
    void finishClose()
    {
        if (m_closed)
            m_closed->Destroy();
        m_closed = nullptr;
        DeletePendingObjects();
    }

private:
    wxDialog* m_closed = nullptr;
};

struct Access : CustomDialog
{
    using CustomDialog::flashFile;
    using CustomDialog::m_log;
    using CustomDialog::m_process;
    using CustomDialog::m_timer;
};

wxString g_loader;
wxString g_dir;

BenchApp& app()
{
    return *static_cast<BenchApp*>(wxTheApp);
}

void withDialog(const std::function<void(CustomDialog&)>& body)
{
    app().CallAfter([body] {
        for (wxWindow* window : wxTopLevelWindows)
        {
            if (auto* dialog = dynamic_cast<CustomDialog*>(window))
            {
                body(*dialog);
                dialog->Close();
                return;
            }
        }
    });
    new CustomDialog(&app(), "Tavix firmware flasher");
    app().finishClose();
}

wxTextCtrl& logOf(CustomDialog& d)
{
    return *(d.*(&Access::m_log));
}
bool running(CustomDialog& d)
{
    return d.*(&Access::m_process) != nullptr;
}
void flash(CustomDialog& d, const wxString& path)
{
    (d.*(&Access::flashFile))(path, path);
}

double sinceMs(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double monotonicNowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void setScript(const std::string& script)
{
    wxSetEnv("FAKE_LOADER_SCRIPT", wxString::FromUTF8(script));
}

bool exists(const wxString& path)
{
    return wxFileName::FileExists(path);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void endOfRun(int runs, const wxString& firmware)
{
    const std::string stamp = std::string((g_dir + "/stamp").utf8_str());
    setScript("stamp " + stamp + "\nexit 0");
    std::vector<double> latencies;
    withDialog([&](CustomDialog& d) {
        for (int run = 0; run < runs; ++run)
        {
            wxRemoveFile(g_dir + "/stamp");
            flash(d, firmware);
            // Served as fast as the event loop can go: no sleeping here.
            while (logOf(d).GetValue() != "Successfully flashed.")
                wxYield();
            const double shown = monotonicNowNs();
            std::ifstream in(stamp);
            double exited = 0;
            in >> exited;
            latencies.push_back((shown - exited) / 1e6);
        }
    });
    std::sort(latencies.begin(), latencies.end());
    printf("end of run: loader exit -> \"Successfully flashed.\" over %d runs: median %.2f ms, "
           "min %.2f ms, max %.2f ms\n",
           runs, median(latencies), latencies.front(), latencies.back());
}

// Runs a loader that writes `total` bytes as `script` says, ticking once a
// second, and reports each tick.
void outputLoad(const char* name, const std::string& writeStep, size_t total,
                const wxString& firmware)
{
    const std::string done = std::string((g_dir + "/written").utf8_str());
    const std::string go = std::string((g_dir + "/go").utf8_str());
    wxRemoveFile(g_dir + "/written");
    wxRemoveFile(g_dir + "/go");
    setScript(writeStep + "\ntouch " + done + "\nwait " + go + "\nexit 0");
    withDialog([&](CustomDialog& d) {
        (d.*(&Access::m_timer)).Stop(); // the bench ticks, so that it can time each tick
        flash(d, firmware);
        const size_t launchLength = logOf(d).GetValue().length();
        printf("%s:\n  tick  log chars  tick ms\n", name);
        double longestTick = 0, longestStall = 0;
        int ticks = 0;
        auto lastTick = Clock::now();
        auto lastTurn = Clock::now();
        bool complete = false;
        while (!complete)
        {
            const double gap = sinceMs(lastTurn);
            longestStall = std::max(longestStall, gap);
            lastTurn = Clock::now();
            wxYield();
            wxMilliSleep(1);
            if (sinceMs(lastTick) < 1000)
                continue;
            lastTick = Clock::now();
            wxTimerEvent tick(d.*(&Access::m_timer));
            const auto t0 = Clock::now();
            d.ProcessWindowEvent(tick);
            const double ms = sinceMs(t0);
            longestTick = std::max(longestTick, ms);
            ++ticks;
            const size_t length = logOf(d).GetValue().length();
            printf("  %4d  %9zu  %7.2f\n", ticks, length, ms);
            complete = exists(done) && length >= launchLength + total;
            if (ticks > 120)
                break;
        }
        const size_t arrived = logOf(d).GetValue().length() - launchLength;
        printf("  every byte arrived: %s (%zu of %zu)\n", arrived == total ? "yes" : "NO", arrived,
               total);
        printf("  longest tick %.2f ms, longest event-loop stall %.2f ms\n", longestTick,
               longestStall);
        wxFile(g_dir + "/go", wxFile::write).Close();
        while (running(d))
            wxYield();
    });
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr,
                "usage: %s FAKE_LOADER [--runs N] [--paced BYTES SECONDS] [--burst BYTES]\n",
                argv[0]);
        return 2;
    }
    g_loader = argv[1];
    int runs = 30;
    size_t pacedBytes = 1 << 20, pacedSeconds = 20, burstBytes = 64 << 10;
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--runs")
            runs = std::atoi(argv[++i]);
        else if (a == "--paced")
        {
            pacedBytes = std::stoul(argv[++i]);
            pacedSeconds = std::stoul(argv[++i]);
        }
        else if (a == "--burst")
            burstBytes = std::stoul(argv[++i]);
    }
    wxDisableAsserts(); // as the program runs
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv))
        return 2;
    wxLog::EnableLogging(false);
    std::setlocale(LC_CTYPE, "");

    wxStringInputStream empty("");
    app().m_config = new wxFileConfig(empty);
    app().m_config->Write("DefaultFlashCommand2", "\"" + g_loader + "\" -v \"%s\"");
    g_dir = wxFileName::CreateTempFileName("tavix-bench");
    wxRemoveFile(g_dir);
    wxFileName::Mkdir(g_dir);
    const wxString firmware = g_dir + "/firmware.hex";
    std::ofstream(firmware.fn_str()) << smallFirmwareImage();

    endOfRun(runs, firmware);

    const size_t chunk = 512;
    const size_t chunks = pacedBytes / chunk;
    const long interval = static_cast<long>(pacedSeconds * 1000 / std::max<size_t>(chunks, 1));
    outputLoad(("paced: " + std::to_string(pacedBytes) + " bytes over about " +
                std::to_string(pacedSeconds) + " s")
                   .c_str(),
               "outpace " + std::to_string(pacedBytes) + " " + std::to_string(chunk) + " " +
                   std::to_string(interval),
               pacedBytes, firmware);
    outputLoad(("burst: " + std::to_string(burstBytes) + " bytes at once").c_str(),
               "outfill " + std::to_string(burstBytes), burstBytes, firmware);

    wxFileName::Rmdir(g_dir, wxPATH_RMDIR_RECURSIVE);
    wxEntryCleanup();
    return 0;
}
