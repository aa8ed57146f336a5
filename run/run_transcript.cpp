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
    write(wxString::Format(_("Tavix Flasher run record\nCommand: %s\nStarted: %s\n\n"), commandLine,
                           now()));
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

bool RunTranscript::write(const char* bytes, size_t size)
{
    if (!m_file.IsOpened() || !complete())
        return false;
    // Unbuffered: what is written is the system's, whatever becomes of us.
    // A write may take only part of the bytes: the rest is written again
    // until the system says why it cannot.
    wxLogNull quiet;
    while (size > 0)
    {
        m_file.ClearLastError();
        const size_t written = m_file.Write(bytes, size);
        if (written == 0 && m_file.GetLastError() == EINTR)
            continue;
        if (written == 0)
        {
            m_lostBecause = describeWriteError(m_file.GetLastError());
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool RunTranscript::write(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return write(bytes.data(), bytes.length());
}

void RunTranscript::addOutput(const char* bytes, size_t size)
{
    if (size == 0 || !write(bytes, size))
        return;
    m_outputEndsLine = bytes[size - 1] == '\n';
}

void RunTranscript::finish(const wxString& outcome)
{
    if (!m_file.IsOpened())
        return;
    // TRANSLATORS: the last lines of a run's record file; the second %s says
    // how the loader ended.
    const wxString end = wxString::Format(_("%s\nEnded: %s\nResult: %s\n"),
                                          m_outputEndsLine ? "" : "\n", now(), outcome);
    if (!complete())
    {
        // The record says where it stops, if there is room for that now.
        const wxString reason = m_lostBecause;
        m_lostBecause.clear();
        // TRANSLATORS: written into a run's record where it stops early; %s
        // says why (for example "the disk is full").
        write("\n" +
              wxString::Format(_("(The record stops here: %s. What the loader wrote after "
                                 "this point is not in it.)"),
                               reason) +
              end);
        m_lostBecause = reason;
    }
    else
    {
        write(end);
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
