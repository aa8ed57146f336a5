// Measures the check of a full 128 KiB firmware image before it is offered:
// the file read and checked, as the dialog does, and the check alone on
// text in memory.
// Usage: firmware_check_bench [--runs N]
#include "firmware/firmware_check.h"
#include "support/hex_image.h"

#include <wx/filename.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct Figures
{
    double median, max;
};

Figures timeRuns(int runs, const std::function<bool()>& once)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = Clock::now();
        if (!once())
        {
            fprintf(stderr, "the image did not pass the check\n");
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 200;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    std::setlocale(LC_ALL, "");

    // As a linker writes it: 16-byte records, CR LF, an address record at each 64 KiB.
    const std::string image = firmwareImage(kFlashSize, "\r\n");
    const wxString path = wxFileName::CreateTempFileName("tavix-bench-image");
    std::ofstream(path.fn_str(), std::ios::binary) << image;

    const Figures file = timeRuns(runs, [&] { return checkFirmwareFile(path).passed(); });
    const Figures memory = timeRuns(
        runs, [&] { return checkFirmwareText(image.data(), image.size(), path).passed(); });
    wxRemoveFile(path);

    printf("image: %lu KiB of data, %zu bytes of text, %d runs each\n", kFlashSize / 1024,
           image.size(), runs);
    printf("file read and checked: median %.2f ms, max %.2f ms (target under 20 ms)\n", file.median,
           file.max);
    printf("check of text in memory: median %.2f ms, max %.2f ms\n", memory.median, memory.max);
    return 0;
}
