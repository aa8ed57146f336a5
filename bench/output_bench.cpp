// Measures what a chatty loader costs the window, through the real dialog
// in-process and the test suite's fake loader. The bench stops the dialog's
// own timer and sends the same tick itself once a second, timing each tick;
// in between it serves the event loop one dispatch at a time, as the
// program's own loop does, timing each. The longest stall is the longest of
// these turns, the tick being one: how long a click or a close request could
// have waited. The toolkit's time in all between two ticks is told too.
//   paced    BYTES over about SECONDS: the dialog's tick against the old
//            whole-text tick (old_tick.h) on the same dialog's log box, the
//            two taking turns
//   bounds   the dialog's tick with the log box's bounds swapped for others,
//            under the paced load and under a flood (the loader writes FLOOD
//            bytes as fast as it can, so each tick reads all the pipe holds)
// Every byte is checked: in the run's record for the dialog's tick, in the
// log box for the old tick, which keeps everything there.
// Usage: output_bench FAKE_LOADER [--repeat N] [--paced BYTES SECONDS] [--flood BYTES]
//                     [--bounds LINES:CHARS,...] [--each-tick]
// --each-tick prints the time of every tick of every run as it ends.
#include "dialog_bench.h"
#include "old_tick.h"

#include "flasher/CustomDialog.h"
#include "flasher/MyProcess.h"
#include "platform/platform.h"
#include "run/output_tail.h"
#include "support/dialog_access.h"
#include "support/file_bytes.h"
#include "support/numbered_lines.h"
#include "support/run_record.h"
#include "support/test_app.h"

#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The log box's bounds are private to the dialog's log view; an explicit
// instantiation may name a private member, which lets the bench swap them
// for others.
LogView CustomDialog::*logViewMember();
template <LogView CustomDialog::*Member> struct LogViewOf
{
    friend LogView CustomDialog::*logViewMember() { return Member; }
};
template struct LogViewOf<&CustomDialog::m_logView>;
LogTail LogView::*logTailMember();
template <LogTail LogView::*Member> struct LogTailOf
{
    friend LogTail LogView::*logTailMember() { return Member; }
};
template struct LogTailOf<&LogView::m_tail>;

struct Bounds
{
    size_t lines = 0, chars = 0;
    std::string name() const
    {
        return std::to_string(lines) + " lines / " + std::to_string(chars / 1024) + " Ki chars";
    }
};
// The dialog's own, as flasher/Source.cpp sets them.
const Bounds kChosen{2000, 256 * 1024};

wxString g_dir;
bool g_eachTick = false; // print every run's ticks
wxString g_firmware;

double sinceMs(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double maxOf(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double minOf(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

wxString stateFolder()
{
    return g_dir + "/state/tavix-flasher";
}

// The one record in the state folder, which each run empties first.
wxString recordPath()
{
    wxArrayString files;
    if (wxDir::Exists(stateFolder()))
        wxDir::GetAllFiles(stateFolder(), &files, "run-*.log", wxDIR_FILES);
    return files.size() == 1 ? files[0] : wxString();
}

struct RunFigures
{
    std::vector<double> tickMs;
    std::vector<long> boxPositions; // what the log box holds after each tick
    // From each tick to the next: the longest single turn of the toolkit's
    // event loop, and the toolkit's time in all, both without the tick.
    std::vector<double> turnMs;
    std::vector<double> busyMs;
    double turnBeforeFirstTick = 0; // the dialog shown and the loader started
    bool everyByte = false;

    // The longest a click or a close request could have waited: the tick
    // is one turn of the program's loop, each dispatch of the toolkit another.
    double longestStall() const { return std::max(maxOf(tickMs), maxOf(turnMs)); }
    double longestBusy() const { return maxOf(busyMs); }
};

// Serves what the event loop has ready, one dispatch at a time as the
// program's own loop does, and returns the longest dispatch and the total.
std::pair<double, double> serveEvents()
{
    double longest = 0, total = 0;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    const auto timed = [&](const std::function<void()>& turn) {
        const auto start = Clock::now();
        turn();
        const double ms = sinceMs(start);
        longest = std::max(longest, ms);
        total += ms;
    };
    while (loop->Pending())
        timed([loop] { loop->Dispatch(); });
    timed([] { wxTheApp->ProcessPendingEvents(); });
    return {longest, total};
}

enum class TickKind
{
    Dialog,
    OldWholeText
};

// One run of a loader that writes `total` bytes as `writeStep` says, ticked
// once a second until every byte was read.
RunFigures loadRun(const std::string& writeStep, size_t total, TickKind kind, const Bounds& bounds)
{
    const wxString written = g_dir + "/written", go = g_dir + "/go";
    wxRemoveFile(written);
    wxRemoveFile(go);
    wxFileName::Rmdir(stateFolder(), wxPATH_RMDIR_RECURSIVE);
    wxSetEnv("FAKE_LOADER_SCRIPT",
             wxString::FromUTF8(writeStep + "\ntouch " + std::string(written.utf8_str()) +
                                "\nwait " + std::string(go.utf8_str()) + "\nexit 0"));
    const std::string expected = numberedLines(total);
    RunFigures figures;
    testApp().runDialog([&](CustomDialog& d) {
        wxTextCtrl& log = *(d.*(&DialogAccess::m_log));
        (d.*(&DialogAccess::m_timer)).Stop(); // the bench ticks, so that it can time each tick
        (d.*logViewMember()).*logTailMember() =
            LogTail(bounds.lines, bounds.chars, 1024, textControlNewlineWidth());
        flash(d, g_firmware);
        const wxString launchText = log.GetValue();
        const wxString record = recordPath();
        const size_t headLength = recordedOutputStart(readFileBytes(record.fn_str()));

        size_t drained = 0;
        bool complete = false;
        const int tickCap = static_cast<int>(total / (128 * 1024)) + 120;
        auto lastTick = Clock::now();
        while (!complete && static_cast<int>(figures.tickMs.size()) < tickCap)
        {
            const auto [longestTurn, busy] = serveEvents();
            if (figures.tickMs.empty())
                figures.turnBeforeFirstTick = std::max(figures.turnBeforeFirstTick, longestTurn);
            else
            {
                figures.turnMs.back() = std::max(figures.turnMs.back(), longestTurn);
                figures.busyMs.back() += busy;
            }
            wxMilliSleep(1);
            if (sinceMs(lastTick) < 1000)
                continue;
            lastTick = Clock::now();
            const auto start = Clock::now();
            if (kind == TickKind::Dialog)
            {
                wxTimerEvent tick(d.*(&DialogAccess::m_timer));
                d.ProcessWindowEvent(tick);
            }
            else
            {
                drained += old_tick::wholeTextTick(log, *(d.*(&DialogAccess::m_progress)),
                                                   *(d.*(&DialogAccess::m_process)));
            }
            figures.tickMs.push_back(sinceMs(start));
            figures.turnMs.push_back(0);
            figures.busyMs.push_back(0);

            figures.boxPositions.push_back(log.GetLastPosition());
            if (wxFileName::FileExists(written))
            {
                complete = kind == TickKind::Dialog
                               ? wxFileName::GetSize(record).GetValue() >= headLength + total
                               : drained >= total;
            }
        }
        if (complete && kind == TickKind::OldWholeText)
            figures.everyByte = log.GetValue() == launchText + wxString::FromUTF8(expected);
        wxFile(go, wxFile::write).Close();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (d.*(&DialogAccess::m_process) && Clock::now() < deadline)
            wxYield();
        if (complete && kind == TickKind::Dialog)
            figures.everyByte = recordHoldsExactly(readFileBytes(record.fn_str()), expected);
    });
    if (g_eachTick)
    {
        printf("    run of %s (%s), tick ms:", writeStep.c_str(),
               kind == TickKind::Dialog ? bounds.name().c_str() : "old whole-text tick");
        for (double ms : figures.tickMs)
            printf(" %.1f", ms);
        printf("\n");
        fflush(stdout);
    }
    return figures;
}

std::string pacedStep(size_t bytes, size_t seconds)
{
    const size_t chunk = 512;
    const size_t interval = seconds * 1000 / std::max<size_t>(bytes / chunk, 1);
    return "outpace " + std::to_string(bytes) + " " + std::to_string(chunk) + " " +
           std::to_string(interval);
}

std::string floodStep(size_t bytes)
{
    return "outfill " + std::to_string(bytes);
}

// Figures of one kind of run, over its repeats.
struct Series
{
    std::vector<RunFigures> runs;

    std::vector<double> each(const std::function<double(const RunFigures&)>& of) const
    {
        std::vector<double> values;
        for (const RunFigures& run : runs)
            values.push_back(of(run));
        return values;
    }
    // The median over the repeats of one figure of the tick with this index,
    // when every repeat had that tick.
    static double at(const std::vector<double>& values, size_t index, bool& all)
    {
        all = all && index < values.size();
        return all ? values[index] : 0;
    }
    double tick(size_t index) const
    {
        std::vector<double> values;
        bool all = true;
        for (const RunFigures& run : runs)
            values.push_back(at(run.tickMs, index, all));
        return all ? median(values) : -1;
    }
    double turn(size_t index) const
    {
        std::vector<double> values;
        bool all = true;
        for (const RunFigures& run : runs)
            values.push_back(at(run.turnMs, index, all));
        return all ? median(values) : -1;
    }
    double busy(size_t index) const
    {
        std::vector<double> values;
        bool all = true;
        for (const RunFigures& run : runs)
            values.push_back(at(run.busyMs, index, all));
        return all ? median(values) : -1;
    }
    // What the box holds near the end: the median of each run's figure after
    // its last full tick.
    long finalPositions() const
    {
        std::vector<double> values;
        for (const RunFigures& run : runs)
        {
            if (run.boxPositions.size() >= 2)
                values.push_back(
                    static_cast<double>(run.boxPositions[run.boxPositions.size() - 2]));
        }
        return static_cast<long>(median(values));
    }
    long positions(size_t index) const
    {
        std::vector<double> values;
        for (const RunFigures& run : runs)
        {
            if (index >= run.boxPositions.size())
                return -1;
            values.push_back(static_cast<double>(run.boxPositions[index]));
        }
        return static_cast<long>(median(values));
    }
    size_t ticks() const
    {
        size_t most = 0;
        for (const RunFigures& run : runs)
            most = std::max(most, run.tickMs.size());
        return most;
    }
    // Whether every run brought every byte.
    bool complete() const
    {
        return std::all_of(runs.begin(), runs.end(),
                           [](const RunFigures& run) { return run.everyByte; });
    }
    std::string bytesChecked() const
    {
        size_t good = 0;
        for (const RunFigures& run : runs)
            good += run.everyByte ? 1 : 0;
        return std::to_string(good) + " of " + std::to_string(runs.size()) + " runs";
    }
};

// "median M (min A, max B)" of one figure over the repeats.
std::string spread(const std::vector<double>& values)
{
    char text[96];
    snprintf(text, sizeof text, "median %.1f (%.1f to %.1f)", median(values), minOf(values),
             maxOf(values));
    return text;
}

// A run's typical tick in the steady state: the median of its second half.
double steadyTick(const RunFigures& run)
{
    const size_t half = run.tickMs.size() / 2;
    return median(
        std::vector<double>(run.tickMs.begin() + static_cast<long>(half), run.tickMs.end()));
}

double firstTicks(const RunFigures& run)
{
    const size_t n = std::min<size_t>(3, run.tickMs.size());
    return median(
        std::vector<double>(run.tickMs.begin(), run.tickMs.begin() + static_cast<long>(n)));
}

double lastTicks(const RunFigures& run)
{
    // The last tick only reads the tail end; the three before it are full ones.
    const size_t end = run.tickMs.size() > 1 ? run.tickMs.size() - 1 : run.tickMs.size();
    const size_t begin = end > 3 ? end - 3 : 0;
    return median(std::vector<double>(run.tickMs.begin() + static_cast<long>(begin),
                                      run.tickMs.begin() + static_cast<long>(end)));
}

void printSummary(const char* name, const Series& series)
{
    printf("  %s, %zu runs:\n", name, series.runs.size());
    printf("    tick ms: first three %s, last three %s\n", spread(series.each(firstTicks)).c_str(),
           spread(series.each(lastTicks)).c_str());
    printf("    longest tick ms %s\n",
           spread(series.each([](const RunFigures& r) { return maxOf(r.tickMs); })).c_str());
    printf("    longest stall ms (the tick or one turn of the toolkit's) %s\n",
           spread(series.each([](const RunFigures& r) { return r.longestStall(); })).c_str());
    printf("    longest time the toolkit was busy between two ticks, ms %s\n",
           spread(series.each([](const RunFigures& r) { return r.longestBusy(); })).c_str());
    printf("    before the first tick (dialog shown, loader started), longest turn ms %s\n",
           spread(series.each([](const RunFigures& r) { return r.turnBeforeFirstTick; })).c_str());
    printf("    every byte arrived: %s\n", series.bytesChecked().c_str());
    fflush(stdout);
}

// False when a run did not bring every byte.
bool pacedComparison(int repeat, size_t bytes, size_t seconds)
{
    printf("paced: %zu bytes over about %zu s, the dialog's tick against the old whole-text "
           "tick, %d runs each, taking turns\n",
           bytes, seconds, repeat);
    fflush(stdout);
    Series ours, old;
    for (int r = 0; r < repeat; ++r)
    {
        const bool oursFirst = r % 2 == 0;
        for (int turn = 0; turn < 2; ++turn)
        {
            if ((turn == 0) == oursFirst)
                ours.runs.push_back(
                    loadRun(pacedStep(bytes, seconds), bytes, TickKind::Dialog, kChosen));
            else
                old.runs.push_back(
                    loadRun(pacedStep(bytes, seconds), bytes, TickKind::OldWholeText, kChosen));
        }
    }
    printf("  medians per tick; turn: the toolkit's longest turn after that tick, busy: its "
           "time in all until the next\n");
    printf("  tick  ours: box chars  tick ms  turn ms  busy ms   old: box chars  tick ms  turn ms"
           "  busy ms\n");
    for (size_t i = 0; i < std::max(ours.ticks(), old.ticks()); ++i)
        printf("  %4zu  %15ld  %7.2f  %7.2f  %7.2f  %15ld  %7.2f  %7.2f  %7.2f\n", i + 1,
               ours.positions(i), ours.tick(i), ours.turn(i), ours.busy(i), old.positions(i),
               old.tick(i), old.turn(i), old.busy(i));
    printSummary("ours", ours);
    printSummary("old whole-text tick", old);
    return ours.complete() && old.complete();
}

// False when a run did not bring every byte.
bool boundComparison(int repeat, const std::vector<Bounds>& bounds, size_t pacedBytes,
                     size_t pacedSeconds, size_t floodBytes)
{
    printf("log box bounds: the dialog's tick, paced (%zu bytes over about %zu s) and flood "
           "(%zu bytes as fast as the loader writes), %d runs each\n",
           pacedBytes, pacedSeconds, floodBytes, repeat);
    fflush(stdout);
    std::vector<Series> paced(bounds.size()), flood(bounds.size());
    for (int r = 0; r < repeat; ++r)
    {
        for (size_t b = 0; b < bounds.size(); ++b)
        {
            paced[b].runs.push_back(loadRun(pacedStep(pacedBytes, pacedSeconds), pacedBytes,
                                            TickKind::Dialog, bounds[b]));
            flood[b].runs.push_back(
                loadRun(floodStep(floodBytes), floodBytes, TickKind::Dialog, bounds[b]));
        }
    }
    for (size_t b = 0; b < bounds.size(); ++b)
    {
        printf("  bound %s%s:\n", bounds[b].name().c_str(),
               bounds[b].lines == kChosen.lines && bounds[b].chars == kChosen.chars ? " (chosen)"
                                                                                    : "");
        const auto show = [](const char* load, const Series& s) {
            printf("    %s: box holds %ld chars at the end; steady tick ms %s; longest tick ms "
                   "%s; longest stall ms %s; longest busy ms %s; every byte: %s\n",
                   load, s.finalPositions(), spread(s.each(steadyTick)).c_str(),
                   spread(s.each([](const RunFigures& r) { return maxOf(r.tickMs); })).c_str(),
                   spread(s.each([](const RunFigures& r) { return r.longestStall(); })).c_str(),
                   spread(s.each([](const RunFigures& r) { return r.longestBusy(); })).c_str(),
                   s.bytesChecked().c_str());
        };
        show("paced", paced[b]);
        show("flood", flood[b]);
        fflush(stdout);
    }
    bool complete = true;
    for (size_t b = 0; b < bounds.size(); ++b)
        complete = complete && paced[b].complete() && flood[b].complete();
    return complete;
}

std::vector<Bounds> parseBounds(const std::string& text)
{
    std::vector<Bounds> bounds;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
    {
        const size_t colon = item.find(':');
        if (colon != std::string::npos)
            bounds.push_back(
                {std::stoul(item.substr(0, colon)), std::stoul(item.substr(colon + 1))});
    }
    return bounds;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr,
                "usage: %s FAKE_LOADER [--repeat N] [--paced BYTES SECONDS] [--flood BYTES] "
                "[--bounds LINES:CHARS,...] [--each-tick]\n",
                argv[0]);
        return 2;
    }
    const wxString loader = argv[1];
    int repeat = 3;
    size_t pacedBytes = 1 << 20, pacedSeconds = 20, floodBytes = 4 << 20;
    std::vector<Bounds> bounds = {
        {500, 64 * 1024}, {1000, 128 * 1024}, kChosen, {10000, 1024 * 1024}};
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--paced" && i + 2 < argc)
        {
            pacedBytes = std::stoul(argv[++i]);
            pacedSeconds = std::stoul(argv[++i]);
        }
        else if (a == "--flood" && i + 1 < argc)
            floodBytes = std::stoul(argv[++i]);
        else if (a == "--each-tick")
            g_eachTick = true;
        else if (a == "--bounds" && i + 1 < argc)
            bounds = parseBounds(argv[++i]);
    }
    DialogBench bench(argv, loader);
    if (!bench.ok())
        return 2;
    g_dir = bench.dir;
    g_firmware = bench.firmware;
    wxSetEnv("XDG_STATE_HOME", g_dir + "/state");

    // A run that did not bring every byte leaves its figures missing.
    bool complete = pacedComparison(repeat, pacedBytes, pacedSeconds);
    complete = boundComparison(repeat, bounds, pacedBytes, pacedSeconds, floodBytes) && complete;
    if (!complete)
        printf("FIGURES MISSING: a run did not bring every byte\n");
    return complete ? 0 : 1;
}
