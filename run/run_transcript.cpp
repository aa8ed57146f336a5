#include "run/run_transcript.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

namespace
{

wxString now()
{
    return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S");
}

// Whether `name` is one the program gives its records:
// run-YYYYMMDD-HHMMSS-NNNNNN.log. Anything else in the folder is the user's.
bool isRecordName(const wxString& name)
{
    static const wxString shape = "run-dddddddd-dddddd-dddddd.log";
    if (name.length() != shape.length())
        return false;
    for (size_t i = 0; i < shape.length(); ++i)
    {
        const wxUniChar c = name[i];
        if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i])
            return false;
    }
    return true;
}

// The names of the program's records in `folder`.
wxArrayString recordNames(const RecordFolder& folder)
{
    wxArrayString names;
    for (const wxString& name : folder.fileNames())
    {
        if (isRecordName(name))
            names.push_back(name);
    }
    return names;
}

struct Record
{
    wxString name;
    time_t written;
};

} // namespace

RunTranscript::RunTranscript(const wxString& folder, const wxString& commandLine)
{
    wxLogNull quiet; // a folder that is not used is told by the dialog
    // The folder and the records are the user's alone.
    const RecordFolder recordFolder(folder);
    m_folderFault = recordFolder.fault();
    if (m_folderFault != RecordFolderFault::None)
        return;
    // Records of the same second are numbered on from the highest there, so
    // that the names keep sorting by time.
    const wxString prefix = "run-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S") + "-";
    unsigned long next = 1;
    const wxArrayString names = recordNames(recordFolder);
    for (const wxString& name : names)
    {
        unsigned long number = 0;
        if (name.StartsWith(prefix) && name.Mid(prefix.length(), 6).ToULong(&number))
            next = std::max(next, number + 1);
    }
    wxString name;
    for (; next < 1000000 && !m_file.IsOpened(); ++next)
    {
        name = prefix + wxString::Format("%06lu.log", next);
        // Never write into a record that exists: another instance may have
        // made it this very second.
        const RecordFileCreation creation = recordFolder.createFile(name, m_file);
        if (creation == RecordFileCreation::Failed)
            break;
    }
    if (!m_file.IsOpened())
    {
        m_folderFault = RecordFolderFault::Unwritable;
        return;
    }
    m_path = wxFileName(folder, name).GetFullPath();
    removeOldRecords(recordFolder, name, names);

    // TRANSLATORS: the first lines of a run's record file.
    const std::string header = wxString::Format(_("Tavix Flasher run record\nCommand: %s\nStarted: "
                                                  "%s\n\n"),
                                                commandLine, now())
                                   .utf8_string();
    // TRANSLATORS: the end of a run's record while the run goes on; it stays
    // there if the program ends before the run does.
    const wxString pending = _("(The record stops here: the run has not ended, or the program "
                               "ended before it could finish this record.)");
    m_pendingNote = ("\n" + pending + "\n").utf8_string();
    size_t written = 0;
    if (!writeAt(0, header + m_pendingNote, written))
    {
        // A record of a few bytes, or of none, would tell nothing: it goes,
        // and the boxes of the run say why there is none.
        m_file.Close();
        recordFolder.removeFile(name);
        m_path.clear();
        m_folderFault = RecordFolderFault::Unwritable;
        return;
    }
    m_headerEnd = m_outputEnd = static_cast<wxFileOffset>(header.size());
    m_size = static_cast<wxFileOffset>(written);
}

RunTranscript::~RunTranscript() = default;

void RunTranscript::removeOldRecords(const RecordFolder& folder, const wxString& name,
                                     const wxArrayString& others) const
{
    if (others.size() + 1 <= kKeptRuns)
        return;
    // Oldest first: by the time each was last written, by name within one
    // second.
    std::vector<Record> records;
    for (const wxString& other : others)
        records.push_back({other, folder.modificationTime(other)});
    records.push_back({name, time(nullptr)});
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.written != b.written ? a.written < b.written : a.name < b.name;
    });
    // Never this run's record, nor the previous run's: the newest one that
    // was not written in the future. Records from a clock that was ahead
    // would otherwise always look newer than both.
    const time_t current = time(nullptr);
    wxString previous, newest;
    for (const Record& record : records)
    {
        if (record.name == name)
            continue;
        newest = record.name;
        if (record.written <= current)
            previous = record.name;
    }
    if (previous.empty())
        previous = newest;
    size_t count = records.size();
    for (const Record& record : records)
    {
        if (count <= kKeptRuns)
            break;
        if (record.name == name || record.name == previous)
            continue;
        if (folder.removeFile(record.name))
            --count;
    }
}

bool RunTranscript::writeAt(wxFileOffset offset, const std::string& bytes, size_t& written)
{
    // Unbuffered: what is written is the system's, whatever becomes of us.
    // A write may take only part of the bytes: the rest is written again
    // until the system says why it cannot.
    written = 0;
    wxLogNull quiet;
    m_file.ClearLastError();
    if (m_file.Seek(offset) == wxInvalidOffset)
    {
        m_lostBecause = describeWriteError(m_file.GetLastError());
        return false;
    }
    while (written < bytes.size())
    {
        m_file.ClearLastError();
        const size_t wrote = m_file.Write(bytes.data() + written, bytes.size() - written);
        if (wrote == 0 && m_file.GetLastError() == EINTR)
            continue;
        if (wrote == 0)
        {
            m_lostBecause = describeWriteError(m_file.GetLastError());
            return false;
        }
        written += wrote;
    }
    return true;
}

void RunTranscript::stopHere()
{
    const wxString reason = m_lostBecause;
    // TRANSLATORS: written into a run's record where it stops early; %s
    // says why (for example "the disk is full").
    const wxString stops = _("(The record stops here: %s. What the loader wrote after this point "
                             "is not in it.)");
    const std::string note = ("\n" + wxString::Format(stops, reason) + "\n").utf8_string();
    // Over the last bytes written, which take no new room on the disk. The
    // note of a running record always fits there; this one, telling why,
    // does unless the reason is long and the output short.
    const std::string& fitting =
        static_cast<wxFileOffset>(note.size()) <= m_size - m_headerEnd ? note : m_pendingNote;
    size_t written = 0;
    // Should even that fail, the disk fails: the boxes still say the record
    // is incomplete.
    (void)writeAt(m_size - static_cast<wxFileOffset>(fitting.size()), fitting, written);
    m_lostBecause = reason; // the first loss is the one told
}

void RunTranscript::addOutput(const char* bytes, size_t size)
{
    if (size == 0 || !m_file.IsOpened() || !complete())
        return;
    size_t written = 0;
    const bool whole = writeAt(m_outputEnd, std::string(bytes, size) + m_pendingNote, written);
    m_size = std::max(m_size, m_outputEnd + static_cast<wxFileOffset>(written));
    if (!whole)
    {
        stopHere();
        return;
    }
    m_outputEnd += static_cast<wxFileOffset>(size);
    m_outputEndsLine = bytes[size - 1] == '\n';
}

void RunTranscript::finish(const wxString& outcome)
{
    if (!m_file.IsOpened())
        return;
    // TRANSLATORS: the last lines of a run's record file; the second %s says
    // how the loader ended.
    const wxString ending = _("%s\nEnded: %s\nResult: %s\n");
    const std::string end =
        wxString::Format(ending, m_outputEndsLine || !complete() ? "" : "\n", now(), outcome)
            .utf8_string();
    size_t written = 0;
    if (complete())
    {
        // In the place of the note, which the end makes untrue.
        if (writeAt(m_outputEnd, end, written))
        {
            const wxFileOffset size = m_outputEnd + static_cast<wxFileOffset>(end.size());
            if (size < m_size && !truncateFile(m_file, size))
                m_lostBecause = describeWriteError(errno);
        }
        else
        {
            m_size = std::max(m_size, m_outputEnd + static_cast<wxFileOffset>(written));
            stopHere();
        }
    }
    else
    {
        // After the note that tells where the record stops, if there is room
        // again; otherwise the note stays last.
        const wxString reason = m_lostBecause;
        if (!writeAt(m_size, end, written) && written > 0 && !truncateFile(m_file, m_size))
        {
            // The note again, over what there was room for of the end.
            m_lostBecause = reason;
            m_size += static_cast<wxFileOffset>(written);
            stopHere();
        }
        m_lostBecause = reason;
    }
    m_file.Close();
}

wxString describeWriteError(int errorNumber)
{
    switch (errorNumber)
    {
    case ENOSPC:
        // TRANSLATORS: why a file could not be written.
        return _("the disk is full");
#ifdef EDQUOT
    case EDQUOT:
        // TRANSLATORS: why a file could not be written.
        return _("the disk quota is used up");
#endif
    case EIO:
        // TRANSLATORS: why a file could not be written.
        return _("an input/output error");
    case EFBIG:
        // TRANSLATORS: why a file could not be written.
        return _("the file grew larger than the system allows");
    case 0:
        // TRANSLATORS: why a file could not be written, when the system gave no reason.
        return _("the system did not take all of it");
    default:
        return wxSysErrorMsgStr(static_cast<unsigned long>(errorNumber));
    }
}
