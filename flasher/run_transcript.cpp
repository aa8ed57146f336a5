#include "flasher/run_transcript.h"

#include "flasher/loader_platform.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>

#ifdef __WXMSW__
#include <shlobj.h>
#endif

namespace
{

wxString now()
{
    return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S");
}

// The records in `folder`, oldest first: their names sort by time.
wxArrayString existingRecords(const wxString& folder)
{
    wxArrayString records;
    wxDir::GetAllFiles(folder, &records, "run-*.log", wxDIR_FILES);
    records.Sort();
    return records;
}

} // namespace

RunTranscript::RunTranscript(const wxString& folder, const wxString& commandLine)
{
    wxLogNull quiet; // a folder that cannot be written is told by the dialog
    if (!wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return;
    // Records of the same second are numbered on from the highest there, so
    // that the names keep sorting by time.
    wxArrayString records = existingRecords(folder);
    const wxString prefix = "run-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S") + "-";
    unsigned long next = 1;
    for (const wxString& record : records)
    {
        const wxString name = wxFileName(record).GetFullName();
        unsigned long number = 0;
        if (name.StartsWith(prefix) && name.Mid(prefix.length(), 6).ToULong(&number))
            next = std::max(next, number + 1);
    }
    for (; next < 1000000 && !m_file.IsOpened(); ++next)
    {
        const wxString path =
            wxFileName(folder, prefix + wxString::Format("%06lu.log", next)).GetFullPath();
        // Never write into a record that exists: another instance may have
        // made it this very second.
        if (m_file.Create(path, false))
            m_path = path;
        else if (!wxFileName::FileExists(path))
            return;
    }
    if (!m_file.IsOpened())
        return;
    records.push_back(m_path);
    for (size_t i = 0; i + kKeptRuns < records.size(); ++i)
        wxRemoveFile(records[i]);

    // TRANSLATORS: the first lines of a run's record file.
    write(wxString::Format(_("Tavix Flasher run record\nCommand: %s\nStarted: %s\n\n"), commandLine,
                           now()));
}

RunTranscript::~RunTranscript() = default;

void RunTranscript::write(const wxString& text)
{
    if (!m_file.IsOpened())
        return;
    // Unbuffered: what is written is the system's, whatever becomes of us.
    wxLogNull quiet;
    const wxScopedCharBuffer bytes = text.utf8_str();
    m_file.Write(bytes.data(), bytes.length());
}

void RunTranscript::addOutput(const wxString& text)
{
    if (text.empty())
        return;
    write(text);
    m_outputEndsLine = text.EndsWith("\n");
}

void RunTranscript::finish(const wxString& outcome)
{
    // TRANSLATORS: the last lines of a run's record file; the second %s says
    // how the loader ended.
    write(wxString::Format(_("%s\nEnded: %s\nResult: %s\n"), m_outputEndsLine ? "" : "\n", now(),
                           outcome));
    m_file.Close();
}

wxString transcriptFolder()
{
#ifdef __WXMSW__
    // %LOCALAPPDATA% names the same folder as the shell does, unless it was
    // set otherwise on purpose (the tests do, to keep their records apart).
    wxString local;
    if (!wxGetEnv("LOCALAPPDATA", &local) || !wxFileName(local).IsAbsolute())
        local = wxStandardPaths::MSWGetShellDir(CSIDL_LOCAL_APPDATA);
    return local + "\\tavix-flasher";
#else
    wxString state;
    if (!wxGetEnv("XDG_STATE_HOME", &state) || !wxFileName(state).IsAbsolute())
        state = wxFileName::GetHomeDir() + "/.local/state";
    return state + "/tavix-flasher";
#endif
}

wxString describeLoaderEnd(const LoaderEnd& end)
{
    switch (end.kind)
    {
    case LoaderEnd::Exited:
        // TRANSLATORS: %d is the loader's exit status.
        return wxString::Format(_("exited with status %d"), end.code);
    case LoaderEnd::Signalled:
    {
        const wxString name = signalName(end.code);
        if (name.empty())
            // TRANSLATORS: %d is the number of the signal that ended the loader.
            return wxString::Format(_("killed by signal %d"), end.code);
        // TRANSLATORS: %d is the number of the signal that ended the loader, %s its name.
        return wxString::Format(_("killed by signal %d (%s)"), end.code, name);
    }
    case LoaderEnd::Reported:
        break;
    }
    // TRANSLATORS: the system reported a negative status, which means one of two things.
    return wxString::Format(_("ended with status %d (exit status %d, or killed by signal %d)"),
                            end.code, 256 + end.code, -end.code);
}
