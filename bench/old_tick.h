#pragma once
// The poll tick as the dialog had it before its log box was bounded, kept
// here only as the baseline the benchmarks measure against: it reads all
// that is pending, however much, and sets the whole text of the box again.

#include "flasher/MyProcess.h"
#include "run/output_decoder.h"

#include <wx/gauge.h>
#include <wx/stream.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <map>
#include <utility>

namespace old_tick
{

inline void drainAll(wxInputStream& stream, OutputDecoder& decoder, wxString& out)
{
    char buffer[4096];
    while (stream.CanRead())
    {
        stream.Read(buffer, sizeof buffer - 1);
        const size_t got = stream.LastRead();
        if (got == 0)
            break;
        decoder.decode(buffer, got, out);
    }
}

// The decoder of one stream of one loader, as the old process object kept it.
inline OutputDecoder& decoderOf(const wxProcess& process, int stream)
{
    static std::map<std::pair<long, int>, OutputDecoder> decoders;
    return decoders[{process.GetPid(), stream}];
}

// One tick of the old dialog; returns how many characters arrived.
inline size_t wholeTextTick(wxTextCtrl& log, wxGauge& progress, MyProcess& process)
{
    progress.SetValue(std::min(progress.GetValue() + 1, progress.GetRange()));
    wxString arrived;
    if (process.IsInputAvailable())
        drainAll(*process.GetInputStream(), decoderOf(process, 1), arrived);
    if (process.IsErrorAvailable())
        drainAll(*process.GetErrorStream(), decoderOf(process, 2), arrived);
    if (!arrived.empty())
    {
        log.SetValue(log.GetValue() + arrived);
        log.ScrollLines(100);
    }
    return arrived.length();
}

} // namespace old_tick
