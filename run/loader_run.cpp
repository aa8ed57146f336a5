#include "run/loader_run.h"

#include "run/loader_end.h"

#include <wx/intl.h>
#include <wx/stream.h>

#include <algorithm>

LoaderRun::LoaderRun(const wxString& recordFolder, const wxString& commandLine, size_t quotedLines,
                     size_t quotedWidth)
    : m_record(recordFolder, commandLine), m_lastLines(quotedLines, quotedWidth)
{
}

size_t LoaderRun::drain(wxInputStream& stream, OutputDecoder& decoder, wxString& text, size_t limit)
{
    char buffer[4096];
    size_t total = 0;
    while (total < limit && stream.CanRead())
    {
        stream.Read(buffer, std::min(sizeof buffer - 1, limit - total));
        const size_t got = stream.LastRead();
        if (got == 0)
            break;
        m_record.addOutput(buffer, got);
        decoder.decode(buffer, got, text);
        total += got;
    }
    return total;
}

wxString LoaderRun::read(wxInputStream* output, wxInputStream* errors, size_t limit)
{
    wxString text;
    if (output)
        drain(*output, m_outputDecoder, text, limit);
    if (errors)
        drain(*errors, m_errorDecoder, text, limit);
    m_lastLines.add(text);
    return text;
}

wxString LoaderRun::finish(const LoaderEnd& end)
{
    const wxString words = describeLoaderEnd(end);
    m_record.finish(words);
    return words;
}

void LoaderRun::abandon()
{
    // TRANSLATORS: how a run ended when the user closed the window during it.
    m_record.finish(_("the window was closed during the run; the loader was asked to stop"));
}

void LoaderRun::notStarted(const wxString& whyNot)
{
    // TRANSLATORS: how a run ended whose loader could not be started; %s
    // says why (for example "there is no file /opt/loader").
    m_record.finish(wxString::Format(_("the loader could not be started: %s"), whyNot));
}
