#pragma once

#include "platform/platform.h"

#include <wx/arrstr.h>
#include <wx/file.h>
#include <wx/string.h>

#include <cstddef>

// The record of one loader run, kept in a per-user folder so that nothing the
// loader wrote is lost once the dialog shows the result: the command line,
// start and end time, the loader's output byte for byte as it arrives, and
// how it ended. Each piece is written out at once, so a crash loses nothing
// already read. The newest `kKeptRuns` records are kept; older ones are
// removed.
class RunTranscript
{
public:
    static constexpr size_t kKeptRuns = 20;

    // Starts a record in `folder` (see RecordFolder). On failure the object
    // stays closed and every other call does nothing.
    RunTranscript(const wxString& folder, const wxString& commandLine);
    ~RunTranscript();
    RunTranscript(const RunTranscript&) = delete;
    RunTranscript& operator=(const RunTranscript&) = delete;

    // Whether the record file was made.
    bool exists() const { return !m_path.empty(); }
    const wxString& path() const { return m_path; }
    // Why the record file was not made; None when it was.
    RecordFolderFault folderFault() const { return m_folderFault; }

    // Whether everything given to the record so far is in its file; if not,
    // why the first byte was lost, in the user's words ("the disk is full").
    bool complete() const { return m_lostBecause.empty(); }
    const wxString& lostBecause() const { return m_lostBecause; }

    // The loader's bytes, exactly as they came.
    void addOutput(const char* bytes, size_t size);
    // `outcome` says how the run ended, in the user's words.
    void finish(const wxString& outcome);

private:
    bool write(const char* bytes, size_t size);
    bool write(const wxString& text);
    // Keeps the newest records: this one, `name`, and `others`, the names of
    // those there were before it.
    void removeOldRecords(const RecordFolder& folder, const wxString& name,
                          const wxArrayString& others) const;

    wxFile m_file;
    wxString m_path;
    RecordFolderFault m_folderFault = RecordFolderFault::Unwritable;
    wxString m_lostBecause;
    bool m_outputEndsLine = true;
};

// Why a write failed, in the user's words, from the system's error number.
wxString describeWriteError(int errorNumber);
