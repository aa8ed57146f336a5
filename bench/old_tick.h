#pragma once
// The poll tick as the dialog had it before its log box was bounded, kept
// here only as the baseline the benchmarks measure against: it reads all
// that is pending, however much, and sets the whole text of the box again.

#include "flasher/MyProcess.h"

#include <wx/gauge.h>
#include <wx/stream.h>
#include <wx/textctrl.h>

#include <algorithm>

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

// One tick of the old dialog; returns how many characters arrived.
inline size_t wholeTextTick(wxTextCtrl& log, wxGauge& progress, MyProcess& process)
{
    progress.SetValue(std::min(progress.GetValue() + 1, progress.GetRange()));
    wxString arrived;
    if (process.IsInputAvailable())
        drainAll(*process.GetInputStream(), process.m_outputDecoder, arrived);
    if (process.IsErrorAvailable())
        drainAll(*process.GetErrorStream(), process.m_errorDecoder, arrived);
    if (!arrived.empty())
    {
        log.SetValue(log.GetValue() + arrived);
        log.ScrollLines(100);
    }
    return arrived.length();
}

} // namespace old_tick
