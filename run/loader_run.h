#pragma once

#include "run/output_decoder.h"
#include "run/output_tail.h"
#include "run/run_transcript.h"

#include <wx/arrstr.h>
#include <wx/string.h>

class wxInputStream;
struct LoaderEnd;

// What one loader run has said, from its start to its end, kept apart from
// any window: it drains the loader's two output streams within a limit, puts
// their bytes into the run's record exactly as they came, decodes them for
// display, and keeps the last lines for a failure message.
class LoaderRun
{
public:
    // Starts the record of the run in `recordFolder`. The last `quotedLines`
    // lines are kept for the failure box, each up to `quotedWidth` characters.
    LoaderRun(const wxString& recordFolder, const wxString& commandLine, size_t quotedLines = 15,
              size_t quotedWidth = 100);
    LoaderRun(const LoaderRun&) = delete;
    LoaderRun& operator=(const LoaderRun&) = delete;

    // Moves what can be read without waiting, at most `limit` bytes of each
    // stream, standard output first; a stream may be missing. Returns the
    // text that arrived, decoded in the current locale's encoding.
    wxString read(wxInputStream* output, wxInputStream* errors, size_t limit);

    // The last lines the loader wrote, as a terminal would show them.
    wxArrayString lastLines() const { return m_lastLines.lines(); }

    const RunTranscript& record() const { return m_record; }

    // Ends the record with how the loader ended, and returns that in words.
    wxString finish(const LoaderEnd& end);
    // Ends the record of a run whose window was closed while it ran.
    void abandon();
    // Ends the record of a run whose loader could not be started, with why
    // in the user's words.
    void notStarted(const wxString& whyNot);

private:
    size_t drain(wxInputStream& stream, OutputDecoder& decoder, wxString& text, size_t limit);

    RunTranscript m_record;
    OutputDecoder m_outputDecoder;
    OutputDecoder m_errorDecoder;
    RecentLines m_lastLines;
};
