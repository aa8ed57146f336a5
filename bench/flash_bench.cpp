// Measures, through the real dialog and a fake loader:
//   end of run    time from the loader's exit to "Successfully flashed."
// (What a chatty loader costs is output_bench's and close_probe's.)
// Usage: flash_bench FAKE_LOADER [--runs N]
#include "app/MyApp.h"
#include "res/logo.h"

#include "app/settings.h"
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
    bool OnInit() override
    {
        FlashDialog::SetLogo(findLogo()); // the logo, as the program has it
        return true;
    }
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
void flash(CustomDialog& d, const wxString& path)
{
    (d.*(&Access::flashFile))(path, path);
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

} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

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
    wxDisableAsserts(); // as the program runs
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv))
        return 2;
    wxLog::EnableLogging(false);
    std::setlocale(LC_CTYPE, "");

    wxStringInputStream empty("");
    app().m_config = new wxFileConfig(empty);
    setFlashCommandTemplate(*app().m_config, "\"" + g_loader + "\" -v \"%s\"");
    g_dir = wxFileName::CreateTempFileName("tavix-bench");
    wxRemoveFile(g_dir);
    wxFileName::Mkdir(g_dir);
    const wxString firmware = g_dir + "/firmware.hex";
    std::ofstream(firmware.fn_str()) << smallFirmwareImage();

    endOfRun(runs, firmware);

    wxFileName::Rmdir(g_dir, wxPATH_RMDIR_RECURSIVE);
    wxEntryCleanup();
    return 0;
}
